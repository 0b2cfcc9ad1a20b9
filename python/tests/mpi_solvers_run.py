"""Run under mpirun by test_mpi_solvers.py. spkernels.mpi.cg, bicgstab and gmres on a 2-D
Laplacian and a nonsymmetric convection-diffusion operator (each with a varying diagonal), split even, with an empty first
block, nearly all on the last rank and at random, in both schemes, without a preconditioner and
with Jacobi: the gathered x, info and the iterations the callback counts must be those of
spkernels.linalg on the whole matrix, bit for bit. One rank's mistake (the first, a middle and
the last rank in turn) must raise the same DistributedError on every rank. Prints "ok" on rank 0
when every rank saw that; exits non-zero otherwise. A hang is mpirun's --timeout."""
import numpy as np
import scipy.sparse as sp

import spkernels.linalg
import spkernels.mpi
from mpi_ranks import check, comm, rank, report, size


def same_bits(a, b):
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def five_point(k, bx=0.0, cy=0.0):
    """4 + (i mod 7) / 8 on the diagonal (which Jacobi does not divide by exactly), -1 -/+ bx to
    the left/right neighbour, -1 -/+ cy below/above."""
    ones = np.ones(k)
    shift = lambda left, right: sp.diags([left * ones[1:], right * ones[1:]], [-1, 1])
    eye = sp.identity(k)
    A = sp.diags(4 + (np.arange(k * k) % 7) / 8) + sp.kron(eye, shift(-1 - bx, -1 + bx)) + \
        sp.kron(shift(-1 - cy, -1 + cy), eye)
    return sp.csr_matrix(A)


def splits(n):
    """First rows of the ranks, and n: even; the first rank empty, the last holding most;
    every rank but the last holding one row; random."""
    rng = np.random.default_rng(size)
    empty_first = [0] + [n * (p - 1) ** 2 // (size - 1) ** 2 for p in range(1, size)] + [n]
    return ([n * p // size for p in range(size + 1)],
            empty_first if size > 1 else [0, n],
            list(range(size)) + [n],
            [0] + sorted(int(c) for c in rng.integers(0, n + 1, size - 1)) + [n])


def counted(solver, *args, **kwargs):
    """(x, info, iterations): the iterations as the callback counts them."""
    seen = []
    x, info = solver(*args, callback=lambda xk: seen.append(xk.size), **kwargs)
    return x, info, len(seen)


laplace, convection = five_point(12), five_point(12, 0.45, -0.2)
n = laplace.shape[0]
rng = np.random.default_rng(1)
b, x0 = rng.uniform(-1, 1, n), rng.uniform(-1, 1, n)
cases = [("cg", laplace, {}), ("bicgstab", convection, {}),
         ("gmres", convection, {"restart": 7}), ("gmres", convection, {"restart": 3, "maxiter": 2})]

# ---- Against the whole matrix ----
for scheme in ("separate", "fused"):
    for order in ("csr", "csc"):
        for k, starts in enumerate(splits(n)):
            if order == "csc" and k > 1:  # the column order: two splits
                continue
            lo, hi = starts[rank], starts[rank + 1]
            threads = None if k % 2 == 0 else 2
            for name, A, extra in cases:
                D = spkernels.mpi.RowBlockMatrix(comm, A[lo:hi], lo, A.shape, order=order,
                                                 scheme=scheme, threads=1 + k % 2)
                whole = A if order == "csr" else A.tocsc()
                for M in (None, "jacobi"):
                    for start in (None, x0):
                        what = (f"{name} {extra}, {scheme}, {order}, M={M}, x0 "
                                f"{start is not None}, rows {lo}..{hi}")
                        want = counted(getattr(spkernels.linalg, name), whole, b, start,
                                       rtol=1e-9, M=M, scheme=scheme, threads=1, **extra)
                        got = counted(getattr(spkernels.mpi, name), D, b[lo:hi],
                                      None if start is None else start[lo:hi], rtol=1e-9, M=M,
                                      threads=threads, **extra)
                        x = np.concatenate(comm.allgather(got[0]))
                        check(same_bits(x, want[0]), f"{what}: x differs")
                        check(got[1:] == want[1:], f"{what}: info, iterations {got[1:]}, "
                              f"one process {want[1:]}")
                        check(want[1] == (2 if "maxiter" in extra else 0), f"{what}: {want[1]}")
                D.free()

# ---- One rank's mistake: every rank raises alike ----
D = spkernels.mpi.RowBlockMatrix(comm, convection[n * rank // size:n * (rank + 1) // size],
                                 n * rank // size, convection.shape)
lo, hi = n * rank // size, n * (rank + 1) // size
good = dict(rtol=1e-9)
blamed = lambda bad: 1 if size == 2 else bad  # between two ranks a difference names rank 1
mistakes = [
    # (what, solver, changes on the rank at fault, code, named rank, what the message says)
    ("another rtol", "cg", dict(rtol=1e-3), "SPK_ERR_MPI_ARGUMENT", blamed,
     "every rank must give the same rtol"),
    ("Jacobi on one rank", "bicgstab", dict(M="jacobi"), "SPK_ERR_MPI_ARGUMENT", blamed,
     "every rank must give the same preconditioner"),
    ("another restart", "gmres", dict(restart=5), "SPK_ERR_MPI_ARGUMENT", blamed,
     "the same restart"),
    ("another maxiter", "gmres", dict(maxiter=5), "SPK_ERR_MPI_ARGUMENT", blamed,
     "every rank must give the same maxiter"),
    ("x0 on one rank", "cg", dict(x0=x0[lo:hi]), "SPK_ERR_MPI_ARGUMENT", blamed,
     "every rank must give x0_local, or none"),
    ("a callback on one rank", "cg", dict(callback=print), "SPK_ERR_MPI_ARGUMENT", blamed,
     "every rank must give a callback, or none"),
    ("float32 b", "cg", dict(b=b[lo:hi].astype(np.float32)), "SPK_ERR_MPI_ARGUMENT",
     lambda bad: bad, "b_local has dtype float32"),
    ("a short b", "bicgstab", dict(b=b[lo:hi - 1]), "SPK_ERR_LENGTH", lambda bad: bad,
     "b_local has shape"),
    ("a negative rtol", "gmres", dict(rtol=-1.0), "SPK_ERR_SOLVER_ARGUMENT", lambda bad: bad,
     "rtol = -1.0; it must be at least 0"),
    ("a triangular preconditioner", "cg",
     dict(M=spkernels.linalg.TriangularPreconditioner(sp.tril(laplace, format="csr"))),
     "SPK_ERR_MPI_ARGUMENT", lambda bad: bad, "single-process only"),
    ("the other scheme", "bicgstab", dict(scheme="separate"), "SPK_ERR_MPI_ARGUMENT",
     lambda bad: bad, "but the matrix was made for SPK_MPI_FUSED"),
]
for what, name, changes, code, named, says in mistakes:
    for bad in sorted({0, size // 2, size - 1}):
        if named is blamed and size == 1:
            continue  # one rank cannot differ
        kwargs = dict(good, **(changes if rank == bad else {}))
        rhs = kwargs.pop("b", b[lo:hi])
        try:
            getattr(spkernels.mpi, name)(D, rhs, **kwargs)
            check(False, f"{what} on rank {bad}: no error")
            continue
        except spkernels.mpi.DistributedError as e:
            error = (e.code, str(e))
        everyone = comm.allgather(error)
        check(everyone == [error] * size, f"{what} on rank {bad}: ranks differ: {everyone}")
        check(error[0] == code and error[1].startswith(f"{code}: rank {named(bad)}: ")
              and says in error[1], f"{what} on rank {bad}: {error}")

# A callback that raises on one rank: that rank raises it, every rank stops at once.
last = size - 1


def raising(xk):
    if rank == last:
        raise KeyError("stop here")


try:
    x, info = spkernels.mpi.gmres(D, b[lo:hi], restart=4, callback=raising)
    check(rank != last and info == -20, f"a raising callback: info {info} on rank {rank}")
except KeyError:
    check(rank == last, f"rank {rank} raised the last rank's KeyError")
x, info = spkernels.mpi.gmres(D, b[lo:hi], restart=4, maxiter=1)
want, info1 = spkernels.linalg.gmres(convection, b, restart=4, maxiter=1, threads=1)
check(same_bits(np.concatenate(comm.allgather(x)), want) and info == info1 == 1,
      "one cycle after the stop")
D.free()

report()
