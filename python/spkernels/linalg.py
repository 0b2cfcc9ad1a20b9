"""Krylov solvers whose iterates have the same bits on every thread count.

  x, info = cg(A, b, x0=None, *, rtol=1e-5, atol=0.0, maxiter=None, M=None, callback=None,
               threads=None, scheme=None)
  x, info = bicgstab(A, b, x0=None, *, ...)                    (the same keywords)
  x, info = gmres(A, b, x0=None, *, rtol=1e-5, atol=0.0, restart=None, maxiter=None, M=None,
                  callback=None, callback_type=None, threads=None, scheme=None)

The signatures are those of ``scipy.sparse.linalg``; each solver runs in
``libspkernels_krylov`` (docs/solvers.md gives every step): the products and triangular solves
through the parallel layer's plans, every inner product and norm exact, every vector update
element by element, so each iterate, the iteration count and ``info`` are the same for any
``threads``. ``scheme`` ("fused", the default, or "separate") rounds the kernels and the updates.

``A`` is a square scipy.sparse CSR or CSC matrix or array with float64 values, or a
``spkernels.Plan`` of one (its scheme and threads are then the call's). ``b`` and ``x0`` are
float64 numpy arrays of shape (n,) or (n, 1). ``M`` is None, ``"jacobi"`` (divide by the
diagonal of A, which must have no zero) or a ``TriangularPreconditioner(L, U=None)``: M = L U,
applied as ``U \\ (L \\ r)``; ``U=None`` means the transpose of L.

The iteration stops when ``||r|| <= max(rtol * ||b||, atol)``. ``info``: 0 converged; > 0 the
number of iterations run without converging (for gmres, restart cycles); < 0 a breakdown:
-10 (rho), -11 (omega), -12 (pivot: p.Ap or r0.v zero), -13 (GMRES: singular least-squares
problem), -14 (a residual norm that is NaN or infinite). After a breakdown x is the last
complete iterate.

``callback(xk)`` is called after every iteration (gmres: every restart cycle; with
``callback_type="pr_norm"``, ``callback(estimate / ||b||)`` after every Arnoldi step instead).
An exception it raises stops the solve and propagates.

Bad input raises TypeError (a dtype or kind), ValueError (a shape or option), or
``spkernels.OperandError`` (a ValueError) with the operand checker's message: a broken matrix,
a zero on the diagonal with Jacobi, a factor that is not triangular or has a zero divisor.
"""

import ctypes
import numbers

import numpy as np

from . import _native

__all__ = ["cg", "bicgstab", "gmres", "TriangularPreconditioner"]

_FLOAT = np.dtype(np.float64)
_STORAGE = {"csc": 0, "csr": 1}  # spk_storage: SPK_STORAGE_COLUMNS, SPK_STORAGE_ROWS
_PRECOND = {"none": 0, "jacobi": 1, "triangular": 2}
_ERR_SOLVER_ARGUMENT = 64
_SOLVER_STOPPED = -20


class _Matrix(ctypes.Structure):
    _fields_ = [("storage", ctypes.c_int), ("rows", ctypes.c_int32), ("cols", ctypes.c_int32),
                ("Aval", ctypes.c_void_p), ("Aval_len", ctypes.c_size_t),
                ("Aind", ctypes.c_void_p), ("Aind_len", ctypes.c_size_t),
                ("Aptr", ctypes.c_void_p), ("Aptr_len", ctypes.c_size_t)]


class _Progress(ctypes.Structure):
    _fields_ = [("iteration", ctypes.c_int64), ("products", ctypes.c_int64),
                ("x", ctypes.POINTER(ctypes.c_double)), ("residual_norm", ctypes.c_double)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_Progress))


class _Options(ctypes.Structure):
    _fields_ = [("rtol", ctypes.c_double), ("atol", ctypes.c_double),
                ("maxiter", ctypes.c_int64), ("restart", ctypes.c_int32),
                ("threads", ctypes.c_int), ("plan_flags", ctypes.c_uint),
                ("scheme", ctypes.c_int), ("precond", ctypes.c_int),
                ("L", _Matrix), ("U", _Matrix),
                ("history", ctypes.c_void_p), ("history_len", ctypes.c_int64),
                ("callback", _CALLBACK), ("callback_data", ctypes.c_void_p)]


class _Result(ctypes.Structure):
    _fields_ = [("info", ctypes.c_int64), ("iterations", ctypes.c_int64),
                ("products", ctypes.c_int64), ("residual_norm", ctypes.c_double),
                ("b_norm", ctypes.c_double), ("tolerance", ctypes.c_double),
                ("history_count", ctypes.c_int64)]


_solvers = {}


def _solver(name):
    function = _solvers.get(name)
    if function is None:
        library = _native.load_krylov()
        function = _native._function(
            library, "spk_" + name, ctypes.c_int,
            [ctypes.POINTER(_Matrix), ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
             ctypes.POINTER(_Options), ctypes.POINTER(_Result), ctypes.c_char_p,
             ctypes.c_size_t])
        _solvers[name] = function
    return function


def _norm(v):
    """||v||, the library's exact norm (what the solvers compare with)."""
    function = _solvers.get("norm")
    if function is None:
        function = _solvers["norm"] = _native._function(
            _native.load_krylov(), "spk_norm", ctypes.c_int,
            [ctypes.c_int64, ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)])
    result = ctypes.c_double()
    function(v.size, _address(v), ctypes.byref(result))
    return result.value


def _address(array):
    return array.ctypes.data if array.size else None


class _Operand:
    """A CSR or CSC matrix (or a Plan of one) as the solvers take it: the checked arrays and
    the C description over them, which keeps them alive."""

    def __init__(self, A, name, where):
        from . import _Sparse  # the package's own checks of dtypes, layouts and indices
        S = _Sparse(A, name, where, complex_ok=False)
        if S.rows != S.cols:
            raise ValueError(f"{where}: {name} must be square, not {S.rows} x {S.cols}")
        self.n = S.rows
        self.format = S.format
        self.arrays = (S.data, S.indices, S.indptr)

    def held(self, storage=None):
        """The C description, by the matrix's own storage or the other one (its transpose)."""
        data, indices, indptr = self.arrays
        return _Matrix(_STORAGE[storage or self.format], self.n, self.n, _address(data),
                       data.size, _address(indices), indices.size, _address(indptr),
                       indptr.size)


class TriangularPreconditioner:
    """M = L U, applied as ``z = U \\ (L \\ r)`` by the triangular solves of the factors'
    storage (CSR or CSC, float64, square): L lower triangular, U upper triangular, each with a
    nonzero divisor in every row (see ``spkernels.solve_triangular`` for where each storage
    takes it). ``U=None`` is the transpose of L (M = L Lᵀ, as an incomplete Cholesky factor
    gives it), solved from L's own arrays. Symmetric Gauss-Seidel is L = D + E, U = I + D⁻¹F
    for A = E + D + F. The factors are checked when a solver uses them."""

    def __init__(self, L, U=None):
        where = "spkernels.linalg.TriangularPreconditioner"
        self.L = L
        self.U = U
        self._lower = _Operand(L, "L", where)
        self._upper = None if U is None else _Operand(U, "U", where)
        if self._upper is not None and self._upper.n != self._lower.n:
            raise ValueError(f"{where}: L is {self._lower.n} x {self._lower.n} but U is "
                             f"{self._upper.n} x {self._upper.n}")

    def _held(self):
        if self._upper is None:
            other = "csc" if self._lower.format == "csr" else "csr"
            return self._lower.held(), self._lower.held(other)
        return self._lower.held(), self._upper.held()

    def __repr__(self):
        U = "L^T" if self._upper is None else f"{self._upper.format.upper()} U"
        return (f"<spkernels.linalg.TriangularPreconditioner: {self._lower.format.upper()} L, "
                f"{U}, n = {self._lower.n}>")


def _vector(v, name, n, where):
    if not isinstance(v, np.ndarray):
        raise TypeError(f"{where}: {name} must be a numpy array, not {type(v).__name__}")
    if v.dtype != _FLOAT:
        raise TypeError(f"{where}: {name} has dtype {v.dtype}; expected float64")
    if v.shape not in ((n,), (n, 1)):
        raise ValueError(f"{where}: {name} has shape {v.shape}; expected ({n},) or ({n}, 1)")
    return np.ascontiguousarray(v.reshape(n))


def _tolerance(value, name, where):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{where}: {name} must be a real number, not {type(value).__name__}")
    if not value >= 0:
        raise ValueError(f"{where}: {name} = {value!r}; it must be at least 0")
    return float(value)


def _count(value, name, where, default):
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{where}: {name} must be an int, not {type(value).__name__}")
    if value < 1:
        raise ValueError(f"{where}: {name} = {value}; it must be at least 1")
    return int(value)


def _preconditioner(M, options, where):
    """Fills the options' preconditioner; returns what must stay alive during the call."""
    if M is None:
        options.precond = _PRECOND["none"]
    elif isinstance(M, str) and M == "jacobi":
        options.precond = _PRECOND["jacobi"]
    elif isinstance(M, TriangularPreconditioner):
        options.precond = _PRECOND["triangular"]
        options.L, options.U = M._held()
        return M
    else:
        raise TypeError(f"{where}: M must be None, \"jacobi\" or a "
                        f"spkernels.linalg.TriangularPreconditioner, not {M!r}")
    return None


def _raise(code, message, where, M):
    text = f"{where}: {message}"
    if isinstance(M, TriangularPreconditioner) and M._upper is None and message.startswith("U "):
        text += " (U is the transpose of L: L's rows as columns)"
    if code == _ERR_SOLVER_ARGUMENT:
        raise ValueError(text)
    raise _native.OperandError(text, _native.ERROR_NAMES.get(code) or
                               _native.PLAN_ERROR_NAMES.get(code) or f"code {code}")


def _solve(name, A, b, x0, rtol, atol, maxiter, M, callback, threads, scheme, restart=None,
           callback_type="x"):
    from . import _options  # the scheme and threads of a call, or of its Plan
    where = f"spkernels.linalg.{name}"
    scheme, threads = _options(A, scheme, threads, where)
    operand = _Operand(A, "A", where)
    n = operand.n
    b = _vector(b, "b", n, where)
    x0 = None if x0 is None else _vector(x0, "x0", n, where)
    options = _Options()
    options.rtol = _tolerance(rtol, "rtol", where)
    options.atol = _tolerance(atol, "atol", where)
    options.maxiter = _count(maxiter, "maxiter", where, -1)
    options.restart = _count(restart, "restart", where, max(1, min(20, n)))
    options.threads = threads
    options.scheme = _native.SCHEME_CODES[scheme]
    keep = _preconditioner(M, options, where)
    if callback is not None and not callable(callback):
        raise TypeError(f"{where}: callback must be callable or None")
    raised = []

    def tell(_data, progress):
        p = progress.contents
        try:
            if callback_type == "pr_norm":
                if not p.x:
                    callback(p.residual_norm / b_norm if b_norm else p.residual_norm)
            elif p.x:
                callback(np.ctypeslib.as_array(p.x, (n,)).copy())
        except BaseException as error:  # handed back to the caller once the solver returns
            raised.append(error)
            return 1
        return 0

    b_norm = 0.0
    if callback is not None:
        if callback_type == "pr_norm":
            b_norm = _norm(b)
        options.callback = _CALLBACK(tell)
    x = np.empty(n)
    result = _Result()
    message = ctypes.create_string_buffer(512)
    matrix = operand.held()
    code = _solver(name)(ctypes.byref(matrix), _address(b),
                         None if x0 is None else _address(x0), _address(x),
                         ctypes.byref(options), ctypes.byref(result), message, len(message))
    del keep
    if raised:
        raise raised[0]
    if code != _native.OK:
        _raise(code, message.value.decode("utf-8", "replace"), where, M)
    return x, int(result.info)


def cg(A, b, x0=None, *, rtol=1e-5, atol=0.0, maxiter=None, M=None, callback=None,
       threads=None, scheme=None):
    """Conjugate gradients for a symmetric positive definite ``A`` (and ``M``); returns
    ``(x, info)``. ``maxiter`` (default 10 n) counts iterations. See the module's help for
    the other arguments."""
    return _solve("cg", A, b, x0, rtol, atol, maxiter, M, callback, threads, scheme)


def bicgstab(A, b, x0=None, *, rtol=1e-5, atol=0.0, maxiter=None, M=None, callback=None,
             threads=None, scheme=None):
    """BiCGSTAB, preconditioned on the right, for a nonsingular ``A``; returns ``(x, info)``.
    ``maxiter`` (default 10 n) counts iterations (two products with A each)."""
    return _solve("bicgstab", A, b, x0, rtol, atol, maxiter, M, callback, threads, scheme)


def gmres(A, b, x0=None, *, rtol=1e-5, atol=0.0, restart=None, maxiter=None, M=None,
          callback=None, callback_type=None, threads=None, scheme=None):
    """Restarted GMRES, preconditioned on the right, for a nonsingular ``A``; returns
    ``(x, info)``. ``restart`` (default min(20, n)) Arnoldi steps per cycle; ``maxiter``
    (default 10 n) counts restart cycles, and so does a positive ``info``. ``callback_type``:
    "x" (the default) calls ``callback(xk)`` after each cycle, "pr_norm" calls
    ``callback(estimate / ||b||)`` after each Arnoldi step, the estimate being the
    least-squares residual the rotations give (scipy's "legacy" type is not offered)."""
    where = "spkernels.linalg.gmres"
    if callback_type is None:
        callback_type = "x"
    if callback_type not in ("x", "pr_norm"):
        raise ValueError(f"{where}: callback_type must be \"x\" or \"pr_norm\", not "
                         f"{callback_type!r}")
    return _solve("gmres", A, b, x0, rtol, atol, maxiter, M, callback, threads, scheme,
                  restart=restart, callback_type=callback_type)
