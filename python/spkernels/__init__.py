"""spkernels: bit-reproducible sparse kernels on scipy.sparse matrices.

Every function takes scipy.sparse CSR or CSC matrices or arrays (``csr_matrix``, ``csc_matrix``,
``csr_array``, ``csc_array``) and numpy arrays, picks the kernel that fits the matrix's format,
checks every operand with the operand checker and only then runs the kernel. ``scheme`` chooses
the rounding: "fused" (each multiply-add pair rounded once) or "separate" (every operation
rounded on its own). Results are reproducible to the last bit for a given scheme.

Functions (``help(spkernels.<name>)`` gives each one's full contract):
  matvec(A, x, out=None)               A @ x; x a vector or a matrix (column by column)
  matvec_add(A, x, y, alpha=1.0)       y += alpha * (A @ x) in place
  symmetric_matvec(U, x, out=None)     the symmetric matrix held by its upper triangle, times x
  matmat(A, B, out=None)               CSC A times a Fortran-ordered B, in one kernel call
  solve_triangular(T, b, lower=True, out=None)   T @ out = b; b a vector or a matrix
  version()                            the version tag of the library behind a scheme
  Plan(A, threads=None, scheme="fused", compressed=True)
                                        A's structure checked once, for many calls
  default_threads()                    the thread count of threads=None
  dot(x, y, threads=None)              the exact dot product, rounded once (docs/dot.md)
  norm(x, threads=None)                the norm from the exact sum of squares
  linalg.cg, linalg.bicgstab, linalg.gmres   Krylov solvers, the same iterates on any threads

Threads: every function takes ``threads`` (default None: what OpenMP would use, see
``default_threads``). ``threads=1`` runs the kernel library on the calling thread; more run the
parallel layer (libspkernels_parallel), whose every result has the bits of the one-thread call.
Each function also takes a ``Plan`` in place of its matrix: the structure is then copied and
checked once, and a call checks only dtypes, lengths, layouts and overlap.

What is accepted:
  * matrix values float64 (or complex128 where the function is complex); indices and start
    positions int32, or int64 whose values fit in 32 bits (converted; other values refused);
  * dense inputs and outputs: numpy arrays of exactly the dtype the call needs; vectors
    contiguous, matrices C- or Fortran-ordered (``matmat``: Fortran-ordered). Nothing of the
    caller's is converted: another dtype raises TypeError, a strided array ValueError. The
    kernels take one contiguous column at a time, so a C-ordered matrix's columns are copied
    before the call and the results copied into ``out`` after it; complex data, which the
    kernels take as separate real and imaginary arrays, is split into new arrays and the
    result joined back into ``out``; a real operand meeting a complex one gets zero imaginary
    parts.
  * ``out``: written only when every check has passed; never replaced by a copy.
A broken operand raises ``OperandError`` (a ValueError) with the checker's message and code,
at every thread count. The check costs little beside the kernel: on large products it is
vectorised, and anything it cannot vouch for goes to the operand checker itself.

The libraries are found in the package's own ``_lib`` folder (``pip install``), next to the
build tree (``<build>/python``), or under the prefix (``cmake --install``); the environment
variable ``SPKERNELS_LIB_DIR`` names another folder that holds them all.
"""

import collections
import numbers
from typing import Optional, Union

import numpy as np
import scipy.sparse

from ._native import CHECK_ZERO_DIVISOR, ERR_STRUCTURE, SCHEMES, Call, OperandError
from . import _native, _plans, linalg

__all__ = ["matvec", "matvec_add", "symmetric_matvec", "matmat", "solve_triangular", "version",
           "Plan", "PlanPath", "default_threads", "OperandError"]

# Exact dot products and norms (libspkernels_krylov).
from ._dot import dot, norm  # noqa: E402
__all__ += ["dot", "norm"]

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1
_FLOAT = np.dtype(np.float64)
_COMPLEX = np.dtype(np.complex128)

#: What the functions take as a sparse operand (each function says which formats it needs).
SparseMatrix = Union[scipy.sparse.csr_matrix, scipy.sparse.csc_matrix, scipy.sparse.csr_array,
                     scipy.sparse.csc_array]


def _scheme(scheme, where):
    if scheme not in SCHEMES:
        raise ValueError(f"{where}: scheme must be \"fused\" or \"separate\", not {scheme!r}")
    return scheme


def _thread_count(threads, where):
    if threads is None:
        return _native.default_threads()
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"{where}: threads must be an int, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"{where}: threads = {threads}; it must be at least 1 (None: what "
                         "OpenMP would use)")
    return int(threads)


def default_threads() -> int:
    """The thread count a call uses when given ``threads=None``: what OpenMP would use for a
    parallel region started now (``OMP_NUM_THREADS``, or else the number of processors)."""
    return _native.default_threads()


def _options(A, scheme, threads, where):
    """The scheme and thread count of a call: given, or by default "fused" and what OpenMP would
    use; a Plan's own, which a call may repeat but not change."""
    if isinstance(A, Plan):
        if scheme is not None and scheme != A.scheme:
            raise ValueError(f"{where}: scheme={scheme!r}, but the plan was made for "
                             f"scheme={A.scheme!r}")
        if threads is not None and threads != A.threads:
            raise ValueError(f"{where}: threads={threads!r}, but the plan was made for "
                             f"threads={A.threads}")
        return A.scheme, A.threads
    return _scheme("fused" if scheme is None else scheme, where), _thread_count(threads, where)


def _runner(A, S, scheme, threads, row_products=False):
    """How the calls on ``S`` are checked and run. One thread: the kernel library, with the
    vectorised check, except the CSR matrix's vector products. More, and those: the parallel
    layer, through a plan over a checked copy of the structure (the Plan's own, or for a matrix
    one kept while its index arrays are unchanged); ``S`` then refers to that copy.
    ``row_products``: the calls are the vector products, which for a CSR matrix need only a
    copy of its start positions (and whose plan checks the indices as its executor reads them)."""
    if isinstance(A, Plan):
        return _plans.Planned(A._structure)
    rows_only = row_products and S.format == "csr" and S.indices is A.indices
    if threads == 1 and not rows_only:
        return _plans.Sequential(scheme)
    key = (S.format, S.rows, S.cols) + tuple(
        (a.ctypes.data, a.dtype.str, a.size) for a in (A.indices, A.indptr))
    follows = rows_only and S.indptr is A.indptr
    structure = _plans.cached_structure(key, S.indices, S.indptr, threads, scheme, rows_only,
                                        follows)
    S.indices, S.indptr = structure.indices, structure.indptr
    return _plans.Planned(structure)


def _dimension(value, what, where):
    if value > _INT32_MAX:
        raise ValueError(f"{where}: {what} = {value} does not fit in a 32-bit index")
    return int(value)


def _index_array(array, what, where):
    if not isinstance(array, np.ndarray) or array.ndim != 1:
        raise TypeError(f"{where}: {what} must be a one-dimensional numpy array")
    if not array.flags.c_contiguous:
        raise ValueError(f"{where}: {what} is not contiguous")
    if array.dtype == np.int32:
        return array
    if array.dtype != np.int64:
        raise TypeError(f"{where}: {what} has dtype {array.dtype}; indices must be int32 or int64")
    outside = np.flatnonzero((array < _INT32_MIN) | (array > _INT32_MAX))
    if outside.size:
        p = int(outside[0])
        raise ValueError(f"{where}: {what}[{p}] = {int(array[p])} does not fit in 32 bits "
                         "(int64 indices are accepted only where every value does)")
    return array.astype(np.int32)


class _Sparse:
    """The arrays of a CSR or CSC matrix as the kernels take them; for a Plan, its checked
    copies of the index arrays and the planned matrix's values at the time of the call."""

    def __init__(self, A, name, where, formats=("csr", "csc"), complex_ok=True):
        plan = A if isinstance(A, Plan) else None
        if plan is not None:
            A = plan.matrix
        if not scipy.sparse.issparse(A) or A.format not in formats:
            kinds = " or ".join(f.upper() for f in formats)
            got = f"{A.format.upper()} " if scipy.sparse.issparse(A) else ""
            if plan is not None:
                got = "a Plan of a " + got
            raise TypeError(f"{where}: {name} must be a scipy.sparse {kinds} matrix or array, "
                            f"not {got}{type(A).__name__} (or a spkernels.Plan of one)")
        self.format = A.format
        self.rows = _dimension(A.shape[0], f"{name}.shape[0]", where)
        self.cols = _dimension(A.shape[1], f"{name}.shape[1]", where)
        data = A.data
        if not isinstance(data, np.ndarray) or data.ndim != 1:
            raise TypeError(f"{where}: {name}.data must be a one-dimensional numpy array")
        allowed = (_FLOAT, _COMPLEX) if complex_ok else (_FLOAT,)
        if data.dtype not in allowed:
            names = " or ".join(str(d) for d in allowed)
            raise TypeError(f"{where}: {name}.data has dtype {data.dtype}; expected {names}")
        if not data.flags.c_contiguous:
            raise ValueError(f"{where}: {name}.data is not contiguous")
        self.is_complex = data.dtype == _COMPLEX
        self.data = data
        self.legend = f"Aval, Aind, Aptr are {name}.data, {name}.indices, {name}.indptr"
        if plan is not None:
            structure = plan._structure
            if A.shape != plan.shape or data.shape[0] != structure.indices.shape[0]:
                raise ValueError(
                    f"{where}: the planned matrix now has shape {A.shape} and {data.shape[0]} "
                    f"values; the plan was made for shape {plan.shape} and "
                    f"{structure.indices.shape[0]} stored entries")
            self.indices, self.indptr = structure.indices, structure.indptr
            self.legend += " as planned"
            return
        self.indices = _index_array(A.indices, f"{name}.indices", where)
        self.indptr = _index_array(A.indptr, f"{name}.indptr", where)
        # The checker takes a longer Aptr (it reads only what it needs); a scipy matrix's
        # indptr has exactly one start per row (CSR) or column (CSC) and one past the last.
        count, word = (self.rows, "row") if self.format == "csr" else (self.cols, "column")
        if self.indptr.shape[0] != count + 1:
            raise OperandError(
                f"{where}: {name}.indptr has {self.indptr.shape[0]} elements, not {count} + 1 = "
                f"{count + 1}: it must hold the start of every {word} of the "
                f"{self.rows} x {self.cols} {self.format.upper()} matrix and one past the last",
                _native.ERROR_NAMES[_native.ERR_APTR])

    def real(self):
        return np.ascontiguousarray(self.data.real) if self.is_complex else self.data

    def imag(self):
        if self.is_complex:
            return np.ascontiguousarray(self.data.imag)
        return np.zeros(self.data.shape[0])


#: One kernel's way through a Plan: see Plan.paths.
PlanPath = collections.namedtuple("PlanPath", "kernel dims path reason gain layout")


class Plan:
    """One sparse matrix's structure, checked once and kept, for many calls.

    ``Plan(A, threads=None, scheme="fused", compressed=True)`` takes a CSR or CSC matrix or
    array (as the functions do), copies its index arrays (``A.indices``, ``A.indptr``; int64
    ones narrowed to int32 once), runs the operand checker on the copy and makes the parallel
    layer's plan for the product (on one thread, where the plan's executor does better than the
    kernel library). Pass the plan where a function takes the matrix:
    ``matvec(P, x)``, ``matvec_add(P, x, y)``, ``symmetric_matvec(P, x)``, ``matmat(P, B)``,
    ``solve_triangular(P, b, lower=...)``; each other kernel a plan is asked for is checked and
    planned at its first call and kept.

    Every call reads the values of ``P.matrix`` (``A.data``) as they are at the time of the call,
    and the structure as it was when the plan was made: a later change to ``A.indices`` or
    ``A.indptr`` reaches no kernel through the plan (make a new plan for a new structure). Per
    call only dtypes, lengths and layouts are checked, and that no output shares memory with an
    input (a solve also looks at its divisors' values); a call whose values array no longer has
    one value per stored entry raises ValueError.

    ``compressed``: the products' plans hold the copied structure compressed (the parallel
    layer's SPK_PLAN_COMPRESS: indices as short distances, repeated rows as a count, on a
    stencil a third fewer bytes per call) where that pays, a large operand streamed from memory;
    the values stay ``A.data``'s, and the bits are the same. ``compressed=False`` keeps the plain
    layout. ``paths()`` says which layout each plan took, and why.

    ``threads`` (default: what OpenMP would use, fixed when the plan is made) and ``scheme`` are
    the plan's: a call may repeat them but not change them. Results have the bits of the
    one-thread call, whatever the thread count. A plan may be used by several Python threads at
    once, each with its own outputs.

    Raises TypeError or ValueError for a matrix the functions would refuse, OperandError when
    the operand checker refuses its structure.
    """

    matrix: "SparseMatrix"
    shape: tuple
    format: str
    threads: int
    scheme: str

    def __init__(self, A: "SparseMatrix", *, threads: Optional[int] = None,
                 scheme: str = "fused", compressed: bool = True) -> None:
        where = "spkernels.Plan"
        self.scheme = _scheme(scheme, where)
        self.threads = _thread_count(threads, where)
        if not isinstance(compressed, (bool, np.bool_)):
            raise TypeError(f"{where}: compressed must be True or False, "
                            f"not {type(compressed).__name__}")
        self.compressed = bool(compressed)
        S = _Sparse(A, "A", where)
        self.matrix = A
        self.shape = (S.rows, S.cols)
        self.format = S.format
        self._structure = _plans.Structure(S.indices, S.indptr, self.threads, self.scheme,
                                           (S.rows, S.cols), compressed=self.compressed)
        # Checked (and planned) as the real product of its format, which every other use of
        # the structure needs as well: every stored index within the matrix.
        dims = (S.cols, S.rows) if S.format == "csr" else (S.rows, S.cols)
        call = Call(_product_kernel(S.format), *dims, np.zeros(S.data.shape[0]),
                    self._structure.indices, self._structure.indptr, np.zeros(S.cols),
                    np.zeros(S.rows), legend=S.legend)
        self._structure.prepare(call, 0)

    def paths(self) -> list:
        """How each kernel the plan has run (or was made for) is carried out, and why.

        One ``PlanPath(kernel, dims, path, reason, gain, layout)`` per kernel and dimensions,
        in the order of their first call (the product of the matrix's format first): ``path``
        is ``"parallel"`` (split over the plan's threads) or ``"sequential"``, ``reason`` the
        parallel layer's one line on why, ``gain`` the speed-up over one thread that the split
        allows at best (its work over the busiest thread's share, or over the span of a solve's
        schedule; 1.0 on the sequential path), and ``layout`` the structure the calls read, and
        why: ``"compressed: index bytes 4.80 -> 0.01 per entry ..."`` or ``"plain: ..."``. A
        call whose output shares memory with an input runs sequentially whatever its path says,
        on the plain layout.
        """
        return [PlanPath(name, dims, "parallel" if parallel else "sequential", reason, gain,
                         layout)
                for name, dims, parallel, reason, gain, layout in self._structure.paths()]

    def __repr__(self) -> str:
        return (f"<spkernels.Plan of a {self.shape[0]}x{self.shape[1]} {self.format.upper()} "
                f"matrix, {self._structure.indices.shape[0]} stored entries, "
                f"threads={self.threads}, scheme={self.scheme!r}, "
                f"compressed={self.compressed}>")


#: What the functions take as their sparse operand: a matrix, or a Plan of one.
SparseOperand = Union[SparseMatrix, Plan]


def _dense(x, name, shape, where, dtypes, fortran=False, expected=None):
    if not isinstance(x, np.ndarray):
        raise TypeError(f"{where}: {name} must be a numpy array, not {type(x).__name__}")
    if x.dtype not in dtypes:
        names = " or ".join(str(d) for d in dtypes)
        raise TypeError(f"{where}: {name} has dtype {x.dtype}; expected {names}")
    if x.shape != shape:
        raise ValueError(f"{where}: {name} has shape {x.shape}; expected {expected or shape}")
    if not (x.flags.f_contiguous if fortran else x.flags.c_contiguous):
        order = "Fortran-ordered (column-major)" if fortran else "contiguous"
        raise ValueError(f"{where}: {name} is not {order}; pass a {order} array "
                         f"(e.g. numpy.{'asfortranarray' if fortran else 'ascontiguousarray'})")
    return x


def _dense_columns(x, name, rows, where, dtypes):
    """A vector of ``rows`` elements, contiguous, or a ``rows`` x k matrix in either layout
    (C- or Fortran-ordered): the right-hand side of a product or a solve."""
    expected = f"({rows},) for a vector or ({rows}, k) for a matrix"
    if isinstance(x, np.ndarray) and x.ndim == 2:
        _dense(x, name, (rows, x.shape[1]), where, dtypes, fortran=x.flags.f_contiguous,
               expected=expected)
        _dimension(x.shape[1], f"{name}.shape[1]", where)
        return x
    return _dense(x, name, (rows,), where, dtypes, expected=expected)


def _output(out, name, shape, dtype, where, fortran=False, either_order=False):
    if out is None:
        # Every kernel writes each element of a new result (C = ... clears or overwrites it),
        # so it is not zeroed first: that would be one more pass over it.
        return np.empty(shape, dtype=dtype, order="F" if fortran else "C")
    if either_order and isinstance(out, np.ndarray):
        fortran = out.flags.f_contiguous and not out.flags.c_contiguous
    _dense(out, name, shape, where, (dtype,), fortran)
    if not out.flags.writeable:
        raise ValueError(f"{where}: {name} is read-only")
    return out


def _output_like(out, x, rows, dtype, where):
    """``out`` for the columns of ``x``: a vector of ``rows`` elements for a vector, a ``rows``
    x k matrix for a matrix (new ones in the layout of ``x``), sharing no memory with ``x``
    unless it is ``x`` itself (which only a solve may take)."""
    if x.ndim == 1:
        return _output(out, "out", (rows,), dtype, where)
    fortran = x.flags.f_contiguous and not x.flags.c_contiguous
    return _output(out, "out", (rows, x.shape[1]), dtype, where, fortran=fortran,
                   either_order=True)


def _refuse_shared(out, x, name, where):
    """Column-by-column calls see one column at a time, so the checker cannot see an overlap
    between one column of ``out`` and another of ``x``: any shared memory is refused."""
    if x.ndim == 2 and out is not x and np.shares_memory(x, out):
        raise ValueError(f"{where}: out shares memory with {name}")


class _Columns:
    """The column-by-column calls behind one public call: the dense operand and the result as
    pairs of one-dimensional contiguous arrays the kernels can take, and what is copied into
    the caller's ``out`` once every call has run. A vector is its own single column."""

    def __init__(self, x, out, name):
        self.pairs = []
        self._finish = []
        # With no columns nothing is computed, but the matrix is checked all the same, on a
        # stand-in column: a broken operand is refused whatever the width of x.
        self.check_only = x.ndim == 2 and x.shape[1] == 0
        if x.ndim == 1:
            self.pairs.append((x, out, name, "out"))
            return
        if self.check_only:
            self.pairs.append((np.zeros(x.shape[0], x.dtype), np.zeros(out.shape[0], out.dtype),
                               f"{name} (no columns)", "out (no columns)"))
            return
        for j in range(x.shape[1]):
            column = x[:, j]
            target = out[:, j]
            if not column.flags.c_contiguous:
                column = np.ascontiguousarray(column)
            if target.flags.c_contiguous:
                result = target
            else:
                result = np.array(target)  # the kernel may read what it updates
                self._finish.append((target, result))
            self.pairs.append((column, result, f"{name}[:, {j}]", f"out[:, {j}]"))

    def finish(self):
        for target, result in self._finish:
            target[...] = result


def _split(x):
    if x.dtype == _COMPLEX:
        return np.ascontiguousarray(x.real), np.ascontiguousarray(x.imag)
    return x, np.zeros(x.shape[0])


# How the kernels' table names each way an operand is stored: "symmetric" is the diagonal and
# upper triangle of a symmetric matrix, by rows.
_STORAGE = {"csr": _native.STORAGE_ROWS, "csc": _native.STORAGE_COLUMNS,
            "symmetric": _native.STORAGE_SYMMETRIC}


def _product_kernel(storage, flags=0):
    """The product C = A B (or, with flags, its complex, scaled or matrix kind) for an operand
    stored as ``storage`` ("csr", "csc" or "symmetric")."""
    return _native.kernel(_native.FAMILY_PRODUCT, _STORAGE[storage], flags=flags)


def _product(where, storage, dims, S, x, out, make_runner, new_out=False, execute=None):
    """``out = A @ x`` column by column, through the real or the complex product on operands
    stored as ``storage``, from the checks of ``x`` and ``out`` (None: a new array) on.
    ``make_runner()`` gives the runner once they have passed. ``new_out``: ``out`` is made for
    this call (the complex kernels always write new arrays). ``execute`` runs the calls
    (``_native.execute``, or the OpenCL back end's)."""
    _dense_columns(x, "x", S.cols, where, (_FLOAT, _COMPLEX))
    is_complex = S.is_complex or x.dtype == _COMPLEX
    out = _output_like(out, x, S.rows, _COMPLEX if is_complex else _FLOAT, where)
    runner = make_runner()
    real_kernel = _product_kernel(storage)
    complex_kernel = _product_kernel(storage, _native.KERNEL_COMPLEX)
    _refuse_shared(out, x, "x", where)
    columns = _Columns(x, out, "x")
    calls, joins = [], []
    for column, result, x_name, out_name in columns.pairs:
        if out.dtype == _COMPLEX:
            B, BIm = _split(column)
            C, CIm = np.empty(result.shape[0]), np.empty(result.shape[0])
            calls.append(Call(complex_kernel, *dims, S.real(), S.imag(), S.indices, S.indptr,
                              B, BIm, C, CIm, legend=S.legend + f"; B, BIm are {x_name} split; "
                              "C, CIm the result", new_outputs=True))
            joins.append((result, C, CIm))
        else:
            calls.append(Call(real_kernel, *dims, S.data, S.indices, S.indptr, column, result,
                              legend=S.legend + f"; B is {x_name}; C is {out_name}",
                              new_outputs=new_out))
    (execute or _native.execute)(calls, runner, run=not columns.check_only)
    for result, C, CIm in joins:
        result.real[...] = C
        result.imag[...] = CIm
    columns.finish()
    return out


def matvec(A: "SparseOperand", x: np.ndarray, out: Optional[np.ndarray] = None,
           scheme: Optional[str] = None, threads: Optional[int] = None) -> np.ndarray:
    """``A @ x`` for a CSR or CSC ``A``, real or complex; returns ``out``.

    ``x`` is a vector of ``A.shape[1]`` elements (contiguous) or an ``A.shape[1]`` x k matrix,
    C- or Fortran-ordered, multiplied column by column: column j of the result has the bits of
    ``matvec(A, x[:, j])``. ``out`` (new when None) is a vector of ``A.shape[0]`` elements, or
    an ``A.shape[0]`` x k matrix in either layout (a new one takes the layout of ``x``), of
    dtype float64 for a real product and complex128 when ``A`` or ``x`` is complex. It must
    share no memory with ``x``.

    ``A`` is a ``csr_matrix``, ``csc_matrix``, ``csr_array`` or ``csc_array`` with float64 or
    complex128 values and int32 indices (int64 ones are taken where every value fits in 32
    bits). Dense arrays must have exactly the dtype the call needs: nothing is converted.
    ``scheme`` chooses the rounding: "fused" (the default; each product is rounded once
    together with the addition that takes it; ``spkernels_powerpc.so``) or "separate" (every
    operation rounded on its own; ``spkernels_separate.so``). The result is fixed to the last
    bit for each scheme. Every operand is checked by the operand checker before a kernel runs.

    Kernels: ``CSR_VecMult_CAB_double`` and ``CSC_VecMult_CAB_double``, or their complex
    versions (``CSR_CmplxVecMult_CAB_double``, ``CSC_CmplxVecMult_CAB_double``), which take
    the real and imaginary parts as separate arrays; a real operand meeting a complex one gets
    zero imaginary parts. Each element is the sum of its terms in storage order, unsorted and
    duplicate indices taken as stored. With ``scheme="separate"`` the result equals scipy's
    ``A @ x`` bit for bit on x86-64.

    ``A`` may be a ``Plan`` of such a matrix. ``threads``: 1 runs the kernel on the calling
    thread, more the parallel layer, None what OpenMP would use; every thread count gives the
    same bits. ``scheme``: "fused" or "separate" (None: "fused", or a plan's own).

    Raises TypeError for an operand of the wrong type or dtype, ValueError for a wrong shape,
    layout or a read-only ``out``, and OperandError (a ValueError) when the operand checker
    refuses the matrix; on any error nothing has been written.
    """
    where = "spkernels.matvec"
    scheme, threads = _options(A, scheme, threads, where)
    S = _Sparse(A, "A", where)
    # CSR kernels: n is the number of rows, m the index extent (columns); CSC the other way.
    dims = (S.cols, S.rows) if S.format == "csr" else (S.rows, S.cols)
    return _product(where, S.format, dims, S, x, out,
                    lambda: _runner(A, S, scheme, threads, row_products=True), out is None)


def matvec_add(A: "SparseOperand", x: np.ndarray, y: np.ndarray, alpha: float = 1.0,
               scheme: Optional[str] = None, threads: Optional[int] = None) -> np.ndarray:
    """``y += alpha * (A @ x)`` in place, for a real CSR or CSC ``A``; returns ``y``.

    ``x`` (``A.shape[1]`` elements) and ``y`` (``A.shape[0]``) are contiguous float64 vectors;
    ``alpha`` is a real number. The scale is applied to every term before it enters a sum:
    each term is ``(alpha * x[j]) * a``, never ``alpha`` times a finished sum, and the terms
    are added to ``y[i]`` in storage order. ``A`` (real only, or a ``Plan`` of it), ``scheme``,
    ``threads`` and the checks are as for ``matvec``.

    Kernels: ``CSR_VecMult_CaABC_double``, ``CSC_VecMult_CaABC_double``. Raises TypeError,
    ValueError or OperandError as ``matvec`` does (``y`` sharing memory with ``x`` is an
    OperandError); on any error ``y`` is unchanged.
    """
    where = "spkernels.matvec_add"
    scheme, threads = _options(A, scheme, threads, where)
    if isinstance(alpha, bool) or not isinstance(alpha, numbers.Real):
        raise TypeError(f"{where}: alpha must be a real number, not {type(alpha).__name__}")
    S = _Sparse(A, "A", where, complex_ok=False)
    _dense(x, "x", (S.cols,), where, (_FLOAT,))
    _dense(y, "y", (S.rows,), where, (_FLOAT,))
    if not y.flags.writeable:
        raise ValueError(f"{where}: y is read-only")
    dims = (S.cols, S.rows) if S.format == "csr" else (S.rows, S.cols)
    runner = _runner(A, S, scheme, threads, row_products=True)
    kernel = _product_kernel(S.format, _native.KERNEL_SCALED)
    _native.execute([Call(kernel, *dims, float(alpha), S.data,
                          S.indices, S.indptr, x, y, legend=S.legend + "; B is x; C is y")],
                    runner)
    return y


def symmetric_matvec(U: "SparseOperand", x: np.ndarray, out: Optional[np.ndarray] = None,
                     scheme: Optional[str] = None,
                     threads: Optional[int] = None) -> np.ndarray:
    """The product with the symmetric matrix whose diagonal and upper triangle the square CSR
    ``U`` holds; returns ``out``.

    Entries below the diagonal are passed over, so a matrix stored in full gives the same
    product. Complex ``U`` is complex symmetric: the mirrored entries are never conjugated.
    ``x``, ``out``, ``scheme``, ``threads`` and the checks are as for ``matvec``: ``x`` a
    vector, or a matrix multiplied column by column; ``U`` may be a ``Plan``.

    Kernels: ``CSRsymm_VecMult_CAB_double``, ``CSRsymm_CmplxVecMult_CAB_double``. With
    ``scheme="separate"`` the result equals scipy's product with the full matrix in sorted CSR
    form, bit for bit on x86-64. Raises as ``matvec`` does; on any error nothing is written.
    """
    where = "spkernels.symmetric_matvec"
    scheme, threads = _options(U, scheme, threads, where)
    S = _Sparse(U, "U", where, formats=("csr",))
    if S.rows != S.cols:
        raise ValueError(f"{where}: U must be square, not {S.rows} x {S.cols}")
    return _product(where, "symmetric", (S.rows, S.cols), S, x, out,
                    lambda: _runner(U, S, scheme, threads))


def matmat(A: "SparseOperand", B: np.ndarray, out: Optional[np.ndarray] = None,
           scheme: Optional[str] = None, threads: Optional[int] = None) -> np.ndarray:
    """``A @ B`` for a real CSC ``A`` (m x k) and a Fortran-ordered float64 ``B`` (k x n);
    returns ``out``, a Fortran-ordered float64 m x n matrix (new when None).

    Kernel: ``CSC_MatMult_CAB_double``, in one call when m == k and one call per column of
    ``B`` otherwise (the kernel's B has column stride m); either way every element takes the
    same terms in the same order. ``A`` may be a ``Plan``; ``scheme``, ``threads`` and the
    checks are as for ``matvec``. With
    ``scheme="separate"`` the result equals scipy's ``A @ B`` bit for bit on x86-64. ``matvec``
    takes any real or complex, CSR or CSC ``A`` and a C- or Fortran-ordered ``B``. Raises as
    ``matvec`` does; on any error nothing is written.
    """
    where = "spkernels.matmat"
    scheme, threads = _options(A, scheme, threads, where)
    S = _Sparse(A, "A", where, formats=("csc",), complex_ok=False)
    return _matmat(where, S, B, out, lambda: _runner(A, S, scheme, threads))


def _matmat(where, S, B, out, make_runner, execute=None):
    """``out = A @ B`` for the checked CSC ``S`` (m x k), from the checks of ``B`` and ``out``
    on; ``make_runner`` and ``execute`` as for ``_product``."""
    if not isinstance(B, np.ndarray) or B.ndim != 2:
        raise TypeError(f"{where}: B must be a two-dimensional numpy array")
    m, k = S.rows, S.cols
    n = _dimension(B.shape[1], "B.shape[1]", where)
    _dense(B, "B", (k, n), where, (_FLOAT,), fortran=True)
    out = _output(out, "out", (m, n), _FLOAT, where, fortran=True)
    if m != k and np.shares_memory(B, out):
        raise ValueError(f"{where}: out shares memory with B")
    runner = make_runner()
    legend = S.legend + "; B is B; C is out"
    kernel = _product_kernel("csc", _native.KERNEL_MATRIX)
    if m == k:
        # The kernel's B has column stride m, which is B's own stride here: one call does all.
        calls = [Call(kernel, m, n, k, S.data, S.indices, S.indptr,
                      B.reshape(-1, order="F"), 0, out.reshape(-1, order="F"), legend=legend)]
    else:
        # With m != k the kernel's stride m is not B's stride k: one call per column of B
        # (n = 1), which takes the same terms in the same order for every element.
        calls = [Call(kernel, m, 1, k, S.data, S.indices, S.indptr,
                      B[:, col], 0, out[:, col], legend=legend + f" column {col}")
                 for col in range(n)]
    (execute or _native.execute)(calls, runner)
    return out


def solve_triangular(T: "SparseOperand", b: np.ndarray, lower: bool = True,
                     out: Optional[np.ndarray] = None, scheme: Optional[str] = None,
                     threads: Optional[int] = None) -> np.ndarray:
    """Solve ``T @ out = b`` for a real, square, triangular CSR or CSC ``T``; returns ``out``.

    ``b`` is a float64 vector of ``T.shape[0]`` elements (contiguous) or a ``T.shape[0]`` x k
    matrix in either layout, solved column by column as
    ``scipy.sparse.linalg.spsolve_triangular`` does: column j of the result has the bits of
    ``solve_triangular(T, b[:, j])``. ``out`` (new when None) has the shape of ``b`` and may be
    ``b`` itself (solved in place); otherwise it shares no memory with ``b``. ``lower`` says
    which triangle ``T`` holds. ``T`` (float64 values), ``scheme`` and the checks are as for
    ``matvec``; the checker also refuses a zero divisor.

    Every divisor must be stored and nonzero: CSR lower, the entry of row i in column i (at any
    position in the row); CSR upper, the first stored entry of each row; CSC lower, the first
    stored entry of each column; CSC upper, the last. Sorted indices meet all four rules; other
    entries must lie on the stated side of the diagonal.

    ``T`` may be a ``Plan`` (the triangular form is checked at its first solve, the divisors'
    values at every one); ``scheme`` and ``threads`` as for ``matvec``. On more than one thread
    the rows are solved level by level where the structure allows; the bits are those of the
    one-thread solve.

    Kernels: ``CSR_VecTriangSlvLD_CAB_double``, ``CSR_VecTriangSlvUD_CAB_double``,
    ``CSC_VecTriangSlvLD_CAB_double``, ``CSC_VecTriangSlvUD_CAB_double``. Raises TypeError or
    ValueError as ``matvec`` does, and OperandError for a matrix not of the stated form or a
    zero divisor (with a hint when duplicate entries or unsorted indices may be the cause); on
    any error nothing is written.
    """
    where = "spkernels.solve_triangular"
    scheme, threads = _options(T, scheme, threads, where)
    S = _Sparse(T, "T", where, complex_ok=False)
    if S.rows != S.cols:
        raise ValueError(f"{where}: T must be square, not {S.rows} x {S.cols}")
    return _solve_columns(where, T.matrix if isinstance(T, Plan) else T, S, b, lower, out,
                          lambda: _runner(T, S, scheme, threads))


def _solve_columns(where, matrix, S, b, lower, out, make_runner, execute=None):
    """``out = T \\ b`` column by column, for the checked square ``S`` of the scipy ``matrix``,
    from the checks of ``b`` and ``out`` on: a refusal of T's triangular form gets a hint where
    duplicate entries or unsorted indices may be its cause. ``make_runner()`` gives the runner
    once the arguments have passed; ``execute`` as for ``_product``."""
    _dense_columns(b, "b", S.rows, where, (_FLOAT,))
    out = _output_like(out, b, S.rows, _FLOAT, where)
    _refuse_shared(out, b, "b", where)
    runner = make_runner()
    kernel = _native.kernel(_native.FAMILY_SOLVE, _STORAGE[S.format],
                            _native.TRIANGLE_LOWER if lower else _native.TRIANGLE_UPPER)
    columns = _Columns(b, out, "b")
    calls = [Call(kernel, S.rows, S.data, S.indices, S.indptr, column, result,
                  legend=S.legend + f"; B is {b_name}; C is {out_name}")
             for column, result, b_name, out_name in columns.pairs]
    try:
        (execute or _native.execute)(calls, runner, CHECK_ZERO_DIVISOR,
                                     run=not columns.check_only)
    except OperandError as error:
        if error.code != _native.ERROR_NAMES[ERR_STRUCTURE]:
            raise
        if _has_duplicates(S):
            raise OperandError(f"{error.args[0]}; T has duplicate entries, and "
                               "T.sum_duplicates() may put every divisor in place", error.code) \
                from None
        if not matrix.has_sorted_indices:
            raise OperandError(f"{error.args[0]}; T's indices are not sorted, and "
                               "T.sort_indices() may put every divisor in place", error.code) \
                from None
        raise
    columns.finish()
    return out


def _has_duplicates(S):
    """Whether some row (CSR) or column (CSC) of the checked arrays of ``S`` stores one index
    twice."""
    counts = np.diff(S.indptr)
    major = np.repeat(np.arange(counts.shape[0], dtype=np.int64), counts)
    keys = major * (max(S.rows, S.cols) + 1) + S.indices[S.indptr[0]:S.indptr[-1]]
    return np.unique(keys).shape[0] < keys.shape[0]


def version(scheme: str = "fused") -> str:
    """The version tag of the library behind ``scheme``: "MATLAB R13 native" for "fused"
    (``spkernels_powerpc.so``), "MATLAB R14 native" for "separate"
    (``spkernels_separate.so``)."""
    return _native.version(_scheme(scheme, "spkernels.version"))
