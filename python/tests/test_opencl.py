"""spkernels.opencl against the CPU functions: the same bits, the same errors, nothing written
on a refusal or a device failure. Run on the first OpenCL device with double precision (PoCL
on the CPU in CI); skipped, saying why, where there is none."""

import ctypes

import numpy as np
import pytest
import scipy.sparse as sp

import spkernels
from conftest import (PRODUCT_MATRICES, SOLVE_MATRICES, assert_same_bits, load_matrix,
                      random_sparse, random_vector)

cl = pytest.importorskip("spkernels.opencl")


def _usable():
    try:
        return [d for d in cl.devices() if d.usable]
    except cl.OpenCLError as error:
        pytest.skip(f"no OpenCL back end: {error}", allow_module_level=True)


if not _usable():
    pytest.skip("no OpenCL device with double precision (install pocl-opencl-icd to run these "
                "tests on the CPU)", allow_module_level=True)

SCHEMES = ["separate", "fused"]
SPECIALS = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 5e-324, -2.5e-320, 1e308])


def special_values(rng, A):
    """A copy of A with some values replaced by signed zeros, infinities, NaN and subnormals."""
    A = A.copy()
    if A.nnz:
        picks = rng.random(A.nnz) < 0.15
        A.data[picks] = rng.choice(SPECIALS, picks.sum()).astype(A.dtype)
    return A


def special_vector(rng, n, complex_values=False):
    x = random_vector(rng, n, complex_values)
    picks = rng.random(n) < 0.1
    x[picks] = rng.choice(SPECIALS, picks.sum())
    return x


def both(function, A, *args, scheme, **kwargs):
    """The CPU function's result, the single OpenCL call's and the OpenCL call's on a Matrix."""
    cpu = getattr(spkernels, function)(A, *[np.copy(a) if isinstance(a, np.ndarray) else a
                                            for a in args], scheme=scheme, **kwargs)
    single = getattr(cl, function)(A, *[np.copy(a) if isinstance(a, np.ndarray) else a
                                        for a in args], scheme=scheme, **kwargs)
    kept = getattr(cl, function)(cl.Matrix(A, scheme=scheme),
                                 *[np.copy(a) if isinstance(a, np.ndarray) else a for a in args],
                                 **kwargs)
    return cpu, single, kept


def same_bits_any_nan(actual, expected):
    """Bit for bit, any NaN matching any NaN (which NaN's payload survives is not fixed)."""
    def canonical(a):
        a = np.array(a)
        parts = [a.real, a.imag] if np.iscomplexobj(a) else [a]
        for part in parts:
            part[np.isnan(part)] = np.nan
        return a
    for part in ("real", "imag") if np.iscomplexobj(expected) else ("real",):
        got, want = getattr(np.asarray(actual), part), getattr(np.asarray(expected), part)
        assert (np.isnan(got) == np.isnan(want)).all(), "NaN where the CPU has none, or none " \
            "where it has one"
    assert_same_bits(canonical(actual), canonical(expected))


def assert_all_same(results):
    cpu, single, kept = results
    same_bits_any_nan(single, cpu)
    same_bits_any_nan(kept, cpu)


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("fmt", ["csr", "csc"])
@pytest.mark.parametrize("kind", ["real", "complex", "unsorted", "duplicates"])
def test_products_match_the_cpu(rng, scheme, fmt, kind):
    complex_values = kind == "complex"
    A = random_sparse(rng, 37, 29, 0.15, fmt, complex_values=complex_values,
                      unsorted=kind == "unsorted", duplicates=kind == "duplicates")
    A = special_values(rng, A)
    x = special_vector(rng, 29, complex_values)
    assert_all_same(both("matvec", A, x, scheme=scheme))
    X = np.asfortranarray(rng.standard_normal((29, 3)))  # several columns, and complex x
    assert_all_same(both("matvec", A, X, scheme=scheme))
    assert_all_same(both("matvec", A, x + 0.5j, scheme=scheme))
    if not complex_values:
        y = special_vector(rng, 37)
        assert_all_same(both("matvec_add", A, x, y, alpha=-0.75, scheme=scheme))
    if fmt == "csc" and not complex_values:
        B = np.asfortranarray(special_vector(rng, 29 * 4).reshape(29, 4))
        assert_all_same(both("matmat", A, B, scheme=scheme))
        S = random_sparse(rng, 29, 29, 0.2, "csc")  # square: one call for every column
        assert_all_same(both("matmat", S, B, scheme=scheme))


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("complex_values", [False, True])
def test_symmetric_products_match_the_cpu(rng, scheme, complex_values):
    A = random_sparse(rng, 41, 41, 0.12, "csr", complex_values=complex_values,
                      duplicates=True)
    A = special_values(rng, A)  # entries below the diagonal are passed over
    x = special_vector(rng, 41, complex_values)
    assert_all_same(both("symmetric_matvec", A, x, scheme=scheme))


def triangle(rng, n, fmt, lower, unsorted=False):
    """A triangular matrix with a full diagonal, unsorted when asked (the divisor kept where
    the solve takes it), with empty off-diagonal rows and columns."""
    T = sp.random(n, n, density=0.1, random_state=rng, data_rvs=rng.standard_normal)
    T = (sp.tril(T, -1) if lower else sp.triu(T, 1)) + sp.diags(rng.uniform(0.5, 2.0, n))
    T = T.asformat(fmt)
    T.sort_indices()
    if unsorted:
        first = (fmt == "csc") == lower  # divisor first of its vector, else last (CSR lower: any)
        for v in range(n):
            lo, hi = T.indptr[v], T.indptr[v + 1]
            keep = lo if first else hi - 1
            others = [p for p in range(lo, hi) if p != keep]
            order = list(rng.permutation(others))
            order = [keep] + order if first else order + [keep]
            T.indices[lo:hi] = T.indices[order]
            T.data[lo:hi] = T.data[order]
        T.has_sorted_indices = False
    return T


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("fmt", ["csr", "csc"])
@pytest.mark.parametrize("lower", [True, False])
def test_solves_match_the_cpu(rng, scheme, fmt, lower):
    T = triangle(rng, 120, fmt, lower, unsorted=True)
    b = special_vector(rng, 120)
    assert_all_same(both("solve_triangular", T, b, lower=lower, scheme=scheme))
    B = rng.standard_normal((120, 3))
    assert_all_same(both("solve_triangular", T, B, lower=lower, scheme=scheme))
    # In place.
    cpu = spkernels.solve_triangular(T, b.copy(), lower=lower, scheme=scheme)
    inplace = b.copy()
    assert cl.solve_triangular(T, inplace, lower=lower, out=inplace, scheme=scheme) is inplace
    same_bits_any_nan(inplace, cpu)


def test_matrix_refresh(rng):
    A = random_sparse(rng, 50, 40, 0.1, "csc")
    M = cl.Matrix(A, scheme="separate")
    x = random_vector(rng, 40)
    assert_same_bits(cl.matvec(M, x), spkernels.matvec(A, x, scheme="separate"))
    A.data[:] = rng.standard_normal(A.nnz)
    stale = cl.matvec(M, x)  # the values copied at creation
    M.refresh()
    assert_same_bits(cl.matvec(M, x), spkernels.matvec(A, x, scheme="separate"))
    assert not np.array_equal(stale, cl.matvec(M, x))
    with pytest.raises(ValueError, match="values for a matrix of"):
        M.refresh(np.zeros(A.nnz + 1))
    with pytest.raises(ValueError, match="scheme='fused', but the matrix"):
        cl.matvec(M, x, scheme="fused")


def normalised(error):
    return type(error), getattr(error, "code", None), str(error).replace("spkernels.opencl.",
                                                                         "spkernels.")


def bad_calls(rng):
    """Calls the CPU functions refuse, each as (function, args, kwargs)."""
    A = random_sparse(rng, 6, 5, 0.5, "csr")
    C = A.tocsc()
    wrong_index = A.copy()
    wrong_index.indices = wrong_index.indices.copy()
    wrong_index.indices[-1] = 9
    T = triangle(rng, 6, "csr", True)
    zero = T.copy()
    zero.data[zero.indptr[1] - 1] = 0.0
    return [
        ("matvec", (wrong_index, np.ones(5)), {}),
        ("matvec", (A, np.ones(4)), {}),
        ("matvec", (A, np.ones(5, dtype=np.float32)), {}),
        ("matvec", (A, np.ones(5)), {"out": np.ones(6)[::1].reshape(6)[:5]}),
        ("matvec_add", (C, np.ones(5), np.ones(6)), {"alpha": "x"}),
        ("matmat", (A, np.ones((5, 2), order="F")), {}),
        ("matmat", (C, np.ones((5, 2), order="C")), {}),
        ("symmetric_matvec", (A, np.ones(5)), {}),
        ("solve_triangular", (T, np.ones(6)), {"lower": False}),
        ("solve_triangular", (zero, np.ones(6)), {}),
        ("solve_triangular", (T.tocsc(), np.ones(6)), {"scheme": "exact"}),
    ]


def test_errors_are_the_cpu_functions(rng):
    for function, args, kwargs in bad_calls(rng):
        outs = [a for a in list(args) + list(kwargs.values()) if isinstance(a, np.ndarray)]
        before = [a.copy() for a in outs]
        with pytest.raises(Exception) as cpu:
            getattr(spkernels, function)(*args, **kwargs)
        with pytest.raises(Exception) as single:
            getattr(cl, function)(*args, **kwargs)
        assert normalised(single.value) == normalised(cpu.value), function
        for a, b in zip(outs, before):
            assert_same_bits(a, b)
    # The same on a Matrix, where the matrix itself is accepted.
    A = random_sparse(rng, 6, 5, 0.5, "csr")
    M = cl.Matrix(A)
    for args in [(np.ones(4),), (np.ones(5), np.ones(7))]:
        with pytest.raises(Exception) as cpu:
            spkernels.matvec(A, *args)
        with pytest.raises(Exception) as kept:
            cl.matvec(M, *args)
        assert normalised(kept.value) == normalised(cpu.value)
    # An OperandError from the checker on a Matrix: y overlapping x.
    C = random_sparse(rng, 5, 5, 0.5, "csc")
    v = np.ones(5)
    with pytest.raises(spkernels.OperandError) as cpu:
        spkernels.matvec_add(C, v, v)
    with pytest.raises(spkernels.OperandError) as kept:
        cl.matvec_add(cl.Matrix(C), v, v)
    assert kept.value.code == cpu.value.code == "SPK_ERR_OVERLAP"


def test_device_failures_write_nothing(rng):
    """Each OpenCL call of a three-column product failing in turn: OpenCLError, and no column
    of ``out`` written."""
    lib = cl._library()
    lib.spk_cl_test_fail_after.argtypes = [ctypes.c_long]
    lib.spk_cl_test_fail_after.restype = None
    A = random_sparse(rng, 30, 20, 0.2, "csc")
    X = rng.standard_normal((20, 3))
    expected = spkernels.matvec(A, X)
    cl.matvec(A, X)  # the program built before the count starts
    failures = 0
    for at in range(1, 200):
        out = np.full((30, 3), -7.0)
        lib.spk_cl_test_fail_after(at)
        try:
            cl.matvec(A, X, out=out)
        except cl.OpenCLError as error:
            failures += 1
            assert error.code == "SPK_ERR_CL_DEVICE"
            assert "nothing was written" in str(error)
            assert (out == -7.0).all(), f"OpenCL call {at} failing: out written"
            continue
        finally:
            lib.spk_cl_test_fail_after(0)
        assert_same_bits(out, expected)
        break
    assert failures > 10


def test_devices_are_described():
    found = cl.devices()
    assert [d.index for d in found] == list(range(len(found)))
    assert any(d.usable and d.name for d in found)
    with pytest.raises(cl.OpenCLError, match="no device"):
        cl.matvec(sp.identity(2, format="csr"), np.ones(2), device=len(found))
    with pytest.raises(TypeError, match="device must be"):
        cl.matvec(sp.identity(2, format="csr"), np.ones(2), device="gpu")


@pytest.mark.parametrize("name", PRODUCT_MATRICES[:6] + SOLVE_MATRICES[:3])
def test_real_matrices(rng, name):
    A = load_matrix(name)
    is_complex = np.iscomplexobj(A.data)
    x = random_vector(rng, A.shape[1], is_complex)
    for scheme in SCHEMES:
        for M in (A, A.tocsc()):
            assert_all_same(both("matvec", M, x, scheme=scheme))
        if not is_complex and A.shape[0] == A.shape[1]:
            assert_all_same(both("symmetric_matvec", A, x, scheme=scheme))
            diagonal = A.diagonal()
            if (diagonal != 0).all():
                T = sp.tril(A, format="csr")
                T.sort_indices()
                assert_all_same(both("solve_triangular", T, x, lower=True, scheme=scheme))
                U = sp.triu(A, format="csc")
                U.sort_indices()
                assert_all_same(both("solve_triangular", U, x, lower=False, scheme=scheme))
