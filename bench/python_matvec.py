#!/usr/bin/python3
"""spkernels.matvec against scipy's ``A @ x`` on the 5-point 2D Laplacian, through Python.

Run by hand (never a test): PYTHONPATH=build/python /usr/bin/python3 bench/python_matvec.py
Options: --grid N (the Laplacian of an N x N grid, default 1000), --rounds R (default 31),
--scheme fused|separate.

Each round times every contender once, in a rotating order, so that a change of load on a shared
machine falls on all of them alike; the table gives each one's median over the rounds and the
ratio scipy / contender (above 1: faster than scipy), in wall-clock time and in the processor
time the process spent (summed over its threads). On a machine busier than its cores, wall time
also counts the waits for a core, which a call on two threads meets twice; processor time
divided by the thread count is then the better guide to what an idle machine would show.
Contenders: the plain function (a new result each call, as ``A @ x`` makes, and into the
caller's ``out``) and a Plan, compressed (the default) and plain, each at one and two threads.
Every result is compared bit for bit with the one-thread result before the timing starts.
"""

import argparse
import time

import numpy as np
import scipy.sparse as sp

import spkernels


def laplacian(n):
    T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(n, n))
    I = sp.identity(n)
    A = (sp.kron(I, T) + sp.kron(T, I)).tocsr()
    A.sort_indices()
    return A


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grid", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--scheme", default="fused", choices=("fused", "separate"))
    options = parser.parse_args()

    A = laplacian(options.grid)
    x = np.random.default_rng(2026).standard_normal(A.shape[1])
    out = np.empty(A.shape[0])
    plans = {t: spkernels.Plan(A, threads=t, scheme=options.scheme) for t in (1, 2)}
    plain = {t: spkernels.Plan(A, threads=t, scheme=options.scheme, compressed=False)
             for t in (1, 2)}
    contenders = {
        "scipy A @ x": lambda: A @ x,
        # A new result each call, as A @ x makes: its indices are checked as the kernel runs.
        "matvec, 1 thread": lambda: spkernels.matvec(A, x, scheme=options.scheme, threads=1),
        "matvec, 2 threads": lambda: spkernels.matvec(A, x, scheme=options.scheme, threads=2),
        # Into the caller's array: checked before anything is written.
        "matvec out=, 1 thread": lambda: spkernels.matvec(A, x, out=out, scheme=options.scheme,
                                                          threads=1),
        "matvec out=, 2 threads": lambda: spkernels.matvec(A, x, out=out,
                                                           scheme=options.scheme, threads=2),
        "Plan, 1 thread": lambda: spkernels.matvec(plans[1], x, out=out),
        "Plan, 2 threads": lambda: spkernels.matvec(plans[2], x, out=out),
        "Plan plain, 1 thread": lambda: spkernels.matvec(plain[1], x, out=out),
        "Plan plain, 2 threads": lambda: spkernels.matvec(plain[2], x, out=out),
    }
    reference = spkernels.matvec(A, x, scheme=options.scheme, threads=1).view(np.uint64)
    for name, run in contenders.items():
        result = run()
        if name != "scipy A @ x" and not np.array_equal(result.view(np.uint64), reference):
            raise SystemExit(f"{name}: the result differs from the one-thread result")

    names = list(contenders)
    wall = {name: [] for name in names}
    cpu = {name: [] for name in names}
    for r in range(options.rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            start, start_cpu = time.perf_counter(), time.process_time()
            contenders[name]()
            wall[name].append(time.perf_counter() - start)
            cpu[name].append(time.process_time() - start_cpu)

    base, base_cpu = np.median(wall["scipy A @ x"]), np.median(cpu["scipy A @ x"])
    print(f"2D Laplacian {options.grid}^2 (5-point): {A.shape[0]} rows, {A.nnz} stored entries; "
          f"scheme {options.scheme}; median of {options.rounds} interleaved rounds")
    print(f"{'':23s} {'wall ms':>8s} {'scipy/this':>11s} {'cpu ms':>8s} "
          f"{'scipy/(cpu/threads)':>20s}")
    for name in names:
        threads = 2 if "2 threads" in name else 1
        median, median_cpu = np.median(wall[name]), np.median(cpu[name])
        print(f"{name:23s} {median * 1e3:8.2f} {base / median:10.2f}x {median_cpu * 1e3:8.2f} "
              f"{base_cpu / (median_cpu / threads):19.2f}x")
    for t in (1, 2):
        name = "1 thread" if t == 1 else "2 threads"
        ratio = np.median(wall[f"Plan plain, {name}"]) / np.median(wall[f"Plan, {name}"])
        print(f"Plan compressed / plain, {name}: {ratio:.2f}x ({plans[t].paths()[0].layout})")


if __name__ == "__main__":
    main()
