"""spkernels.linalg: scipy's signatures, answers close to scipy's (a different order of
operations: the bit-for-bit tests are the C ones, against the reference loops), the same bits
on every thread count and through a Plan, info codes, the callback, and every refusal."""

import inspect

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import spkernels
from spkernels import linalg
from conftest import assert_same_bits

SOLVERS = {"cg": linalg.cg, "bicgstab": linalg.bicgstab, "gmres": linalg.gmres}


def five_point(k, b=0.0, c=0.0, fmt="csr"):
    """The 5-point stencil on a k x k grid: the 2-D Laplacian, with b, c a convection term."""
    T = sp.diags([-1.0 - b, 0.0, -1.0 + b], [-1, 0, 1], shape=(k, k))
    S = sp.diags([-1.0 - c, 0.0, -1.0 + c], [-1, 0, 1], shape=(k, k))
    A = sp.kron(sp.identity(k), T) + sp.kron(S, sp.identity(k)) + 4.0 * sp.identity(k * k)
    A = A.asformat(fmt)
    A.sort_indices()
    return A


def rhs(n, seed=1):
    return np.random.default_rng(seed).uniform(-1, 1, n)


def test_signatures_are_scipys_with_threads_and_scheme():
    common = ["A", "b", "x0", "rtol", "atol", "maxiter", "M", "callback", "threads", "scheme"]
    for name, solver in SOLVERS.items():
        parameters = inspect.signature(solver).parameters
        want = common if name != "gmres" else \
            common[:5] + ["restart"] + common[5:8] + ["callback_type"] + common[8:]
        assert list(parameters) == want
        assert [p.name for p in parameters.values()
                if p.kind is inspect.Parameter.KEYWORD_ONLY] == want[3:]
        assert parameters["rtol"].default == 1e-5 and parameters["atol"].default == 0.0


def _scipy_M(A, M):
    """The preconditioner as scipy takes it: an operator that applies M^-1."""
    if M is None:
        return None
    if M == "jacobi":
        return sp.diags(1.0 / A.diagonal())
    L, U = M.L, M.U if M.U is not None else M.L.T

    def apply(r):
        t = sla.spsolve_triangular(sp.csr_matrix(L), r, lower=True)
        return sla.spsolve_triangular(sp.csr_matrix(U), t, lower=False)
    return sla.LinearOperator(A.shape, matvec=apply)


LAPLACE = five_point(10)
CONVECTION = five_point(10, 0.45, -0.2)


def gauss_seidel(A):
    """M = (D + E) (I + D^-1 F), E and F the strict triangles of A."""
    U = sp.csr_matrix(sp.identity(A.shape[0]) + sp.diags(1.0 / A.diagonal()) @ sp.triu(A, 1))
    U.sort_indices()  # the divisor first in each row
    return linalg.TriangularPreconditioner(sp.tril(A, format="csr"), U)


@pytest.mark.parametrize("name, A, M", [
    ("cg", LAPLACE, None),
    ("cg", LAPLACE.tocsc(), "jacobi"),
    ("cg", LAPLACE, linalg.TriangularPreconditioner(sp.tril(LAPLACE, format="csr"))),
    ("cg", LAPLACE, gauss_seidel(LAPLACE)),
    ("bicgstab", CONVECTION, None),
    ("bicgstab", CONVECTION.tocsc(), "jacobi"),
    ("bicgstab", CONVECTION, gauss_seidel(CONVECTION)),
    ("gmres", CONVECTION, None),
    ("gmres", CONVECTION.tocsc(), "jacobi"),
    ("gmres", CONVECTION, gauss_seidel(CONVECTION)),
])
def test_close_to_scipy(name, A, M):
    b = rhs(A.shape[0])
    x, info = SOLVERS[name](A, b, rtol=1e-10, M=M)
    want, scipy_info = getattr(sla, name)(A, b, tol=1e-10, atol=0.0, M=_scipy_M(A, M))
    assert info == 0 and scipy_info == 0
    assert np.linalg.norm(b - A @ x) <= 1e-9 * np.linalg.norm(b)
    np.testing.assert_allclose(x, want, rtol=0, atol=1e-8 * np.abs(want).max())


def test_same_bits_on_every_thread_count_and_through_a_plan():
    # Large enough for the products and every vector update to split over threads.
    A = five_point(128)
    b = rhs(A.shape[0])
    for name in ("cg", "gmres"):
        for scheme in ("separate", "fused"):
            x1, info1 = SOLVERS[name](A, b, rtol=1e-6, maxiter=40, threads=1, scheme=scheme)
            for threads in (2, 3):
                x, info = SOLVERS[name](A, b, rtol=1e-6, maxiter=40, threads=threads,
                                        scheme=scheme)
                assert_same_bits(x, x1)
                assert info == info1
            plan = spkernels.Plan(A, threads=2, scheme=scheme)
            x, info = SOLVERS[name](plan, b, rtol=1e-6, maxiter=40)
            assert_same_bits(x, x1)
            assert info == info1
        assert not np.array_equal(x1, SOLVERS[name](A, b, rtol=1e-6, maxiter=40,
                                                    scheme="separate")[0])


def test_info_counts_iterations_and_breakdowns():
    b = rhs(LAPLACE.shape[0])
    assert linalg.cg(LAPLACE, b, rtol=1e-12, maxiter=3)[1] == 3
    assert linalg.gmres(CONVECTION, b, rtol=1e-12, restart=2, maxiter=2)[1] == 2
    indefinite = sp.csr_matrix(np.diag([1.0, -1.0]))
    x, info = linalg.cg(indefinite, np.ones(2))
    assert info == -12 and (x == 0).all()  # p . A p = 0 at once
    assert linalg.bicgstab(sp.csr_matrix([[0.0, 1.0], [1.0, 0.0]]), np.array([1.0, 0.0]))[1] \
        == -12
    assert linalg.gmres(sp.csr_matrix((2, 2)), np.array([1.0, 0.0]))[1] == -13
    assert linalg.cg(LAPLACE, np.full(LAPLACE.shape[0], np.nan))[1] == -14
    x, info = linalg.cg(LAPLACE, np.zeros(LAPLACE.shape[0]))
    assert info == 0 and not x.any()


def test_x0_and_column_vectors():
    b = rhs(LAPLACE.shape[0])
    x, info = linalg.cg(LAPLACE, b, x0=b.copy())
    y, _ = linalg.cg(LAPLACE, b.reshape(-1, 1), x0=b.reshape(-1, 1).copy())
    assert info == 0 and x.shape == (LAPLACE.shape[0],)
    assert_same_bits(x, y)


def test_callback_sees_each_iterate_and_its_exception_stops_the_solve():
    b = rhs(CONVECTION.shape[0])
    seen = []
    x, info = linalg.bicgstab(CONVECTION, b, callback=lambda xk: seen.append(xk))
    assert info == 0 and len(seen) > 2
    assert_same_bits(seen[-1], x)
    assert_same_bits(seen[1], linalg.bicgstab(CONVECTION, b, maxiter=2)[0])

    norms = []
    linalg.gmres(CONVECTION, b, restart=4, maxiter=2, rtol=1e-14, callback=norms.append,
                 callback_type="pr_norm")
    assert len(norms) == 8 and all(isinstance(v, float) for v in norms)
    cycles = []
    linalg.gmres(CONVECTION, b, restart=4, maxiter=2, rtol=1e-14, callback=cycles.append)
    assert len(cycles) == 2 and cycles[0].shape == b.shape

    class Stop(Exception):
        pass

    def stop(xk):
        raise Stop()
    with pytest.raises(Stop):
        linalg.cg(LAPLACE, b, callback=stop)


def _not_triangular():
    return linalg.TriangularPreconditioner(LAPLACE)


def _zero_divisor():
    L = sp.tril(LAPLACE, format="csr")
    L.data[L.indptr[5 + 1] - 1] = 0.0  # row 5's diagonal, last in its sorted row
    return linalg.TriangularPreconditioner(L)


def _diagonal_first():
    # Row 5 stores its diagonal first: the lower solve by rows finds it, but the upper solve
    # by columns of the transpose takes each column's last entry as its divisor.
    L = sp.tril(LAPLACE, format="csr")
    row = slice(L.indptr[5], L.indptr[6])
    L.indices[row] = L.indices[row][::-1].copy()
    L.data[row] = L.data[row][::-1].copy()
    return linalg.TriangularPreconditioner(L)


@pytest.mark.parametrize("call, error, says", [
    (lambda b: linalg.cg(sp.csr_matrix(np.ones((2, 3))), b[:2]), ValueError,
     "A must be square, not 2 x 3"),
    (lambda b: linalg.cg(LAPLACE.astype(np.complex128), b), TypeError, "expected float64"),
    (lambda b: linalg.cg(LAPLACE.tocoo(), b), TypeError, "CSR or CSC"),
    (lambda b: linalg.cg(LAPLACE, b[:-1]), ValueError, "b has shape (99,); expected (100,)"),
    (lambda b: linalg.cg(LAPLACE, b.astype(np.float32)), TypeError, "b has dtype float32"),
    (lambda b: linalg.bicgstab(LAPLACE, b, x0=np.zeros((100, 2))), ValueError, "x0 has shape"),
    (lambda b: linalg.cg(LAPLACE, list(b)), TypeError, "b must be a numpy array"),
    (lambda b: linalg.cg(LAPLACE - sp.diags(LAPLACE.diagonal()), b, M="jacobi"),
     spkernels.OperandError, "A's diagonal is zero in row 0 (no entry stored)"),
    (lambda b: linalg.cg(LAPLACE, b, M=_not_triangular()), spkernels.OperandError,
     "L (held by rows, kernel CSR_VecTriangSlvLD_CAB_double)"),
    (lambda b: linalg.gmres(LAPLACE, b, M=_zero_divisor()), spkernels.OperandError,
     "L (held by rows, kernel CSR_VecTriangSlvLD_CAB_double)"),
    (lambda b: linalg.bicgstab(LAPLACE, b, M=_diagonal_first()), spkernels.OperandError,
     "(U is the transpose of L: L's rows as columns)"),
    (lambda b: linalg.cg(LAPLACE, b, M="ilu"), TypeError, "M must be None, \"jacobi\""),
    (lambda b: linalg.cg(LAPLACE, b, maxiter=0), ValueError, "maxiter = 0"),
    (lambda b: linalg.gmres(LAPLACE, b, restart=0), ValueError, "restart = 0"),
    (lambda b: linalg.cg(LAPLACE, b, rtol=-1.0), ValueError, "rtol = -1.0"),
    (lambda b: linalg.gmres(LAPLACE, b, callback_type="legacy"), ValueError, "callback_type"),
    (lambda b: linalg.cg(spkernels.Plan(LAPLACE, threads=1), b, scheme="separate"), ValueError,
     "the plan was made for scheme='fused'"),
    (lambda b: linalg.cg(LAPLACE, b, threads=0), ValueError, "threads = 0"),
])
def test_refusals(call, error, says):
    with pytest.raises(error) as raised:
        call(rhs(LAPLACE.shape[0]))
    assert says in str(raised.value)


def test_operand_errors_carry_the_checkers_code():
    with pytest.raises(spkernels.OperandError) as raised:
        linalg.cg(LAPLACE, rhs(100), M=_not_triangular())
    assert raised.value.code == "SPK_ERR_STRUCTURE"
    with pytest.raises(spkernels.OperandError) as raised:
        linalg.cg(LAPLACE, rhs(100), M=_zero_divisor())
    assert raised.value.code == "SPK_ERR_ZERO_DIVISOR"
