"""Run under mpirun by test_mpi.py: random draws of a distributed matrix and product (order,
scheme, global order, split, number of columns, threads), in which one rank drawn at random
gets one thing drawn at random different from the others, or nothing. Every rank must then
raise the same DistributedError naming the rank the draw expects, or, where nothing differs,
every rank must get the single-process bits. The seeds are fixed and every rank draws the same
numbers. Prints "ok" on rank 0 when every draw passed on every rank; a hang is mpirun's
--timeout."""
import numpy as np
import scipy.sparse

import spkernels
import spkernels.mpi
from mpi_ranks import comm, failures, rank, report, size

SEEDS = (101, 102, 103)
DRAWS = 40

ORDERS = ("csr", "csc", "symmetric")

# What the rank at fault gets wrong, and who the message names: the rank itself (OWN), the rank
# that differs from most ranks (DIFFERS: between two ranks, rank 1), or rank 0 for a split that
# every rank sees (LAYOUT).
OWN, DIFFERS, LAYOUT = "own", "differs", "layout"
KINDS = {
    # made wrong: (code, blame)
    "order": ("SPK_ERR_MPI_ARGUMENT", DIFFERS),
    "scheme": ("SPK_ERR_MPI_ARGUMENT", DIFFERS),
    "shape": ("SPK_ERR_DIMENSION", OWN),
    "shape and block": ("SPK_ERR_MPI_SPLIT", DIFFERS),
    "first row": ("SPK_ERR_MPI_SPLIT", LAYOUT),
    "block columns": ("SPK_ERR_DIMENSION", OWN),
    "block dtype": ("SPK_ERR_MPI_ARGUMENT", OWN),
    # multiplied wrong
    "x length": ("SPK_ERR_LENGTH", OWN),
    "x dtype": ("SPK_ERR_MPI_ARGUMENT", OWN),
    "k": ("SPK_ERR_MPI_ARGUMENT", DIFFERS),
    "product": ("SPK_ERR_MPI_ARGUMENT", DIFFERS),
    "nothing": (None, None),
}
PRODUCT_KINDS = ("x length", "x dtype", "k", "product", "nothing")


def outcome(call):
    try:
        return "ok", call()
    except spkernels.mpi.DistributedError as e:
        return f"{e.code} | {e}", None


def expected_rank(blame, bad):
    return {OWN: bad, DIFFERS: 1 if size == 2 else bad, LAYOUT: 0}[blame]


def single_process(order, A, upper, X, scheme):
    columns = []
    for j in range(X.shape[1]):
        x = X[:, j].copy()
        if order == "symmetric":
            columns.append(spkernels.symmetric_matvec(upper, x, scheme=scheme))
        else:
            columns.append(spkernels.matvec(A if order == "csr" else A.tocsc(), x, scheme=scheme))
    return np.column_stack(columns)


def draw_once(rng):
    """One draw: returns a failure description, or None."""
    n = int(rng.integers(2, 40))
    A = scipy.sparse.random(n, n, density=float(rng.uniform(0.05, 0.5)), format="csr",
                            random_state=rng)
    upper = scipy.sparse.triu(A, format="csr")
    starts = [0] + sorted(int(c) for c in rng.integers(0, n + 1, size - 1)) + [n]
    order, scheme = str(rng.choice(ORDERS)), str(rng.choice(("fused", "separate")))
    k, threads = int(rng.integers(1, 4)), int(rng.integers(1, 3))
    X = rng.standard_normal((n, k))
    kinds = [kd for kd, (_, blame) in KINDS.items() if size > 1 or blame in (OWN, None)]
    kind, bad = str(rng.choice(kinds)), int(rng.integers(size))
    other_order, longer = str(rng.choice([o for o in ORDERS if o != order])), rng.integers(2)
    here = rank == bad
    lo, hi = starts[rank], starts[rank + 1]
    whole = upper if order == "symmetric" else A
    block, first, shape = whole[lo:hi], lo, (n, n)
    my_order, my_scheme = order, scheme
    if here:
        if kind == "order":
            my_order = other_order
        elif kind == "scheme":
            my_scheme = "separate" if scheme == "fused" else "fused"
        elif kind == "shape":
            shape = (n + 1, n + 1)
        elif kind == "shape and block":
            shape = (n + 1, n + 1)
            block = scipy.sparse.hstack([block, scipy.sparse.csr_matrix((hi - lo, 1))],
                                        format="csr")
        elif kind == "first row":
            first = lo + 1
        elif kind == "block columns":
            block = block[:, :n - 1]
        elif kind == "block dtype":
            block = block.astype(np.float32)
    where = (f"n {n}, starts {starts}, {order}, {scheme}, k {k}, threads {threads}: "
             f"{kind} on rank {bad}")
    made, D = outcome(lambda: spkernels.mpi.RowBlockMatrix(
        comm, block, first, shape, order=my_order, scheme=my_scheme, threads=threads))
    product_kind = kind in PRODUCT_KINDS
    if not product_kind:
        code, blame = KINDS[kind]
        return check_refused(made, code, blame, bad, where)
    if made != "ok":
        return f"{where}: making the matrix failed: {made}"
    Xl = X[lo:hi]
    if here and kind == "x length":
        Xl = np.vstack([Xl, X[:1]]) if hi == lo or longer else Xl[:-1]
    elif here and kind == "x dtype":
        Xl = Xl.astype(np.float32)
    elif here and kind == "k":
        Xl = np.column_stack([Xl, Xl[:, :1]])
    if here and kind == "product":
        got, Y = outcome(lambda: D.matvec(Xl[:, 0]))
    else:
        got, Y = outcome(lambda: D.matmat(Xl))
    failure = None
    if kind != "nothing":
        code, blame = KINDS[kind]
        failure = check_refused(got, code, blame, bad, where)
        got, Y = outcome(lambda: D.matmat(X[lo:hi]))  # the matrix is as it was
    if failure is None:
        everyone = comm.allgather(got)
        if any(g != "ok" for g in everyone):
            failure = f"{where}: a product failed: {everyone}"
        else:
            whole_Y = np.concatenate(comm.allgather(Y), axis=0)
            want = single_process(order, A, upper, X, scheme)
            if whole_Y.tobytes() != want.tobytes():
                failure = f"{where}: the product's bits differ from the single process's"
    D.free()
    return failure


def check_refused(got, code, blame, bad, where):
    everyone = comm.allgather(got)
    want = f"{code} | {code}: rank {expected_rank(blame, bad)}: "
    if any(g != got for g in everyone) or not got.startswith(want):
        return f"{where}: expected {want!r} on every rank, got {everyone}"
    return None


for seed in SEEDS:
    rng = np.random.default_rng(seed)
    for draw in range(DRAWS):
        failure = draw_once(rng)
        if failure:
            failures.append(f"seed {seed}, draw {draw}: {failure}")

report(most=20)
