#!/usr/bin/python3
"""The exact dot and CG against numpy, scipy and a CG of our own with plain sums, in one run.

Run by hand from the source tree (the full run is no test; it takes a few minutes):

    cmake --preset default
    cmake --build build -j2 --target spk_krylov_plaindot spkernels_krylov spkernels_powerpc \\
        spkernels_separate
    /usr/bin/python3 bench/solvers.py             # real matrices from ../shared/matrices
    /usr/bin/python3 bench/solvers.py --quick     # seconds: the test bench_solvers_quick

The full run writes bench/results/solvers.md and solvers.csv; --quick writes to
<build>/bench/solvers-quick unless --out says otherwise.

What it times, each part in interleaved rounds (every contender once a round, in an order
rotated from round to round, so that a change of load on a shared machine falls on all alike):

- the dot of two 2^22-element vectors: numpy.dot (numpy's BLAS, named in the report) against
  spkernels.dot at 1 and 2 threads;
- CG per iteration: scipy.sparse.linalg.cg against spkernels.linalg.cg at 1 and 2 threads and
  against the control, spkernels.linalg.cg calling spk_krylov_plaindot.so (the library's own
  solver sources built with ordinary floating-point sums for every dot and norm: the same
  products, updates and plans). Every solver gets the same matrix, b and maxiter, with a
  tolerance no iteration reaches; an untimed run of each counts the iterations (scipy through
  its callback) and the run stops if they differ. Per-iteration time is the call's time over
  the iteration count, what a caller waits, setup included;
- an A/A control in each part: one contender timed twice under two names, whose ratio shows
  how far the machine moves two identical things apart;
- the streaming ceiling (a read-only stream of 8-byte words, as spk_bench measures it) at 1 and
  2 threads, at the start and the end, the best kept.

Matrices: the 2-D 5-point Laplacian of a 1000 x 1000 grid (10^6 rows), the 27-point stencil of
a 100^3 grid (26 on the diagonal, -1 beside it), and the real symmetric positive definite
matrices 494_bus, nos5 and bcsstk13 of --matrices, where present.

Checks (exit code 3 when one fails): spkernels.dot and spkernels.linalg.cg give the same bits at
1 and 2 threads. The control's results are expected to differ between thread counts; the
report says whether they did.
"""

import argparse
import csv
import ctypes
import datetime
import glob
import os
import platform
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

DOT_TARGETS = (("spkernels.dot, 1 thread", 0.5), ("spkernels.dot, 2 threads", 0.9))
CG_TO_SCIPY, CG_THREADS, CG_OVERHEAD = 1.0, 1.4, 1.2
REAL_SPD = ("494_bus", "nos5", "bcsstk13")
RTOL = 1e-300  # no iteration reaches it: every solver runs maxiter iterations


# ---- The machine ---------------------------------------------------------------------------

def cpu_description():
    """The CPU as Linux reports it: model name, vendor, family and model, the hypervisor if
    any, and the first core's data and unified caches."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if not line.strip():
                    break  # the first core's entry
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    text = (f"{fields.get('model name', platform.processor() or 'unknown CPU')} "
            f"({fields.get('vendor_id', '?')}, family {fields.get('cpu family', '?')}, "
            f"model {fields.get('model', '?')})")
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True, timeout=10).stdout
        for line in lscpu.splitlines():
            if line.startswith("Hypervisor vendor:"):
                text += f", under {line.split(':', 1)[1].strip()}"
    except (OSError, subprocess.SubprocessError):
        pass
    for index in range(8):
        base = f"/sys/devices/system/cpu/cpu0/cache/index{index}/"
        try:
            level, kind, size = (open(base + f).read().strip() for f in ("level", "type", "size"))
        except OSError:
            break
        if kind != "Instruction":
            text += f", L{level}{'d' if kind == 'Data' else ''} {size}"
    return text + f"; {os.cpu_count()} logical CPUs"


def last_level_cache_bytes():
    best = 0
    for path in glob.glob("/sys/devices/system/cpu/cpu0/cache/index*/size"):
        text = open(path).read().strip()
        scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:], 1)
        best = max(best, int(text.rstrip("KMG")) * scale)
    return best


def blas_description():
    """numpy's BLAS: threadpoolctl's account where it is installed, otherwise the library the
    process has mapped."""
    np.dot(np.ones(8), np.ones(8))
    try:
        from threadpoolctl import threadpool_info
        blas = [f"{i.get('internal_api')} {i.get('version')}, {i.get('num_threads')} threads "
                f"({i.get('filepath')})" for i in threadpool_info() if i.get("user_api") == "blas"]
        if blas:
            return "; ".join(blas)
    except ImportError:
        pass
    mapped = set()
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split()[-1]
                name = os.path.basename(path).lower()
                if path.startswith("/") and name.startswith("lib") and any(
                        kind in name for kind in ("blas", "mkl", "blis")):
                    mapped.add(os.path.realpath(path))
    except OSError:
        pass
    where = ", ".join(sorted(mapped)) or "not found in /proc/self/maps"
    return f"numpy's default BLAS ({where}; threadpoolctl absent, its thread count not read)"


def git_revision():
    try:
        head = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, timeout=10).stdout.strip()
        dirty = subprocess.run(["git", "-C", SOURCE, "status", "--porcelain", "-uno"],
                               capture_output=True, text=True, timeout=10).stdout.strip()
        return head + (" with uncommitted changes" if dirty else "") if head else "unknown"
    except (OSError, subprocess.SubprocessError):
        return "unknown"


# ---- Timing --------------------------------------------------------------------------------

class Timings:
    """Each contender's wall and processor times over the rounds."""

    def __init__(self, names):
        self.wall = {name: [] for name in names}
        self.cpu = {name: [] for name in names}

    def median(self, name):
        return float(np.median(self.wall[name]))

    def minimum(self, name):
        return float(np.min(self.wall[name]))

    def cpu_median(self, name):
        return float(np.median(self.cpu[name]))


def interleave(contenders, rounds):
    """Runs every contender once a round, the order rotated each round."""
    names = list(contenders)
    timings = Timings(names)
    for r in range(rounds):
        shift = r % len(names)
        for name in names[shift:] + names[:shift]:
            start, start_cpu = time.perf_counter(), time.process_time()
            contenders[name]()
            timings.wall[name].append(time.perf_counter() - start)
            timings.cpu[name].append(time.process_time() - start_cpu)
    return timings


# ---- The control and the streaming ceiling ------------------------------------------------

class Control:
    """spk_krylov_plaindot.so: spk_cg with plain sums, reached through spkernels.linalg.cg's own
    wrapper (its arguments are checked and passed exactly as for the library), and the
    streaming probe."""

    def __init__(self, path, linalg, native):
        if not os.path.isfile(path):
            raise SystemExit(f"bench/solvers.py: the control {path} does not exist; build it "
                             "with cmake --build build --target spk_krylov_plaindot")
        self.linalg = linalg
        self.library = ctypes.CDLL(path)  # local: its spk_cg does not replace the library's
        self.cg_function = native._function(
            self.library, "spk_cg", ctypes.c_int,
            [ctypes.POINTER(linalg._Matrix), ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
             ctypes.POINTER(linalg._Options), ctypes.POINTER(linalg._Result), ctypes.c_char_p,
             ctypes.c_size_t])
        self.stream = self.library.spk_bench_read_stream
        self.stream.restype = ctypes.c_double
        self.stream.argtypes = [ctypes.c_int, ctypes.c_int64]

    def cg(self, *args, **kwargs):
        solvers = self.linalg._solvers
        library_cg = solvers.get("cg")
        solvers["cg"] = self.cg_function
        try:
            return self.linalg.cg(*args, **kwargs)
        finally:
            if library_cg is None:
                del solvers["cg"]
            else:
                solvers["cg"] = library_cg

    def ceiling(self, threads, words):
        rate = self.stream(threads, words)
        if not rate > 0:
            raise SystemExit(f"bench/solvers.py: the streaming probe failed on {threads} threads")
        return rate


def measure_ceiling(control, words, best=None):
    best = dict(best or {})
    for threads in (1, 2):
        best[threads] = max(best.get(threads, 0.0), control.ceiling(threads, words))
    return best


# ---- Matrices ------------------------------------------------------------------------------

def as_kernel_csr(A):
    """CSR, float64, sorted and summed, with 32-bit indices (as the kernels take them, so that
    no call converts them)."""
    A = A.tocsr().astype(np.float64)
    A.sum_duplicates()
    A.sort_indices()
    A.indices = A.indices.astype(np.int32)
    A.indptr = A.indptr.astype(np.int32)
    return A


def laplacian_2d(n):
    """The 5-point Laplacian of an n x n grid: 4 on the diagonal, -1 beside it."""
    import scipy.sparse as sp
    T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(n, n))
    I = sp.identity(n)
    return as_kernel_csr(sp.kron(I, T) + sp.kron(T, I))


def stencil_27(n):
    """The 27-point stencil of an n^3 grid: 26 on the diagonal, -1 for each neighbour in the
    3 x 3 x 3 box (symmetric positive definite: diagonally dominant, strictly at the faces)."""
    import scipy.sparse as sp
    T = sp.diags([1.0, 1.0, 1.0], [-1, 0, 1], shape=(n, n), format="csr")
    box = sp.kron(sp.kron(T, T, format="csr"), T, format="csr")
    return as_kernel_csr(27.0 * sp.identity(n ** 3, format="csr") - box)


def real_matrices(directory, names):
    """(name, matrix) of each of names found in directory; a note for each one missing."""
    import scipy.io
    found, notes = [], []
    if not os.path.isdir(directory):
        return found, [f"real matrices skipped: no directory {directory} (--matrices DIR)"]
    for name in names:
        paths = [os.path.join(directory, name + ext) for ext in (".mtx", ".mtx.gz")]
        path = next((p for p in paths if os.path.isfile(p)), None)
        if path is None:
            notes.append(f"{name} skipped: neither {name}.mtx nor {name}.mtx.gz in {directory}")
            continue
        A = scipy.io.mmread(path)
        if A.shape[0] != A.shape[1] or np.iscomplexobj(A.data):
            notes.append(f"{name} skipped: not a real square matrix")
            continue
        found.append((name, as_kernel_csr(A)))
    return found, notes


# ---- The dot -------------------------------------------------------------------------------

def bench_dot(spkernels, n, rounds, failures):
    rng = np.random.default_rng(2026)
    x, y = rng.standard_normal(n), rng.standard_normal(n)
    contenders = {
        "numpy.dot": lambda: np.dot(x, y),
        "numpy.dot (A/A)": lambda: np.dot(x, y),
        "spkernels.dot, 1 thread": lambda: spkernels.dot(x, y, threads=1),
        "spkernels.dot, 2 threads": lambda: spkernels.dot(x, y, threads=2),
    }
    one, two = spkernels.dot(x, y, threads=1), spkernels.dot(x, y, threads=2)
    same = np.float64(one).view(np.uint64) == np.float64(two).view(np.uint64)
    if not same:
        failures.append(f"spkernels.dot: {one!r} on 1 thread, {two!r} on 2")
    notes = [f"spkernels.dot on 1 and 2 threads: {'the same bits' if same else 'DIFFERENT BITS'}; "
             f"numpy.dot - spkernels.dot = {float(np.dot(x, y)) - one:.3g}"]
    return x.size, interleave(contenders, rounds), notes


# ---- CG ------------------------------------------------------------------------------------

def scipy_cg_call():
    """scipy's cg with a relative tolerance no iteration reaches and no absolute one, in the
    keyword this scipy has (rtol since 1.12, tol before)."""
    import inspect
    import scipy.sparse.linalg as spla
    keyword = "rtol" if "rtol" in inspect.signature(spla.cg).parameters else "tol"

    def run(A, b, maxiter, callback=None):
        return spla.cg(A, b, maxiter=maxiter, atol=0.0, callback=callback, **{keyword: RTOL})
    return run


def cg_contenders(A, b, maxiter, scheme, linalg, control, scipy_cg):
    def ours(threads, solver):
        return lambda callback=None: solver(A, b, rtol=RTOL, atol=0.0, maxiter=maxiter,
                                            threads=threads, scheme=scheme, callback=callback)
    return {
        "scipy cg": lambda callback=None: scipy_cg(A, b, maxiter, callback),
        "spk cg, 1 thread": ours(1, linalg.cg),
        "spk cg, 1 thread (A/A)": ours(1, linalg.cg),
        "spk cg, 2 threads": ours(2, linalg.cg),
        "plain-dot cg, 1 thread": ours(1, control.cg),
        "plain-dot cg, 2 threads": ours(2, control.cg),
    }


def counted(run):
    """(x, info, iterations) of one untimed run, the iterations counted by the callback."""
    count = [0]

    def tick(_):
        count[0] += 1
    x, info = run(callback=tick)
    return x, info, count[0]


def settle_iterations(A, b, maxiter, make):
    """An iteration count every contender runs in full: maxiter, or fewer when one of them
    converges or breaks down sooner. Returns (maxiter, contenders, outputs) or (None, ...)."""
    for _ in range(4):
        contenders = make(maxiter)
        outputs = {name: counted(run) for name, run in contenders.items()}
        counts = {name: out[2] for name, out in outputs.items()}
        if all(c == maxiter for c in counts.values()):
            return maxiter, contenders, outputs
        fewest = min(counts.values())
        if fewest < 1:
            break
        maxiter = fewest
    return None, counts, None


def bytes_per_iteration(A):
    """Compulsory traffic of one unpreconditioned iteration of ours: the matrix (8-byte values,
    4-byte indices and starts) and 104 bytes a row of vectors (the product reads p and writes q;
    p . q reads both; the update reads x, p, r, q and writes x and r; p = r + beta p reads two
    and writes one)."""
    n = A.shape[0]
    return 12 * A.nnz + 4 * (n + 1) + 104 * n


def bench_cg(name, A, maxiter, rounds, scheme, linalg, control, scipy_cg, failures):
    b = np.random.default_rng(7).standard_normal(A.shape[0])
    iterations, contenders, outputs = settle_iterations(
        A, b, maxiter,
        lambda k: cg_contenders(A, b, k, scheme, linalg, control, scipy_cg))
    if iterations is None:
        return None, [f"{name} skipped: the solvers ran different iteration counts "
                      f"({contenders}) and no common count was found"]
    bits = {label: outputs[label][0].view(np.uint64)
            for label in ("spk cg, 1 thread", "spk cg, 2 threads",
                          "plain-dot cg, 1 thread", "plain-dot cg, 2 threads")}
    ours_same = np.array_equal(bits["spk cg, 1 thread"], bits["spk cg, 2 threads"])
    plain_same = np.array_equal(bits["plain-dot cg, 1 thread"], bits["plain-dot cg, 2 threads"])
    if not ours_same:
        failures.append(f"{name}: spkernels.linalg.cg gave different bits on 1 and 2 threads")
    x_scipy, x_ours = outputs["scipy cg"][0], outputs["spk cg, 1 thread"][0]
    scale = float(np.max(np.abs(x_scipy))) or 1.0
    notes = [f"{name}: {iterations} iterations each; spk cg on 1 and 2 threads "
             f"{'the same bits' if ours_same else 'DIFFERENT BITS'}; plain-dot cg on 1 and 2 "
             f"threads {'the same bits' if plain_same else 'different bits'}; "
             f"max |x - x_scipy| / max |x_scipy| = "
             f"{float(np.max(np.abs(x_ours - x_scipy))) / scale:.2g}"]
    timed = {label: (lambda run=run: run()) for label, run in contenders.items()}
    return (iterations, interleave(timed, rounds)), notes


# ---- The report ----------------------------------------------------------------------------

def threads_of(name):
    return 2 if "2 threads" in name else 1



class Report:
    def __init__(self):
        self.lines, self.rows = [], []

    def add(self, text=""):
        self.lines.append(text)

    def row(self, **fields):
        self.rows.append(fields)


def report_dot(report, n, t, ceiling, targets):
    case = f"dot, 2^{n.bit_length() - 1} elements"
    base = "numpy.dot"
    report.add(f"### {case}")
    report.add()
    report.add("| contender | median ms | min ms | GB/s | of ceiling | numpy.dot / this |")
    report.add("|---|---:|---:|---:|---:|---:|")
    for name in t.wall:
        med, low = t.median(name), t.minimum(name)
        gbs = 16.0 * n / med * 1e-9
        share = gbs / ceiling[threads_of(name)]
        ratio, ratio_min = t.median(base) / med, t.minimum(base) / low
        report.add(f"| {name} | {med * 1e3:.3f} | {low * 1e3:.3f} | {gbs:.1f} | {share:.2f} | "
                   f"{ratio:.2f} ({ratio_min:.2f}) |")
        report.row(kind="timing", case=case, name=name, threads=threads_of(name), rows=n,
                   median_ms=med * 1e3, min_ms=low * 1e3, cpu_median_ms=t.cpu_median(name) * 1e3,
                   gbs=gbs, ceiling_fraction=share, ratio=ratio, ratio_min=ratio_min)
    report.add()
    for name, goal in DOT_TARGETS:
        targets.append((f"{name} vs numpy.dot", case, t.median(base) / t.median(name),
                        t.minimum(base) / t.minimum(name), goal, False))
    copy = "numpy.dot (A/A)"
    targets.append(("A/A: numpy.dot / numpy.dot", case, t.median(base) / t.median(copy),
                    t.minimum(base) / t.minimum(copy), None, False))


def report_cg(report, name, A, iterations, t, ceiling, targets):
    bytes_ = bytes_per_iteration(A)
    report.add(f"### CG, {name}: {A.shape[0]} rows, {A.nnz} stored entries, {iterations} "
               "iterations")
    report.add()
    report.add("| contender | ms per iteration | min | GB/s (model) | of ceiling | scipy / this "
               "| this / spk 1 thread |")
    report.add("|---|---:|---:|---:|---:|---:|---:|")
    scipy, spk1 = t.median("scipy cg"), t.median("spk cg, 1 thread")
    for label in t.wall:
        med, low = t.median(label) / iterations, t.minimum(label) / iterations
        gbs = bytes_ / med * 1e-9
        share = gbs / ceiling[threads_of(label)]
        report.add(f"| {label} | {med * 1e3:.4g} | {low * 1e3:.4g} | {gbs:.1f} | {share:.2f} | "
                   f"{scipy / t.median(label):.2f} | {t.median(label) / spk1:.2f} |")
        report.row(kind="timing", case=f"cg {name}", name=label, threads=threads_of(label),
                   rows=A.shape[0], stored=A.nnz, iterations=iterations,
                   median_ms=t.median(label) * 1e3, min_ms=t.minimum(label) * 1e3,
                   cpu_median_ms=t.cpu_median(label) * 1e3, per_iteration_ms=med * 1e3,
                   per_iteration_min_ms=low * 1e3, gbs=gbs, ceiling_fraction=share,
                   ratio=scipy / t.median(label),
                   ratio_min=t.minimum("scipy cg") / t.minimum(label))
    report.add()

    def pair(numerator, denominator):
        return (t.median(numerator) / t.median(denominator),
                t.minimum(numerator) / t.minimum(denominator))
    case = f"cg {name}"
    targets.append(("CG 1 thread vs scipy cg", case, *pair("scipy cg", "spk cg, 1 thread"),
                    CG_TO_SCIPY, False))
    targets.append(("CG 2 threads vs 1 thread", case,
                    *pair("spk cg, 1 thread", "spk cg, 2 threads"), CG_THREADS, False))
    for threads in ("1 thread", "2 threads"):
        targets.append((f"reproducible / plain-dot CG, {threads}", case,
                        *pair(f"spk cg, {threads}", f"plain-dot cg, {threads}"), CG_OVERHEAD, True))
    targets.append(("A/A: spk cg 1 thread / itself", case,
                    *pair("spk cg, 1 thread", "spk cg, 1 thread (A/A)"), None, False))


def report_targets(report, targets, quick):
    report.add("## Targets (ratio of medians, ratio of minimums in brackets, same run)")
    report.add()
    report.add("Ratios are speed-ups (above 1: ours faster) except reproducible / plain-dot, the "
               "overhead of the exact sums as a time ratio (below the goal is met; +x % is the "
               "same figure as extra time per iteration).")
    report.add()
    if quick:
        report.add("--quick: sizes far too small for the targets; this run only shows that the "
                   "benchmark works.")
        report.add()
    report.add("| target | case | ratio | goal | met |")
    report.add("|---|---|---:|---:|---|")
    for what, case, med, low, goal, below in targets:
        extra = f" ({(med - 1) * 100:+.0f} %)" if below else ""
        goal_text = "" if goal is None else ("≤ " if below else "≥ ") + f"{goal:g}"
        met = "" if goal is None else ("yes" if (med <= goal if below else med >= goal) else "no")
        report.add(f"| {what} | {case} | {med:.2f} ({low:.2f}){extra} | {goal_text} | {met} |")
        report.row(kind="target", case=case, name=what, ratio=med, ratio_min=low,
                   goal="" if goal is None else ("<=" if below else ">=") + f"{goal:g}", met=met)
    report.add()


CSV_FIELDS = ("kind", "case", "name", "threads", "rows", "stored", "iterations", "median_ms",
              "min_ms", "cpu_median_ms", "per_iteration_ms", "per_iteration_min_ms", "gbs",
              "ceiling_fraction", "ratio", "ratio_min", "goal", "met")


def write_outputs(out, report):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "solvers.md"), "w") as md:
        md.write("\n".join(report.lines) + "\n")
    with open(os.path.join(out, "solvers.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=CSV_FIELDS)
        writer.writeheader()
        for row in report.rows:
            writer.writerow({k: (f"{v:.6g}" if isinstance(v, float) else v)
                             for k, v in row.items()})


# ---- Main ----------------------------------------------------------------------------------

def parse():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="small sizes and two rounds: a smoke run of seconds")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 7 for CG, "
                        "31 for the dot; --quick 2 and 3)")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"),
                        help="the build tree (its python/ and bench/spk_krylov_plaindot.so)")
    parser.add_argument("--control", help="the control module (default "
                        "<build>/bench/spk_krylov_plaindot.so)")
    parser.add_argument("--matrices", help="directory of the real matrices (default "
                        "../shared/matrices beside the source tree)")
    parser.add_argument("--out", help="where solvers.md and solvers.csv go (default "
                        "bench/results; --quick: <build>/bench/solvers-quick)")
    parser.add_argument("--only", default="", help="only the CG matrices whose name holds "
                        "this text (the dot always runs)")
    parser.add_argument("--scheme", default="fused", choices=("fused", "separate"))
    options = parser.parse_args()
    if options.rounds is not None and options.rounds < 1:
        parser.error("--rounds must be at least 1")
    return options


def main():
    options = parse()
    sys.path.insert(0, os.path.join(options.build, "python"))
    import scipy
    import spkernels
    from spkernels import _native, linalg

    quick = options.quick
    control = Control(options.control or os.path.join(options.build, "bench",
                                                      "spk_krylov_plaindot.so"), linalg, _native)
    out = options.out or (os.path.join(options.build, "bench", "solvers-quick") if quick
                          else os.path.join(HERE, "results"))
    cg_rounds = options.rounds or (2 if quick else 7)
    dot_rounds = options.rounds or (3 if quick else 31)
    dot_n = 1 << (16 if quick else 22)
    # Past the last-level cache, as spk_bench's 512 MiB (and twice this machine's L3).
    words = (1 << 21) if quick else max(1 << 26, 2 * last_level_cache_bytes() // 8)
    if quick:
        generated = [("lap2d-100", lambda: laplacian_2d(100), 30),
                     ("stencil27-24", lambda: stencil_27(24), 30)]
        real_names, real_iterations = REAL_SPD[:1], 30
    else:
        generated = [("lap2d-1000", lambda: laplacian_2d(1000), 100),
                     ("stencil27-100", lambda: stencil_27(100), 40)]
        real_names, real_iterations = REAL_SPD, 1000

    started = datetime.datetime.now(datetime.timezone.utc)
    failures, notes, targets = [], [], []
    ceiling = measure_ceiling(control, words)
    n, dot_times, dot_notes = bench_dot(spkernels, dot_n, dot_rounds, failures)
    notes += dot_notes
    scipy_cg = scipy_cg_call()
    cg_results = []
    matrices = [(name, make, k) for name, make, k in generated]
    directory = options.matrices or os.path.normpath(os.path.join(SOURCE, "..", "shared",
                                                                  "matrices"))
    real, real_notes = real_matrices(directory,
                                     [m for m in real_names if options.only in m])
    notes += real_notes
    matrices += [(name, (lambda A=A: A), real_iterations) for name, A in real]
    matrices = [m for m in matrices if options.only in m[0]]
    for name, make, k in matrices:
        A = make()
        result, cg_notes = bench_cg(name, A, k, cg_rounds, options.scheme, linalg, control,
                                    scipy_cg, failures)
        notes += cg_notes
        if result:
            cg_results.append((name, A, *result))
        print(f"bench/solvers.py: {name} done", file=sys.stderr)
    ceiling = measure_ceiling(control, words, ceiling)
    finished = datetime.datetime.now(datetime.timezone.utc)

    report = Report()
    report.add("# The exact dot and CG against numpy, scipy and plain sums")
    report.add()
    report.add(f"- CPU: {cpu_description()}")
    report.add(f"- run: {started:%Y-%m-%d %H:%M}-{finished:%H:%M} UTC"
               f"{', --quick' if quick else ''}; commit {git_revision()}; scheme {options.scheme}; "
               f"medians of {dot_rounds} interleaved rounds (dot), {cg_rounds} (CG)")
    report.add(f"- numpy {np.__version__}, scipy {scipy.__version__}, Python "
               f"{platform.python_version()}; numpy.dot: {blas_description()}")
    omp = ", ".join(f"{k}={os.environ[k]}" for k in sorted(os.environ)
                    if k.startswith(("OMP_", "GOMP_")))
    report.add(f"- OpenMP environment: {omp or 'none set'}")
    report.add(f"- streaming ceiling (read-only, {words * 8 >> 20} MiB, best of the start and the "
               f"end): {ceiling[1]:.1f} GB/s on 1 thread, {ceiling[2]:.1f} GB/s on 2")
    report.add()
    report_targets_at = len(report.lines)
    report.add("## Timings")
    report.add()
    report.add("GB/s: bytes over the median time; the dot reads 16 bytes an element, and CG's "
               "model is the compulsory traffic of our iteration (12 bytes a stored entry, 104 a "
               "row) for every contender, so scipy's, which moves more, is a rate of the same "
               "work. \"of ceiling\": that rate over the streaming ceiling at the contender's "
               "thread count.")
    report.add()
    report_dot(report, n, dot_times, ceiling, targets)
    for name, A, iterations, times in cg_results:
        report_cg(report, name, A, iterations, times, ceiling, targets)
    report.add("## Checks and notes")
    report.add()
    for note in notes:
        report.add(f"- {note}")
    report.add()
    body = report.lines[report_targets_at:]
    report.lines = report.lines[:report_targets_at]
    report_targets(report, targets, quick)
    report.lines += body

    print("\n".join(report.lines))
    write_outputs(out, report)
    print(f"bench/solvers.py: wrote {os.path.join(out, 'solvers.md')} and solvers.csv",
          file=sys.stderr)
    if failures:
        for failure in failures:
            print(f"bench/solvers.py: FAILED: {failure}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
