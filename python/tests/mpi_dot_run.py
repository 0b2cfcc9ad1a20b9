"""Run under mpirun by test_mpi_dot.py: spkernels.mpi.dot and spkernels.mpi.norm over several
splits of the same vectors (even, uneven, empty blocks, all on one rank) must give the float of
spkernels.dot and spkernels.norm on the whole vectors on every rank; one rank's mistake must raise the same DistributedError on
every rank. Prints "ok" on rank 0 when every rank saw that; exits non-zero otherwise. A hang is
mpirun's --timeout."""
import math

import numpy as np

import spkernels
import spkernels.mpi
from mpi_ranks import check, comm, rank, report, size


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))


rng = np.random.default_rng(17)  # the same vectors on every rank
for n in (0, 5, 3001, 100000):
    x = np.ldexp(rng.uniform(-2, 2, n), rng.integers(-300, 300, n))
    y = np.ldexp(rng.uniform(-2, 2, n), rng.integers(-300, 300, n))
    x[n // 2:] = -x[: n - n // 2]  # half the products cancel
    y[n // 2:] = y[: n - n // 2]
    want, want_norm = spkernels.dot(x, y), spkernels.norm(x)
    cuts = sorted(int(c) for c in rng.integers(0, n + 1, size - 1))
    for bounds in ([n * r // size for r in range(size + 1)], [0] + cuts + [n],
                   [0] + [n] * size, [0] * size + [n]):
        lo, hi = bounds[rank], bounds[rank + 1]
        got = spkernels.mpi.dot(comm, x[lo:hi], y[lo:hi])
        check(same(got, want), f"n = {n}, blocks {bounds}: {got!r} != {want!r}")
        check(comm.allgather(got.hex()) == [got.hex()] * size, f"n = {n}: ranks differ")
        got = spkernels.mpi.norm(comm, x[lo:hi])
        check(same(got, want_norm), f"n = {n}, blocks {bounds}, norm: {got!r} != {want_norm!r}")

# Infinities that meet only in the merge: +inf on the first rank, -inf on the last.
x = np.array([math.inf if rank in (0, size - 1) else 1.0])
y = np.array([-1.0 if rank == size - 1 and size > 1 else 1.0])
got = spkernels.mpi.dot(comm, x, y)
check(same(got, math.inf if size == 1 else math.nan), f"+inf and -inf on two ranks: {got!r}")

# The squares of x beyond the range of doubles, one element a rank: no overflow on the way.
got = spkernels.mpi.norm(comm, np.array([-1e300]))
check(same(got, spkernels.norm(np.full(size, -1e300))), f"norm of {size} times 1e300: {got!r}")

# One rank's mistake: every rank raises the same error.
def dot(x, y):
    return spkernels.mpi.dot(comm, x, y)


def norm(x, y):
    return spkernels.mpi.norm(comm, x)


for bad in sorted({0, size // 2, size - 1}):
    for what, call, xl, yl, code, says in [
            ("float32", dot, np.ones(2, np.float32), np.ones(2), "SPK_ERR_MPI_ARGUMENT",
             "x_local has dtype float32"),
            ("lengths", dot, np.ones(2), np.ones(3), "SPK_ERR_LENGTH",
             "x_local has 2 elements and y_local 3"),
            ("2-D", dot, np.ones(2), np.ones((2, 1)), "SPK_ERR_MPI_ARGUMENT",
             "y_local has shape (2, 1)"),
            ("norm of a list", norm, [1.0, 2.0], None, "SPK_ERR_MPI_ARGUMENT",
             "spkernels.mpi.norm: x_local must be a numpy array of float64, not list"),
            ("norm of 2-D", norm, np.ones((2, 1)), None, "SPK_ERR_MPI_ARGUMENT",
             "x_local has shape (2, 1)")]:
        try:
            call(*((xl, yl) if rank == bad else (np.ones(2), np.ones(2))))
            check(False, f"{what} on rank {bad}: no error")
        except spkernels.mpi.DistributedError as e:
            check(e.code == code and str(e).startswith(f"{code}: rank {bad}: ") and says in str(e),
                  f"{what} on rank {bad}: {e.code} {e}")
check(spkernels.mpi.dot(comm, np.ones(2), np.ones(2)) == 2.0 * size, "a good call after the errors")
check(spkernels.mpi.norm(comm, np.ones(2)) == math.sqrt(2.0 * size), "a good norm after the errors")

report()
