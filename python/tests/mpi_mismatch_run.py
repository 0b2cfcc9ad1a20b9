"""Run under mpirun by test_mpi.py: one rank alone gets an argument wrong (the first, one in the
middle and the last in turn), and every rank must raise the same DistributedError, naming the
rank at fault; afterwards the matrix still multiplies with the single-process bits. Prints "ok"
on rank 0 when every rank saw that; exits non-zero otherwise. A hang is mpirun's --timeout.

It leaves one matrix unfreed in a reference cycle: its finaliser runs at exit, and must do so
without a word on stderr."""
import numpy as np
import scipy.sparse

import spkernels
import spkernels.mpi
from mpi_ranks import comm, failures, rank, report, size
n = 12
A = scipy.sparse.random(n, n, density=0.3, format="csr", random_state=np.random.default_rng(5))
lo, hi = n * rank // size, n * (rank + 1) // size  # every block holds rows (up to 12 ranks)
x = np.random.default_rng(6).standard_normal(n)
block = A[lo:hi]
wider = scipy.sparse.hstack([block, scipy.sparse.csr_matrix((hi - lo, 1))], format="csr")


def make(**changes):
    args = dict(A_local=block, first_row=lo, shape=(n, n), order="csr", scheme="fused")
    args.update(changes)
    return spkernels.mpi.RowBlockMatrix(comm, args.pop("A_local"), **args)


# (what, does the rank at fault differ from the others rather than err alone, code, words of
#  the message, the call on every rank given whether this rank is at fault)
OWN, DIFFERS = False, True
MAKE = [
    ("shape (n+1, n+1)", OWN, "SPK_ERR_DIMENSION", "A_local has 12 columns, the matrix 13",
     lambda bad: make(shape=(n + 1, n + 1) if bad else (n, n))),
    ("shape and block one larger", DIFFERS, "SPK_ERR_MPI_SPLIT",
     "every rank must give the same global order",
     lambda bad: make(A_local=wider if bad else block, shape=(n + 1, n + 1) if bad else (n, n))),
    ("a non-square shape", OWN, "SPK_ERR_DIMENSION", "the matrix must be square",
     lambda bad: make(shape=(n, n + 1) if bad else (n, n))),
    ("a block one column short", OWN, "SPK_ERR_DIMENSION", "A_local has 11 columns",
     lambda bad: make(A_local=block[:, :n - 1] if bad else block)),
    ("a float32 block", OWN, "SPK_ERR_MPI_ARGUMENT", "A_local has dtype float32",
     lambda bad: make(A_local=block.astype(np.float32) if bad else block)),
    ("an unknown order", OWN, "SPK_ERR_MPI_ARGUMENT", "order = 'csv'",
     lambda bad: make(order="csv" if bad else "csr")),
    ("negative threads", OWN, "SPK_ERR_MPI_ARGUMENT", "threads = -1 is negative",
     lambda bad: make(threads=-1 if bad else 1)),
    ("symmetric against csr", DIFFERS, "SPK_ERR_MPI_ARGUMENT",
     "every rank must make the matrix for the same order",
     lambda bad: make(order="symmetric" if bad else "csr")),
    ("csc against csr", DIFFERS, "SPK_ERR_MPI_ARGUMENT",
     "every rank must make the matrix for the same order",
     lambda bad: make(order="csc" if bad else "csr")),
    ("separate against fused", DIFFERS, "SPK_ERR_MPI_ARGUMENT",
     "every rank must give the same rounding scheme",
     lambda bad: make(scheme="separate" if bad else "fused")),
]
xl = x[lo:hi]
PRODUCTS = [
    ("x one element longer", OWN, "SPK_ERR_LENGTH", "x_local has shape",
     lambda D, bad: D.matvec(np.append(xl, 1.0) if bad else xl)),
    ("a float32 x", OWN, "SPK_ERR_MPI_ARGUMENT", "x_local has dtype float32",
     lambda D, bad: D.matvec(xl.astype(np.float32) if bad else xl)),
    ("a read-only y", OWN, "SPK_ERR_MPI_ARGUMENT", "y_local must be a writeable",
     lambda D, bad: D.matvec_add(xl, np.frombuffer(xl.tobytes()) if bad else xl.copy())),
    ("a one-dimensional X", OWN, "SPK_ERR_MPI_ARGUMENT", "X_local has 1 dimensions",
     lambda D, bad: D.matmat(xl if bad else xl[:, None])),
    ("k = 2 against k = 1", DIFFERS, "SPK_ERR_MPI_ARGUMENT",
     "every rank must multiply the same number of columns",
     lambda D, bad: D.matmat(np.column_stack([xl, xl]) if bad else xl[:, None])),
    ("matmat against matvec", DIFFERS, "SPK_ERR_MPI_ARGUMENT",
     "every rank must call the same product",
     lambda D, bad: D.matmat(xl[:, None]) if bad else D.matvec(xl)),
]


def culprits():
    return sorted({0, size // 2, size - 1})


def named(differs, bad):
    """The rank a message names: the one at fault, but between two ranks that differ, rank 1
    (neither is the odd one out; the lowest rank's value is taken as meant)."""
    return 1 if differs and size == 2 else bad


def expect_agreed(what, differs, code, words, bad, call):
    try:
        call(rank == bad)
        got = "no error"
    except spkernels.mpi.DistributedError as e:
        got = f"{e.code} | {e}"
    every = comm.allgather(got)
    want = f"{code} | {code}: rank {named(differs, bad)}: "
    if any(g != got for g in every) or not got.startswith(want) or words not in got:
        failures.append(f"{what}, wrong on rank {bad}: {every}")


for bad in culprits():
    for what, differs, code, words, call in MAKE:
        if not (differs and size == 1):
            expect_agreed(what, differs, code, words, bad, call)

D = make()
want = spkernels.matvec(A, x)
for bad in culprits():
    for what, differs, code, words, call in PRODUCTS:
        if not (differs and size == 1):
            expect_agreed(what, differs, code, words, bad, lambda b: call(D, b))
y = np.concatenate(comm.allgather(D.matvec(xl)))
if y.tobytes() != want.tobytes():
    failures.append("the product after the refused calls differs from spkernels.matvec")
D.cycle = D  # left for the garbage collector at exit

report()
