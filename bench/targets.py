#!/usr/bin/env python3
"""Prints, from the CSV that spk_bench writes, the speed targets as a Markdown table: each
figure is a ratio of medians from the same run (minimum-based ratio in brackets).

    python3 bench/targets.py bench/results/bench.csv [--summary | --floor]

With --summary, also a table of medians per kernel on the large generated matrices. With
--floor, instead: per kernel, the cases below 0.97x and 0.9x the literal loop of the same
scheme (as spk_bench prints them), then every case where the best peer is more than 5 %
faster than the faster of our two bundles.
"""
import csv
import os
import re
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "include", "spkernels")


def kernel_rows():
    """The rows of the table of the kernels (kernels.def), in its order: the exported name, the
    family, storage and triangle, and what the parameter list (signatures.def) takes."""
    def read(name):
        with open(os.path.join(TABLE, name)) as f:
            return f.read()
    params = {m[1]: m[2].split() for m in
              re.finditer(r'^SPK_SIGNATURE\((\w+),\s*\d+,\s*"\w+",\s*"([^"]*)"\)', read("signatures.def"), re.M)}
    rows = []
    for m in re.finditer(r"^SPK_KERNEL\((\w+),\s*(\w+),\s*(\w+),\s*(\w+),\s*(\w+),", read("kernels.def"), re.M):
        name, family, storage, triangle, signature = m.groups()
        p = params[signature]
        rows.append({"name": name + "_double", "family": family, "storage": storage, "triangle": triangle,
                     "complex": "AvalIm" in p, "scaled": "a" in p, "matrix": "k" in p})
    return rows


def kernels(family, storage=None, **takes):
    """The names of the kernels of a family (and storage) whose parameter lists take, or do not
    take, imaginary parts (complex), a scalar (scaled), dense matrices (matrix)."""
    return [r["name"] for r in kernel_rows()
            if r["family"] == family and storage in (None, r["storage"])
            and all(r[k] == v for k, v in takes.items())]


def load(path):
    try:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
    except OSError as e:
        sys.exit(f"targets.py: cannot read {path}: {e.strerror}")
    table = {}
    for r in rows:
        if not r["median_ms"]:
            continue
        table[(r["matrix"], r["kernel"], r["implementation"])] = (
            float(r["median_ms"]), float(r["min_ms"]), r)
    return table


NOT_PEERS = ("baseline", "baseline fused", "spkernels fused", "spkernels separate",
             "literal module fused", "literal module separate")


def summary(t):
    """Medians per kernel on the large generated matrices: ms and ratios."""
    large = ["lap2d-1000", "stencil27-100", "random10-50-1M", "rmat-20"]
    kernels = []
    for (m, k, impl) in t:
        if k not in kernels:
            kernels.append(k)
    out = ["| matrix | kernel | baseline ms | fused ms | separate ms | best peer, ms | fused / baseline | fused / baseline fused | separate / baseline | best of ours / best peer |",
           "|---|---|---:|---:|---:|---|---:|---:|---:|---:|"]
    for m in large:
        for k in kernels:
            b = t.get((m, k, "baseline"))
            bf = t.get((m, k, "baseline fused"))
            f = t.get((m, k, "spkernels fused"))
            s_ = t.get((m, k, "spkernels separate"))
            if not (b and f and s_):
                continue
            ps = [(impl, v) for (mm, kk, impl), v in t.items()
                  if mm == m and kk == k and impl not in NOT_PEERS]
            best = min(ps, key=lambda x: x[1][0]) if ps else None
            ours = min(f[0], s_[0])
            out.append(f"| {m} | {k} | {b[0]:.2f} | {f[0]:.2f} | {s_[0]:.2f} | "
                       + (f"{best[0]} {best[1][0]:.2f}" if best else "—") + " | "
                       + f"{b[0] / f[0]:.2f} | " + (f"{bf[0] / f[0]:.2f}" if bf else "—")
                       + f" | {b[0] / s_[0]:.2f} | "
                       + (f"{best[1][0] / ours:.2f}" if best else "—") + " |")
    return "\n".join(out)


def floor(t):
    """Cases below the literal loop of the same scheme by kernel, and the peers' leads."""
    counts, gaps = {}, []
    pairs = {}
    for (m, k, impl), v in t.items():
        pairs.setdefault((m, k), {})[impl] = v
    for (m, k), d in sorted(pairs.items()):
        c = counts.setdefault(k, [0, 0, 0, 0, 9.0, "", 0])
        for ours, base in (("spkernels fused", "baseline fused"), ("spkernels separate", "baseline")):
            if ours in d and base in d:
                r = d[base][0] / d[ours][0]
                c[0] += 1
                c[1] += r < 0.97
                c[2] += r < 0.97 and int(d[ours][2]["stored"]) >= 10000
                c[3] += r < 0.9
                c[6] += d[base][1] / d[ours][1] < 0.97
                if r < c[4]:
                    c[4], c[5] = r, f"{m} {ours.split()[1]}"
        ps = [(v[0], impl) for impl, v in d.items() if impl not in NOT_PEERS]
        ours = [d[o][0] for o in ("spkernels fused", "spkernels separate") if o in d]
        if ps and ours and min(ps)[0] * 1.05 < min(ours):
            gaps.append(f"| {m} | {d[next(iter(d))][2]['stored']} | {k} | {min(ps)[1]} | "
                        f"{min(ours) / min(ps)[0]:.2f} |")
    out = ["| kernel | cases | below 0.97x | of them >= 10^4 entries | below 0.9x | lowest | below 0.97x by minimum |",
           "|---|---:|---:|---:|---:|---|---:|"]
    total = [0, 0, 0, 0, 0]
    for k, c in sorted(counts.items()):
        out.append(f"| {k} | {c[0]} | {c[1]} | {c[2]} | {c[3]} | {c[4]:.2f} {c[5]} | {c[6]} |")
        total = [a + b for a, b in zip(total, c[:4] + [c[6]])]
    out.append(f"| all kernels | {total[0]} | {total[1]} | {total[2]} | {total[3]} | | {total[4]} |")
    out += ["", "| matrix | stored | kernel | best peer | our best time / peer's |", "|---|---:|---|---|---:|"]
    return "\n".join(out + gaps)


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] not in ("--summary", "--floor")):
        sys.exit("usage: targets.py bench.csv [--summary | --floor]")
    t = load(sys.argv[1])
    if sys.argv[2:] == ["--floor"]:
        print(floor(t))
        return
    matrices = sorted({k[0] for k in t})
    ours = ["spkernels fused", "spkernels separate"]

    def get(m, k, impl):
        return t.get((m, k, impl))

    def peers(m, k, names=None):
        out = []
        for (mm, kk, impl), v in t.items():
            if mm == m and kk == k and impl not in NOT_PEERS:
                if names is None or any(impl.startswith(n) for n in names):
                    out.append((impl, v))
        return out

    def ratio(a, b):  # speed of a relative to b: time b / time a, median and minimum
        return (b[0] / a[0] if a[0] > 0 else float("nan"),
                b[1] / a[1] if a[1] > 0 else float("nan"))

    def fmt(r):
        return f"{r[0]:.2f} ({r[1]:.2f})"

    lines = ["| target | matrix | spkernels fused | spkernels separate | goal |", "|---|---|---:|---:|---:|"]

    def row(target, m, against, goal):
        cells = []
        for o in ours:
            a = get(m, against[0], o)
            b = against[1](m)
            cells.append(fmt(ratio(a, b)) if a and b else "—")
        lines.append(f"| {target} | {m} | {cells[0]} | {cells[1]} | {goal} |")

    def best_peer(k, names=None):
        def f(m):
            ps = peers(m, k, names)
            if not ps:
                return None
            med = min(v[0] for _, v in ps)
            mn = min(v[1] for _, v in ps)
            return (med, mn)
        return f

    def base(k):
        def f(m):
            v = get(m, k, "baseline")
            return v[0:2] if v else None
        return f

    big = [m for m in matrices if m in ("lap2d-1000", "stencil27-100")]
    cache = [m for m in matrices if m in ("lap2d-64", "stencil27-12", "random10-50-2k", "rmat-12")]
    # The row-compressed real products, C = A B and C = a A B + C.
    for k in kernels("PRODUCT", "ROWS", complex=False, matrix=False):
        for m in big + cache:
            row(f"{k} vs best peer", m, (k, best_peer(k)), "≥ 1.15")
            row(f"{k} vs baseline", m, (k, base(k)), "≥ 1.15")
        for m in [x for x in matrices if x.startswith("rmat-20")]:
            row(f"{k} vs best peer", m, (k, best_peer(k)), "≥ 1.3")
            row(f"{k} vs baseline", m, (k, base(k)), "≥ 1.3")
        # The floor, for each bundle against the literal loop under its own scheme and (fused
        # bundle) against the separately rounded baseline.
        for label, impl, against in (("fused/baseline", "spkernels fused", "baseline"),
                                     ("fused/baseline fused", "spkernels fused", "baseline fused"),
                                     ("separate/baseline", "spkernels separate", "baseline")):
            worst = None
            for m in matrices:
                a, b = get(m, k, impl), get(m, k, against)
                if a and b:
                    r = ratio(a, b)
                    if r[0] == r[0] and (worst is None or r[0] < worst[1][0]):
                        worst = (m, r)
            if worst:
                cells = f"{fmt(worst[1])} | " if impl == "spkernels fused" else f" | {fmt(worst[1])}"
                lines.append(f"| {k}: lowest {label} over all matrices | {worst[0]} | {cells} | ≥ 0.97 |")
    # The column-compressed vector products, real and complex.
    for k in kernels("PRODUCT", "COLUMNS", matrix=False):
        for m in big + [x for x in matrices if x in ("random10-50-1M", "rmat-20")]:
            row(f"{k} vs Eigen col-major / cs_gaxpy (best)", m, (k, best_peer(k, ["eigen", "cs_"])), "≥ 1.1")
    for k in kernels("SOLVE"):
        for m in [x for x in matrices if x in ("lap2d-1000", "lap2d-64")]:
            row(f"{k} vs CXSparse / Eigen (best)", m, (k, best_peer(k, ["eigen", "cs_"])), "≥ 1.35")
    # The plain real products C = A B by rows and of a symmetric matrix's upper triangle.
    rows_product, = kernels("PRODUCT", "ROWS", complex=False, scaled=False, matrix=False)
    symmetric_product, = kernels("PRODUCT", "SYMMETRIC", complex=False, scaled=False)
    k, = kernels("PRODUCT", matrix=True)
    for m in big + [x for x in matrices if x in ("random10-50-1M", "rmat-20", "lap2d-64")]:
        row(f"{k}, 16 columns, vs baseline", m, (k, base(k)), "≥ 3")
    for m in big + [x for x in matrices if x in ("lap2d-64", "stencil27-12")]:
        cells = []
        for o in ours:
            a = get(m, symmetric_product, o)
            b = get(m, rows_product, o)
            cells.append(fmt(ratio(a, b)) if a and b else "—")
        lines.append(f"| {symmetric_product} (upper) vs {rows_product} (full) | {m} | {cells[0]} | {cells[1]} | ≥ 1.3 |")
    for m in big:
        for k in (rows_product,):
            cells = []
            for o in ours:
                v = get(m, k, o)
                cells.append(v[2]["fraction_of_value_index_ceiling"] if v else "—")
            lines.append(f"| {k}: fraction of the value+index ceiling | {m} | {cells[0]} | {cells[1]} | ≥ 0.85 |")
    print("\n".join(lines))
    if "--summary" in sys.argv:
        print()
        print(summary(t))


if __name__ == "__main__":
    main()
