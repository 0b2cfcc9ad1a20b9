"""threads= and spkernels.Plan: the bits of the one-thread call for every thread count, a plan
reused across calls and values, and every refusal kept.

The operands are large enough for the parallel layer to split them (asserted), so that a fault
in how a split forms an element shows as a changed bit.
"""

import os
import subprocess
import sys

import numpy as np
import pytest
import scipy.sparse as sp

import spkernels
from spkernels import _native
from conftest import assert_same_bits, load_matrix, random_sparse, random_vector

SCHEMES = ["separate", "fused"]
THREADS = [1, 2, 3, 4]


def lower_triangular(rng, fmt, width=1000, lines=60):
    """The lower triangle of a 2D Laplacian on a grid of ``width`` x ``lines`` points with random
    values: each row reads the row before and the row a grid line away, so its solve splits into
    half lines that run beside each other."""
    T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(width, width))
    S = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(lines, lines))
    A = sp.kron(sp.identity(lines), T) + sp.kron(S, sp.identity(width))
    L = sp.tril(A, format="coo")
    L.data = rng.standard_normal(L.nnz)
    L = (L + sp.diags(2.0 + rng.random(L.shape[0]))).asformat(fmt)
    L.sort_indices()
    return L


# name: (function, operand maker, call maker). The operand maker takes (rng, fmt); the call
# maker takes (operand, rng) and returns (args, kwargs) after the operand.
def _vector(A, rng, complex_values=False):
    return (random_vector(rng, A.shape[1], complex_values),), {}


def _matvec_add(A, rng):
    return (random_vector(rng, A.shape[1]), random_vector(rng, A.shape[0])), {"alpha": -0.75}


def _matmat(A, rng):
    return (np.asfortranarray(rng.standard_normal((A.shape[1], 3))),), {}


def _columns(A, rng):
    return (rng.standard_normal((A.shape[1], 2)),), {}


def _solve(lower):
    return lambda T, rng: ((random_vector(rng, T.shape[0]),), {"lower": lower})


def _random(fmt, rows=30000, cols=20000, complex_values=False, unsorted=False):
    return lambda rng: random_sparse(rng, rows, cols, 2e-4, fmt, complex_values, unsorted)


def _band(fmt, rows=30000, cols=30000, complex_values=False):
    """Seven diagonals, two of them a few hundred away: the column-compressed and symmetric
    products keep scattered operands of this size sequential (their split would cost more than
    it saves in cache), banded ones they split."""
    def make(rng):
        n = max(rows, cols)
        offsets = [-300, -2, -1, 0, 1, 2, 300]
        dtype = np.complex128 if complex_values else np.float64
        diagonals = [rng.standard_normal(n - abs(o)).astype(dtype) for o in offsets]
        if complex_values:
            for d in diagonals:
                d += 1j * rng.standard_normal(d.size)
        return sp.diags(diagonals, offsets, shape=(n, n), format="csr")[:rows, :cols].asformat(fmt)
    return make


def _upper_symmetric(rng, complex_values=False):
    return sp.triu(_band("csr", complex_values=complex_values)(rng), format="csr")


CASES = {
    "matvec csr": (spkernels.matvec, _random("csr"), _vector),
    "matvec csc": (spkernels.matvec, _band("csc"), _vector),
    "matvec csr unsorted": (spkernels.matvec, _random("csr", unsorted=True), _vector),
    "matvec csr complex": (spkernels.matvec, _random("csr", complex_values=True),
                           lambda A, rng: _vector(A, rng, True)),
    "matvec csc complex": (spkernels.matvec, _band("csc", complex_values=True), _vector),
    "matvec csr columns": (spkernels.matvec, _random("csr"), _columns),
    "matvec_add csr": (spkernels.matvec_add, _random("csr"), _matvec_add),
    "matvec_add csc": (spkernels.matvec_add, _band("csc"), _matvec_add),
    "symmetric_matvec": (spkernels.symmetric_matvec, _upper_symmetric, _vector),
    "symmetric_matvec complex": (spkernels.symmetric_matvec,
                                 lambda rng: _upper_symmetric(rng, True),
                                 lambda A, rng: _vector(A, rng, True)),
    "matmat square": (spkernels.matmat, _band("csc", 25000, 25000), _matmat),
    "matmat": (spkernels.matmat, _band("csc", 30000, 20000), _matmat),
    "solve csr lower": (spkernels.solve_triangular,
                        lambda rng: lower_triangular(rng, "csr"), _solve(True)),
    "solve csc lower": (spkernels.solve_triangular,
                        lambda rng: lower_triangular(rng, "csc"), _solve(True)),
    "solve csr upper": (spkernels.solve_triangular,
                        lambda rng: lower_triangular(rng, "csr").T.tocsr(),
                        _solve(False)),
    "solve csc upper": (spkernels.solve_triangular,
                        lambda rng: lower_triangular(rng, "csc").T.tocsc(),
                        _solve(False)),
}


def run(function, A, args, kwargs, **options):
    """The call on copies of the dense arguments (matvec_add updates its y)."""
    args = tuple(a.copy(order="K") if isinstance(a, np.ndarray) else a for a in args)
    return function(A, *args, **kwargs, **options)


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("name", list(CASES))
def test_every_thread_count_gives_the_one_thread_bits(rng, name, scheme):
    function, make, arguments = CASES[name]
    A = make(rng)
    args, kwargs = arguments(A, rng)
    expected = run(function, A, args, kwargs, scheme=scheme, threads=1)
    for threads in THREADS[1:]:
        assert_same_bits(run(function, A, args, kwargs, scheme=scheme, threads=threads),
                         expected)
        assert _native.last_call_parallel(), f"{name}: the call was not split over threads"
    for threads in THREADS:
        P = spkernels.Plan(A, threads=threads, scheme=scheme)
        for _ in range(2):
            assert_same_bits(run(function, P, args, kwargs), expected)
    # The default thread count is a thread count like any other.
    assert_same_bits(run(function, A, args, kwargs, scheme=scheme), expected)


def test_real_matrix_products_for_every_thread_count():
    A = load_matrix("cage10.mtx.gz")
    x = np.random.default_rng(7).standard_normal(A.shape[1])
    for scheme in SCHEMES:
        for M in (A, A.tocsc()):
            expected = spkernels.matvec(M, x, scheme=scheme, threads=1)
            for threads in THREADS[1:]:
                assert_same_bits(spkernels.matvec(M, x, scheme=scheme, threads=threads),
                                 expected)
                P = spkernels.Plan(M, threads=threads, scheme=scheme)
                assert_same_bits(spkernels.matvec(P, x), expected)


def test_a_plan_runs_new_values_and_operands_of_its_structure(rng):
    A = random_sparse(rng, 30000, 20000, 2e-4, "csr")
    P = spkernels.Plan(A, threads=2)
    for _ in range(3):
        A.data[:] = rng.standard_normal(A.nnz)  # new values, same structure, in place
        x = rng.standard_normal(A.shape[1])
        assert_same_bits(spkernels.matvec(P, x), spkernels.matvec(A, x, threads=1))
        y = rng.standard_normal(A.shape[0])
        expected = spkernels.matvec_add(A, x, y.copy(), alpha=0.5, threads=1)
        assert_same_bits(spkernels.matvec_add(P, x, y, alpha=0.5), expected)


def test_a_plan_says_how_each_kernel_runs_and_why(rng):
    L = lower_triangular(rng, "csr")
    P = spkernels.Plan(L, threads=2)
    spkernels.solve_triangular(P, random_vector(rng, L.shape[0]), lower=True)
    product, solve = P.paths()
    assert (product.kernel, product.dims) == ("CSR_VecMult_CAB_double", L.shape[::-1])
    assert product.path == "parallel" and product.reason.startswith("parallel: rows split")
    assert 1.8 < product.gain <= 2.0
    assert solve.kernel == "CSR_VecTriangSlvLD_CAB_double" and solve.path == "parallel"
    # Half lines beside each other: 2 x 60 pieces in 61 steps at best.
    assert "waiting only for the blocks it reads" in solve.reason
    assert solve.gain == pytest.approx(120 / 61, rel=0.01)
    small = spkernels.Plan(random_sparse(rng, 50, 40, 0.1, "csc"), threads=2).paths()
    assert [(p.path, p.gain) for p in small] == [("sequential", 1.0)]
    assert small[0].reason.startswith("sequential: small operand")
    one = spkernels.Plan(random_sparse(rng, 50, 40, 0.1, "csc"), threads=1).paths()
    assert one[0].reason == "sequential: one thread, the kernel library on the calling thread"


def laplacian(n, rng):
    """The 5-point Laplacian of an n x n grid, by rows, with random values: past 2^20 stored
    entries from n = 460 on, its interior rows each the row before shifted by one."""
    T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(n, n))
    A = (sp.kron(sp.identity(n), T) + sp.kron(T, sp.identity(n))).tocsr()
    A.sort_indices()
    A.data = rng.standard_normal(A.nnz)
    return A


# name: (function, operand from the Laplacian, call maker), for every product a Plan makes.
# Each product, and the layout its plans take by default: compressed, but for the symmetric and
# the matrix products, whose executors gain nothing from it.
COMPRESSED = {
    "matvec csr": (spkernels.matvec, lambda L: L, _vector, "compressed: index bytes"),
    "matvec csc": (spkernels.matvec, lambda L: L.tocsc(), _vector, "compressed: index bytes"),
    "matvec_add csr": (spkernels.matvec_add, lambda L: L, _matvec_add, "compressed: index bytes"),
    "matvec_add csc": (spkernels.matvec_add, lambda L: L.tocsc(), _matvec_add,
                       "compressed: index bytes"),
    "matvec csr complex": (spkernels.matvec, lambda L: (L + 1j * L).tocsr(),
                           lambda A, rng: _vector(A, rng, True), "compressed: index bytes"),
    "symmetric_matvec": (spkernels.symmetric_matvec, lambda L: sp.triu(L, format="csr"),
                         _vector, "plain: this product's executor over the compressed layout"),
    "matmat": (spkernels.matmat, lambda L: L.tocsc(), _matmat,
               "plain: this product's executor over the compressed layout"),
}


@pytest.mark.parametrize("name", list(COMPRESSED))
def test_compressed_plans_give_the_bits_of_plain_ones(rng, name):
    function, make, arguments, layout = COMPRESSED[name]
    A = make(laplacian(650, rng))
    args, kwargs = arguments(A, rng)
    for scheme in SCHEMES:
        expected = run(function, A, args, kwargs, scheme=scheme, threads=1)
        for threads in (1, 2, 3):
            P = spkernels.Plan(A, threads=threads, scheme=scheme)
            plain = spkernels.Plan(A, threads=threads, scheme=scheme, compressed=False)
            assert_same_bits(run(function, P, args, kwargs), expected)
            assert_same_bits(run(function, plain, args, kwargs), expected)
            assert any(way.layout.startswith(layout) for way in P.paths()), P.paths()
            for way in plain.paths():
                assert way.layout.startswith("plain: the caller's"), way
    # New values in place, through the same plan.
    A.data[:] = rng.standard_normal(A.nnz) * (1 + 1j if np.iscomplexobj(A.data) else 1)
    assert_same_bits(run(function, P, args, kwargs),
                     run(function, A, args, kwargs, scheme=scheme, threads=1))


def test_a_plan_says_which_layout_it_took_and_why(rng):
    A = laplacian(500, rng)
    one = spkernels.Plan(A, threads=1).paths()[0]
    assert one.path == "sequential" and one.reason.startswith("sequential: one thread, the plan")
    assert one.layout.startswith("compressed: index bytes 4.80 -> 0.0")
    two = spkernels.Plan(A, threads=2).paths()[0]
    assert two.path == "parallel" and two.layout == one.layout
    # Small: the caches hold it, the plan keeps the plain layout and one thread the library.
    small = spkernels.Plan(laplacian(100, rng).tocsc(), threads=1).paths()[0]
    assert small.reason == "sequential: one thread, the kernel library on the calling thread"
    assert small.layout.startswith("plain: 49600 stored entries, which the caches hold")
    with pytest.raises(TypeError, match="compressed must be True or False"):
        spkernels.Plan(A, compressed="yes")


def test_a_changed_index_array_does_not_reach_the_kernel_through_a_plan(rng):
    A = random_sparse(rng, 30000, 20000, 2e-4, "csr")
    x = rng.standard_normal(A.shape[1])
    expected = spkernels.matvec(A, x, threads=1)
    plans = [spkernels.Plan(A, threads=t) for t in (1, 2)]
    A.indices[:] = 2**31 - 1   # every index far outside x
    A.indptr[1:] = A.nnz       # all entries in row 0
    for P in plans:
        assert_same_bits(spkernels.matvec(P, x), expected)
    # The plain functions see the change and refuse it, at any thread count.
    for threads in THREADS:
        with pytest.raises(spkernels.OperandError, match=r"Aind\[0\] = 2147483647"):
            spkernels.matvec(A, x, threads=threads)


@pytest.mark.parametrize("fmt", ["csr", "csc"])
def test_the_plain_functions_follow_index_arrays_changed_between_calls(rng, fmt):
    # On more than one thread the plain functions keep a plan of the structure they last saw;
    # a change in place must be seen, whether it leaves the operand valid or not.
    A = random_sparse(rng, 30000, 20000, 2e-4, fmt)
    x = rng.standard_normal(A.shape[1])
    assert_same_bits(spkernels.matvec(A, x, threads=2), spkernels.matvec(A, x, threads=1))
    order = rng.permutation(A.nnz)
    A.indices[:] = A.indices[order]  # still valid, another matrix
    assert_same_bits(spkernels.matvec(A, x, threads=2), spkernels.matvec(A, x, threads=1))
    A.indptr[5] = A.indptr[4] - 1
    with pytest.raises(spkernels.OperandError, match=r"start positions must not decrease"):
        spkernels.matvec(A, x, threads=2)
    A.indptr[5] = A.indptr[6]  # valid again: vector 4 takes the entries of vector 5
    assert_same_bits(spkernels.matvec(A, x, threads=2), spkernels.matvec(A, x, threads=1))
    A.indices[-1] = -1
    with pytest.raises(spkernels.OperandError, match=r"Aind\[\d+\] = -1"):
        spkernels.matvec(A, x, threads=2)


def _assert_refused(A, x, pattern, threads):
    """A plain product refuses A with the operand checker's message, into a new result (real
    and complex x) and into the caller's out, which it leaves unwritten."""
    for operand in (x, x + 1j):
        with pytest.raises(spkernels.OperandError, match=pattern):
            spkernels.matvec(A, operand, threads=threads)
    out = np.full(A.shape[0], np.nan)
    with pytest.raises(spkernels.OperandError, match=pattern):
        spkernels.matvec(A, x, out=out, threads=threads)
    assert np.isnan(out).all()


@pytest.mark.parametrize("threads", [1, 2])
def test_an_index_changed_out_of_range_never_reaches_the_caller(rng, threads):
    # A plain CSR product into a new result leaves its index check to the parallel layer's
    # executor, which compares each index as it reads it (the real product on one thread too);
    # into the caller's out it is checked before anything is written. Either way the message
    # is the operand checker's.
    A = random_sparse(rng, 30000, 20000, 2e-4, "csr")
    x = rng.standard_normal(A.shape[1])
    for operand in (x, x + 1j):  # the structure and its plans are kept from here on
        spkernels.matvec(A, operand, threads=threads)
    for q in (0, A.nnz // 2, A.nnz - 1):
        held = A.indices[q]
        A.indices[q] = A.shape[1]
        _assert_refused(A, x, rf"Aind\[{q}\] = 20000", threads)
        A.indices[q] = held
        checked_first = spkernels.matvec(A, x, out=np.empty(A.shape[0]), threads=threads)
        assert_same_bits(spkernels.matvec(A, x, threads=threads), checked_first)


@pytest.mark.parametrize("threads", [1, 2])
def test_start_positions_changed_in_place_are_followed_or_refused(rng, threads):
    # A plain CSR product into a new result runs on a plan made over the caller's own indptr,
    # whose executor checks the start positions it reads (or each part's against the plan's copy)
    # instead of a comparison of the whole array before the call. Each change in place must
    # give the bits of a product on fresh arrays, or the operand checker's message; into the
    # caller's out, nothing is written first.
    A = random_sparse(rng, 30000, 20000, 2e-4, "csr")
    x = rng.standard_normal(A.shape[1])
    operands = (x, x + 1j)

    def fresh():
        return sp.csr_matrix((A.data.copy(), A.indices.copy(), A.indptr.copy()), shape=A.shape)

    for operand in operands:  # the structure and its plans are kept from here on
        spkernels.matvec(A, operand, threads=threads)
    for i in (5, 15000, 29999):
        held = int(A.indptr[i])
        A.indptr[i] = A.indptr[i + 1]  # row i - 1 takes the entries of row i
        for operand in operands:
            expected = spkernels.matvec(fresh(), operand, threads=1)
            assert_same_bits(spkernels.matvec(A, operand, threads=threads), expected)
            out = np.empty(A.shape[0], dtype=expected.dtype)
            assert_same_bits(spkernels.matvec(A, operand, out=out, threads=threads), expected)
        for bad, pattern in ((int(A.indptr[i - 1]) - 1, "must not decrease"),
                             (A.nnz + 7, rf"Aptr\[{i}\] = {A.nnz + 7}")):
            A.indptr[i] = bad
            _assert_refused(A, x, pattern, threads)
        A.indptr[i] = held
        assert_same_bits(spkernels.matvec(A, x, threads=threads),
                         spkernels.matvec(fresh(), x, threads=1))


def _large(rng, fmt="csr"):
    return random_sparse(rng, 30000, 20000, 2e-4, fmt)


def _set(name, position, value):
    def change(A):
        getattr(A, name)[position] = value
        return A
    return change


# Large operands, past the vectorised check's threshold: each fault must get the operand
# checker's own message at every thread count, and write nothing.
BROKEN = {
    "index too large": (_set("indices", -1, 20000), r"Aind\[\d+\] = 20000"),
    "negative index": (_set("indices", 12345, -3), r"Aind\[12345\] = -3"),
    "decreasing start": (_set("indptr", 100, -1), r"Aptr\[100\] = -1"),
    "first start not 0": (_set("indptr", 0, 1), r"Aptr\[0\] = 1"),
    "last start past the entries": (_set("indptr", -1, 10**8), r"Aptr\[30000\] = 100000000"),
}


@pytest.mark.parametrize("name", list(BROKEN))
def test_large_operands_are_refused_as_the_checker_refuses_them(rng, name):
    change, pattern = BROKEN[name]
    A = change(_large(rng))
    x = rng.standard_normal(A.shape[1])
    out = np.full(A.shape[0], np.nan)
    messages = set()
    for threads in THREADS:
        with pytest.raises(spkernels.OperandError, match=pattern) as caught:
            spkernels.matvec(A, x, out=out, threads=threads)
        messages.add(str(caught.value))
        with pytest.raises(spkernels.OperandError, match=pattern):
            spkernels.Plan(A, threads=threads)
    assert len(messages) == 1, messages
    assert np.isnan(out).all()


def test_output_overlapping_an_input_is_refused_on_large_operands(rng):
    A = _large(rng)
    square = sp.csr_matrix((A.data, A.indices, A.indptr), shape=(30000, 20000))
    buffer = rng.standard_normal(40000)
    before = buffer.copy()
    for threads in THREADS:
        with pytest.raises(spkernels.OperandError, match="overlap"):
            spkernels.matvec_add(square, buffer[:20000], buffer[10000:40000], threads=threads)
        P = spkernels.Plan(square, threads=threads)
        with pytest.raises(spkernels.OperandError, match="overlap"):
            spkernels.matvec_add(P, buffer[:20000], buffer[10000:40000])
    assert_same_bits(buffer, before)


def test_a_plan_refuses_operands_it_was_not_made_for(rng):
    A = _large(rng)
    P = spkernels.Plan(A, threads=2, scheme="separate")
    out = np.full(A.shape[0], np.nan)
    wrong = {
        "x of another length": (lambda: spkernels.matvec(P, np.ones(19999), out=out),
                                ValueError, r"x has shape \(19999,\); expected \(20000,\)"),
        "x of another dtype": (lambda: spkernels.matvec(P, np.ones(20000, np.float32), out=out),
                               TypeError, r"x has dtype float32"),
        "another scheme": (lambda: spkernels.matvec(P, np.ones(20000), out=out, scheme="fused"),
                           ValueError, r"scheme='fused', but the plan was made for "
                                       r"scheme='separate'"),
        "another thread count": (lambda: spkernels.matvec(P, np.ones(20000), out=out, threads=3),
                                 ValueError, r"threads=3, but the plan was made for threads=2"),
        "a CSR plan where CSC is needed": (lambda: spkernels.matmat(P, np.ones((20000, 2),
                                                                           order="F")),
                                           TypeError, r"A must be a scipy.sparse CSC matrix or "
                                                      r"array, not a Plan of a CSR"),
    }
    for name, (call, error, pattern) in wrong.items():
        with pytest.raises(error, match=pattern):
            call()
    stored = A.nnz
    A.data = np.ones(stored - 1)  # values of another structure
    with pytest.raises(ValueError, match=rf"now has shape \(30000, 20000\) and {stored - 1} "
                                         r"values; the plan was made for shape \(30000, 20000\) "
                                         rf"and {stored} stored entries"):
        spkernels.matvec(P, np.ones(20000), out=out)
    assert np.isnan(out).all()


@pytest.mark.parametrize("fmt", ["csr", "csc"])
def test_a_planned_solve_checks_the_divisors_of_every_call(rng, fmt):
    T = lower_triangular(rng, fmt)
    b = rng.standard_normal(T.shape[0])
    for threads in (1, 2):
        P = spkernels.Plan(T, threads=threads)
        expected = spkernels.solve_triangular(T, b, threads=1)
        assert_same_bits(spkernels.solve_triangular(P, b), expected)
        saved = T.data.copy()
        T.data[T.indptr[1234]] = 0.0  # the divisor of vector 1234 (sorted: first in a CSC
        if fmt == "csr":               # column, last in a CSR row)
            T.data[T.indptr[1234]] = saved[T.indptr[1234]]
            T.data[T.indptr[1235] - 1] = 0.0
        out = np.full(T.shape[0], np.nan)
        with pytest.raises(spkernels.OperandError, match="1234") as caught:
            spkernels.solve_triangular(P, b, out=out)
        assert caught.value.code == "SPK_ERR_ZERO_DIVISOR"
        assert np.isnan(out).all()
        T.data[:] = saved


@pytest.mark.parametrize("threads,error", [(0, ValueError), (-2, ValueError),
                                           (1.0, TypeError), (True, TypeError),
                                           ("2", TypeError)])
def test_thread_counts_that_are_refused(threads, error):
    A = sp.identity(3, format="csr")
    with pytest.raises(error, match="threads"):
        spkernels.matvec(A, np.ones(3), threads=threads)
    with pytest.raises(error, match="threads"):
        spkernels.Plan(A, threads=threads)


def test_default_thread_count_is_openmps():
    code = ("import scipy.sparse as sp, spkernels\n"
            "P = spkernels.Plan(sp.identity(3, format='csr'))\n"
            "print(spkernels.default_threads(), P.threads)")
    for count in ("1", "3"):
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              env={**os.environ, "OMP_NUM_THREADS": count})
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == [count, count]
