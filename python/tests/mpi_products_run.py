"""Run under mpirun by test_mpi.py: every rank builds the same operands, takes its rows, and
compares the gathered distributed results with the single-process functions, bit for bit.
Prints "ok" on rank 0 when every rank agreed; exits non-zero on any difference."""
import numpy as np
import scipy.sparse

import spkernels
import spkernels.mpi
from mpi_ranks import comm, failures, rank, report, size


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    both_nan = np.isnan(a) & np.isnan(b)
    return a.shape == b.shape and bool(np.all(both_nan | (a.view(np.uint64) == b.view(np.uint64))))


def gather(local):
    return np.concatenate(comm.allgather(np.asarray(local)), axis=0)


def starts_for(n, split):
    if split == "even":
        return [n * p // size for p in range(size + 1)]
    if split == "first empty":
        # rank 0 holds nothing (where another rank can hold the rows), the last rank most
        return [0] + [n * (p - 1) ** 2 // (size - 1) ** 2 for p in range(1, size)] + [n]
    return [0] + [n] * size  # everything on rank 0


rng = np.random.default_rng(7)
for n, density in [(1, 1.0), (9, 0.4), (200, 0.05)]:
    A = scipy.sparse.random(n, n, density=density, format="csr", random_state=rng)
    A.data[: len(A.data) // 7] = -0.0
    x = rng.standard_normal(n)
    X = rng.standard_normal((n, 3))
    y0 = rng.standard_normal(n)
    upper = scipy.sparse.triu(A, format="csr")
    for scheme in ("fused", "separate"):
        want = {
            "csr": spkernels.matvec(A, x, scheme=scheme),
            "csc": spkernels.matvec(A.tocsc(), x, scheme=scheme),
            "symmetric": spkernels.symmetric_matvec(upper, x, scheme=scheme),
        }
        for split in ("even", "first empty", "one rank"):
            s = starts_for(n, split)
            lo, hi = s[rank], s[rank + 1]
            for order, whole in (("csr", A), ("csc", A), ("symmetric", upper)):
                D = spkernels.mpi.RowBlockMatrix(comm, whole[lo:hi], lo, (n, n), order=order,
                                                 scheme=scheme, threads=2)
                where = f"n {n}, {scheme}, {split}, {order}"
                if not same_bits(gather(D.matvec(x[lo:hi])), want[order]):
                    failures.append(where + ": matvec")
                Y = gather(D.matmat(X[lo:hi]))
                for j in range(3):
                    if order == "symmetric":
                        col = spkernels.symmetric_matvec(upper, X[:, j].copy(), scheme=scheme)
                    else:
                        col = spkernels.matvec(whole if order == "csr" else whole.tocsc(),
                                               X[:, j].copy(), scheme=scheme)
                    if not same_bits(Y[:, j], col):
                        failures.append(where + f": matmat column {j}")
                if order == "csr":
                    y = y0[lo:hi].copy()
                    D.matvec_add(x[lo:hi], y, alpha=-0.5)
                    want_add = spkernels.matvec_add(A, x, y0.copy(), alpha=-0.5, scheme=scheme)
                    if not same_bits(gather(y), want_add):
                        failures.append(where + ": matvec_add")
                D.free()

# A malformed block on the last rank: every rank raises with its message.
bad = size - 1
n = 12
A = scipy.sparse.random(n, n, density=0.3, format="csr", random_state=np.random.default_rng(3))
s = starts_for(n, "even")
lo, hi = s[rank], s[rank + 1]
block = A[lo:hi].copy()
if rank == bad:
    block = scipy.sparse.csr_matrix((np.array([1.0]), np.array([0]), np.array([0] + [1] * (hi - lo))),
                                    shape=(hi - lo, n)) if hi > lo else block
    first = lo + 1  # a gap: the blocks no longer follow each other
else:
    first = lo
try:
    spkernels.mpi.RowBlockMatrix(comm, block, first, (n, n))
    failures.append("a block that leaves a gap was accepted")
except spkernels.mpi.DistributedError as e:
    if e.code != "SPK_ERR_MPI_SPLIT" or "rank 0: " not in str(e):
        failures.append(f"gap refused with {e.code}: {e}")

report()
