"""Products of a matrix split by rows across MPI ranks, over mpi4py.

Each rank holds a contiguous block of global rows as a scipy CSR matrix whose column indices
are global, and the same rows of every dense vector. Every result has the bits of the
single-process kernel on the whole matrix (``spkernels.matvec`` and friends on the gathered
operand), in either rounding scheme, for any number of ranks, any split of the rows and any
thread count.

    from mpi4py import MPI
    import spkernels.mpi
    A = spkernels.mpi.RowBlockMatrix(MPI.COMM_WORLD, A_local, first_row, shape)
    y_local = A.matvec(x_local)

``dot(comm, x_local, y_local)`` is the exact dot product of vectors split across the ranks,
rounded once: the same float for any number of ranks and any split; ``norm(comm, x_local)``
the square root of the exact sum of squares, the float of ``spkernels.norm`` on the gathered
vector.

``cg``, ``bicgstab`` and ``gmres(A, b_local, x0=None, *, ...)`` solve A x = b on a
RowBlockMatrix, each rank giving its rows of b and getting its rows of x: gathered, x and
``info`` have the bits of ``spkernels.linalg.cg`` and friends on the whole matrix with the same
options, for any number of ranks, any split and any thread counts.

Making the matrix and every product are collective: every rank of the communicator calls
them, in the same order. A mistake on any rank (a malformed block, a vector of the wrong
length or dtype, an order, scheme, shape or number of columns other than the other ranks')
raises the same DistributedError on every rank, naming the rank at fault; no rank is left
waiting.
"""

import ctypes
import weakref
from typing import Optional

import numpy as np
import scipy.sparse

from . import _native

__all__ = ["RowBlockMatrix", "DistributedError", "dot", "norm", "cg", "bicgstab", "gmres"]

ORDERS = {"csr": 0, "csc": 1, "symmetric": 2}
SCHEMES = {"separate": 0, "fused": 1}
# The library: SPKERNELS_MPI_LIB names it; otherwise libspkernels_mpi.so in SPKERNELS_LIB_DIR,
# where that is set; otherwise the path the build recorded.
ENV_LIB = "SPKERNELS_MPI_LIB"

_ERROR_NAMES = {40: "SPK_ERR_MPI_SPLIT", 41: "SPK_ERR_MPI_ORDER", 42: "SPK_ERR_MPI_ARGUMENT",
                43: "SPK_ERR_MPI_COMM", 44: "SPK_ERR_MPI_MEMORY",
                64: "SPK_ERR_SOLVER_ARGUMENT", 65: "SPK_ERR_SOLVER_MEMORY"}
_ERR_DIMENSION, _ERR_LENGTH, _ERR_ARGUMENT, _ERR_SOLVER_ARGUMENT = 1, 4, 42, 64
_INT32_MAX = 2**31 - 1


class DistributedError(ValueError):
    """A refused distributed call; ``code`` is the error's name, e.g. "SPK_ERR_MPI_SPLIT"."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def _library_path():
    path = _native.layer_library_path("mpi", "libspkernels_mpi.so", ENV_LIB)
    if not path:
        raise ImportError("this copy of spkernels was built without the MPI layer "
                          f"(libspkernels_mpi); set {ENV_LIB} to the library")
    return path


_lib = None


def _library():
    global _lib
    if _lib is None:
        from mpi4py import MPI  # noqa: F401  (loads libmpi globally before our library)
        # The library splits a rank's products with the parallel layer's library: loaded
        # first, under its own name, it answers that need wherever the package keeps it.
        try:
            _native._load("parallel")
        except (OSError, KeyError):
            pass
        # Likewise the exact accumulator's library, which spk_mpi_dot merges with.
        try:
            _native._load("krylov")
        except (OSError, KeyError):
            pass
        lib = ctypes.CDLL(_library_path(), mode=ctypes.RTLD_GLOBAL)
        p = ctypes.c_void_p
        lib.spk_mpi_matrix_create.argtypes = [
            ctypes.POINTER(p), p, ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64,
            ctypes.c_int64, p, p, p, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
        lib.spk_mpi_matrix_destroy.argtypes = [p]
        lib.spk_mpi_matvec.argtypes = [p, p, p]
        lib.spk_mpi_matvec_add.argtypes = [p, ctypes.c_double, p, p]
        lib.spk_mpi_matmat.argtypes = [p, ctypes.c_int32, p, ctypes.c_int64, p, ctypes.c_int64]
        lib.spk_mpi_matrix_info.argtypes = [p] + [ctypes.POINTER(ctypes.c_int64)] * 4 + \
            [ctypes.POINTER(ctypes.c_int)] * 2
        lib.spk_mpi_matrix_info.restype = None
        lib.spk_mpi_last_message.argtypes = []
        lib.spk_mpi_last_message.restype = ctypes.c_char_p
        lib.spk_mpi_refuse_next_call.argtypes = [ctypes.c_int, ctypes.c_char_p]
        lib.spk_mpi_refuse_next_call.restype = None
        lib.spk_mpi_dot.argtypes = [p, ctypes.c_int64, p, p, ctypes.POINTER(ctypes.c_double)]
        lib.spk_mpi_norm.argtypes = [p, ctypes.c_int64, p, ctypes.POINTER(ctypes.c_double)]
        from . import linalg
        for name in ("cg", "bicgstab", "gmres"):
            getattr(lib, "spk_mpi_" + name).argtypes = [
                p, p, p, p, ctypes.POINTER(linalg._Options), ctypes.POINTER(linalg._Result),
                ctypes.c_char_p, ctypes.c_size_t]
        _lib = lib
    return _lib


def _error(code, message=""):
    name = _ERROR_NAMES.get(code) or _native.ERROR_NAMES.get(code, f"error {code}")
    return DistributedError(f"{name}: {message}" if message else name, name)


def _address(array):
    return ctypes.c_void_p(array.ctypes.data) if array is not None and array.size else None


class _Refusal(Exception):
    """This rank's own finding, which the library shares with the other ranks before raising."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def _collective(prepare, run):
    """Runs a collective call of the library: prepare() checks this rank's arguments and
    returns the operands; a _Refusal it raises is handed to the library, which fails the call
    on every rank with it (run then gets None). Raises the agreed error on every rank."""
    lib = _library()
    try:
        operands = prepare()
    except _Refusal as refusal:
        lib.spk_mpi_refuse_next_call(refusal.code, refusal.message.encode())
        operands = None
    code = run(lib, operands)
    if code != 0:
        raise _error(code, lib.spk_mpi_last_message().decode(errors="replace"))
    return operands


def _destroy(lib, handle, mpi):
    # Called once, by free(), by the garbage collector or at exit: it imports nothing, so that
    # it also runs while the interpreter shuts down.
    if not mpi.Is_finalized():
        lib.spk_mpi_matrix_destroy(handle)


class RowBlockMatrix:
    """A square matrix distributed by rows: this rank's block and the plan to multiply it.

    comm       an mpi4py intracommunicator; every rank of it makes its part at once.
    A_local    scipy sparse matrix of this rank's rows (converted to CSR), with global column
               indices: shape (local rows, shape[1]), dtype float64 (nothing is converted).
    first_row  the first global row of the block; the blocks follow each other in rank order
               and cover every row once (empty blocks are fine).
    shape      the global shape (n, n).
    order      "csr": each row's terms in storage order (``matvec`` on a CSR matrix);
               "csc": each element's terms in ascending column (``matvec`` on the CSC form,
               ``A.tocsc()``); "symmetric": the matrix from its diagonal and upper triangle
               (``symmetric_matvec``), entries below the diagonal passed over.
    scheme     "fused" or "separate", as everywhere in spkernels.
    threads    threads of the local products on this rank (None: OpenMP's default); the
               bits do not depend on it, and the ranks may differ in it.

    The arrays are copied: A_local may change afterwards without effect. Every check is
    shared by the ranks before anything is exchanged: a mistake on one rank raises the same
    DistributedError on all of them, its message naming the rank at fault.
    """

    def __init__(self, comm, A_local, first_row: int, shape, order: str = "csr",
                 scheme: str = "fused", threads: Optional[int] = None):
        from mpi4py import MPI
        self._handle = None
        handle = ctypes.c_void_p()
        comm_handle = ctypes.c_void_p(MPI._handleof(comm))

        def prepare():
            return _block_arguments(A_local, first_row, shape, order, scheme, threads)

        def run(lib, a):
            if a is None:
                a = dict(order=0, scheme=0, n=0, first=0, rows=0, ptr=None, col=None, val=None,
                         threads=0)
            return lib.spk_mpi_matrix_create(
                ctypes.byref(handle), comm_handle, a["order"], a["scheme"], a["n"], a["first"],
                a["rows"], _address(a["ptr"]), _address(a["col"]), _address(a["val"]),
                a["threads"], None, 0)

        a = _collective(prepare, run)
        self._comm = comm
        self.rows = a["rows"]
        self.first_row = a["first"]
        self.shape = (a["n"], a["n"])
        self.order = order
        self.scheme = scheme
        self._handle = handle
        self._finalizer = weakref.finalize(self, _destroy, _library(), handle, MPI)

    def _vector(self, x, name, columns=None):
        x = _array(x, name)
        if x.dtype != np.float64:
            raise _Refusal(_ERR_ARGUMENT, f"{name} has dtype {x.dtype}: expected float64")
        want = (self.rows,) if columns is None else (self.rows, columns)
        if x.shape != want:
            raise _Refusal(_ERR_LENGTH, f"{name} has shape {x.shape}: expected {want}, this "
                           "rank's rows")
        return np.asfortranarray(x)

    def matvec(self, x_local: np.ndarray, out: Optional[np.ndarray] = None) -> np.ndarray:
        """y = A x on this rank's rows; x_local and the result hold this rank's rows."""
        def prepare():
            x = self._vector(x_local, "x_local")
            y = np.empty(self.rows) if out is None else out
            if not _writeable_vector(y, self.rows):
                raise _Refusal(_ERR_ARGUMENT, "out must be a writeable contiguous float64 array "
                               f"of shape ({self.rows},)")
            return x, y

        x, y = _collective(prepare, lambda lib, o: lib.spk_mpi_matvec(
            self._handle, *(_address(a) for a in (o or (None, None)))))
        return y

    def matvec_add(self, x_local: np.ndarray, y_local: np.ndarray,
                   alpha: float = 1.0) -> np.ndarray:
        """y = alpha A x + y in place on this rank's rows ("csr" order only, as the
        accumulating row-compressed product: each term (alpha * x[col]) * value)."""
        def prepare():
            x = self._vector(x_local, "x_local")
            if not _writeable_vector(y_local, self.rows):
                raise _Refusal(_ERR_ARGUMENT, "y_local must be a writeable contiguous float64 "
                               f"array of shape ({self.rows},)")
            try:
                a = float(alpha)
            except (TypeError, ValueError):
                raise _Refusal(_ERR_ARGUMENT, f"alpha = {alpha!r} is no number") from None
            return a, x, y_local

        def run(lib, operands):
            a, x, y = operands or (0.0, None, None)
            return lib.spk_mpi_matvec_add(self._handle, a, _address(x), _address(y))

        _collective(prepare, run)
        return y_local

    def matmat(self, X_local: np.ndarray) -> np.ndarray:
        """Y = A X for k right-hand sides at once (X_local: this rank's rows, shape (rows, k));
        column j of Y has the bits of ``matvec`` on column j of X."""
        def prepare():
            X = _array(X_local, "X_local")
            if X.ndim != 2:
                raise _Refusal(_ERR_ARGUMENT, f"X_local has {X.ndim} dimensions: expected "
                               "(rows, k)")
            if X.shape[1] > _INT32_MAX:
                raise _Refusal(_ERR_ARGUMENT, f"X_local has {X.shape[1]} columns: at most "
                               f"{_INT32_MAX}")
            X = self._vector(X, "X_local", X.shape[1])
            return X, np.empty(X.shape, order="F")

        def run(lib, operands):
            X, Y = operands or (None, None)
            ld = max(self.rows, 1)
            return lib.spk_mpi_matmat(self._handle, 0 if X is None else X.shape[1], _address(X),
                                      ld, _address(Y), ld)

        return _collective(prepare, run)[1]

    def info(self) -> dict:
        """This rank's share: rows, stored entries (mirrored ones included), ghost values
        received and values sent per product, and the neighbours of the exchange."""
        values = [ctypes.c_int64() for _ in range(4)] + [ctypes.c_int() for _ in range(2)]
        _library().spk_mpi_matrix_info(self._handle, *[ctypes.byref(v) for v in values])
        keys = ("rows", "stored", "ghosts_received", "values_sent", "sources", "destinations")
        return {key: v.value for key, v in zip(keys, values)}

    def free(self) -> None:
        """Frees the plan (collective). Called on garbage collection or at exit otherwise."""
        if self._handle is not None:
            self._finalizer()
            self._handle = None


def dot(comm, x_local: np.ndarray, y_local: np.ndarray) -> float:
    """The exact dot product of vectors split across the ranks of comm: the sum over every rank
    of x_local[i] * y_local[i], computed exactly and rounded once to the nearest double (ties
    to even). The same float on every rank, for any number of ranks and any split (blocks may
    differ in length, or be empty), and the float of ``spkernels.dot`` on the gathered
    vectors, with its special values. Collective: every rank of comm calls it.

    x_local, y_local   this rank's elements: one-dimensional float64 numpy arrays of one
                       length (strided views are copied).

    A mistake on any rank (another dtype, shape or length) raises the same DistributedError on
    every rank, naming the rank at fault; no rank is left waiting.
    """
    from mpi4py import MPI
    from . import _dot
    comm_handle = ctypes.c_void_p(MPI._handleof(comm))
    result = ctypes.c_double()

    def prepare():
        where = "spkernels.mpi.dot"
        try:
            x = _dot.vector(x_local, "x_local", where)
            y = _dot.vector(y_local, "y_local", where)
        except (TypeError, ValueError) as e:
            raise _Refusal(_ERR_ARGUMENT, str(e)) from None
        if x.shape != y.shape:
            raise _Refusal(_ERR_LENGTH, f"{where}: x_local has {x.shape[0]} elements and "
                           f"y_local {y.shape[0]}; they must have one length")
        return x, y

    def run(lib, operands):
        x, y = operands or (np.empty(0), np.empty(0))
        return lib.spk_mpi_dot(comm_handle, x.shape[0], _address(x), _address(y),
                               ctypes.byref(result))

    _collective(prepare, run)
    return result.value


def norm(comm, x_local: np.ndarray) -> float:
    """The norm of a vector split across the ranks of comm: the square root of the sum over
    every rank of x_local[i]**2, the sum exact and merged as ``dot``'s, rounded as
    ``spkernels.norm`` rounds it. The same float on every rank, for any number of ranks and any
    split, and the float of ``spkernels.norm`` on the gathered vector. Collective: every rank
    of comm calls it.

    x_local   this rank's elements: a one-dimensional float64 numpy array (a strided view is
              copied; it may be empty).

    A mistake on any rank (another dtype or shape) raises the same DistributedError on every
    rank, naming the rank at fault; no rank is left waiting.
    """
    from mpi4py import MPI
    from . import _dot
    comm_handle = ctypes.c_void_p(MPI._handleof(comm))
    result = ctypes.c_double()

    def prepare():
        try:
            return _dot.vector(x_local, "x_local", "spkernels.mpi.norm")
        except (TypeError, ValueError) as e:
            raise _Refusal(_ERR_ARGUMENT, str(e)) from None

    def run(lib, x):
        x = np.empty(0) if x is None else x
        return lib.spk_mpi_norm(comm_handle, x.shape[0], _address(x), ctypes.byref(result))

    _collective(prepare, run)
    return result.value


# x0 on a rank whose block is empty: any non-null pointer says that x0 is given.
_NOWHERE = np.zeros(1)


def _solve(name, A, b_local, x0, rtol, atol, maxiter, M, callback, threads, scheme,
           restart=None):
    """One collective solve: this rank's checks travel in the library's agreement, so a
    mistake on any rank raises the same DistributedError on every rank."""
    from . import _thread_count, linalg
    where = f"spkernels.mpi.{name}"
    if not isinstance(A, RowBlockMatrix):  # no communicator to agree over: this rank alone
        raise TypeError(f"{where}: A must be a spkernels.mpi.RowBlockMatrix, not "
                        f"{type(A).__name__}")
    rows, n = A.rows, A.shape[0]
    raised = []

    def tell(_data, progress):
        p = progress.contents
        if not p.x:  # a GMRES step within a cycle
            return 0
        try:
            callback(np.ctypeslib.as_array(p.x, (rows,)).copy() if rows else np.empty(0))
        except BaseException as error:  # handed back to the caller once every rank stopped
            raised.append(error)
            return 1
        return 0

    def prepare():
        b = _solver_vector(b_local, "b_local", rows, where)
        start = None if x0 is None else _solver_vector(x0, "x0", rows, where)
        options = linalg._Options()
        try:
            options.rtol = linalg._tolerance(rtol, "rtol", where)
            options.atol = linalg._tolerance(atol, "atol", where)
            options.maxiter = linalg._count(maxiter, "maxiter", where, -1)
            options.restart = linalg._count(restart, "restart", where, max(1, min(20, n)))
            options.threads = 0 if threads is None else _thread_count(threads, where)
        except (TypeError, ValueError) as e:
            raise _Refusal(_ERR_SOLVER_ARGUMENT, str(e)) from None
        chosen = A.scheme if scheme is None else scheme
        if not isinstance(chosen, str) or chosen not in SCHEMES:
            raise _Refusal(_ERR_SOLVER_ARGUMENT, f"{where}: scheme = {scheme!r}: expected "
                           "'fused' or 'separate'")
        options.scheme = SCHEMES[chosen]
        if M is None:
            options.precond = linalg._PRECOND["none"]
        elif isinstance(M, str) and M == "jacobi":
            options.precond = linalg._PRECOND["jacobi"]
        elif isinstance(M, linalg.TriangularPreconditioner):
            raise _Refusal(_ERR_ARGUMENT, f"{where}: M is a TriangularPreconditioner, which is "
                           "single-process only (spkernels.linalg), since a triangular solve "
                           "does not split by rows; over the ranks, M is None or \"jacobi\"")
        else:
            raise _Refusal(_ERR_SOLVER_ARGUMENT, f"{where}: M must be None or \"jacobi\", "
                           f"not {M!r}")
        if callback is not None:
            if not callable(callback):
                raise _Refusal(_ERR_SOLVER_ARGUMENT, f"{where}: callback must be callable or "
                               "None")
            options.callback = linalg._CALLBACK(tell)
        return b, start, np.empty(rows), options

    result = linalg._Result()

    def run(lib, operands):
        b, start, x, options = operands or (None, None, None, linalg._Options())
        given = None if start is None else _address(start) or _address(_NOWHERE)
        return getattr(lib, "spk_mpi_" + name)(
            A._handle, _address(b), given, _address(x), ctypes.byref(options),
            ctypes.byref(result), None, 0)

    x = _collective(prepare, run)[2]
    if raised:
        raise raised[0]
    return x, int(result.info)


def _solver_vector(v, name, rows, where):
    v = _array(v, name)
    if v.dtype != np.float64:
        raise _Refusal(_ERR_ARGUMENT, f"{where}: {name} has dtype {v.dtype}; expected float64")
    if v.shape not in ((rows,), (rows, 1)):
        raise _Refusal(_ERR_LENGTH, f"{where}: {name} has shape {v.shape}; expected ({rows},) "
                       f"or ({rows}, 1), this rank's rows")
    return np.ascontiguousarray(v.reshape(rows))


def cg(A, b_local, x0=None, *, rtol=1e-5, atol=0.0, maxiter=None, M=None, callback=None,
       threads=None, scheme=None):
    """Conjugate gradients on a RowBlockMatrix (order "csr" or "csc"), for A symmetric positive
    definite; returns ``(x_local, info)``, this rank's rows of x. Collective.

    b_local, x0     this rank's rows: float64 arrays of shape (rows,) or (rows, 1)
    rtol, atol, maxiter, M, callback
                    as ``spkernels.linalg.cg`` (maxiter's default 10 n, n the global order);
                    M is None or "jacobi" (a TriangularPreconditioner is single-process
                    only); callback(xk_local) is called on every rank with its rows of the
                    iterate, and an exception it raises on one rank stops every rank: that
                    rank raises it, the others return info -20 (stopped)
    threads         this rank's threads for the inner products and updates (None: OpenMP's
                    default); the products use those the matrix was made with
    scheme          the matrix's (None); another raises

    Gathered, x and info have the bits of ``spkernels.linalg.cg`` on the whole matrix (in CSR
    form, or CSC for the "csc" order) with the same options. Every rank must give the same
    options, x0 or none, and a callback or none; a mistake on any rank raises the same
    DistributedError on every rank, naming the rank at fault.
    """
    return _solve("cg", A, b_local, x0, rtol, atol, maxiter, M, callback, threads, scheme)


def bicgstab(A, b_local, x0=None, *, rtol=1e-5, atol=0.0, maxiter=None, M=None, callback=None,
             threads=None, scheme=None):
    """BiCGSTAB, preconditioned on the right, on a RowBlockMatrix; returns ``(x_local, info)``.
    The arguments, the bits and the errors as for ``cg``."""
    return _solve("bicgstab", A, b_local, x0, rtol, atol, maxiter, M, callback, threads, scheme)


def gmres(A, b_local, x0=None, *, rtol=1e-5, atol=0.0, restart=None, maxiter=None, M=None,
          callback=None, threads=None, scheme=None):
    """Restarted GMRES, preconditioned on the right, on a RowBlockMatrix; returns
    ``(x_local, info)``. ``restart`` (default min(20, n)) Arnoldi steps per cycle, the same on
    every rank; ``maxiter`` counts cycles. callback(xk_local) after each cycle. Otherwise as
    for ``cg``."""
    return _solve("gmres", A, b_local, x0, rtol, atol, maxiter, M, callback, threads, scheme,
                  restart=restart)


def _array(x, name):
    try:
        return np.asarray(x)
    except (TypeError, ValueError) as e:
        raise _Refusal(_ERR_ARGUMENT, f"{name} is no array ({e})") from None


def _writeable_vector(y, rows):
    return (isinstance(y, np.ndarray) and y.shape == (rows,) and y.dtype == np.float64
            and y.flags.c_contiguous and y.flags.writeable)


def _block_arguments(A_local, first_row, shape, order, scheme, threads):
    """This rank's arguments of spk_mpi_matrix_create, or a _Refusal saying what is wrong."""
    if not isinstance(order, str) or order not in ORDERS:
        raise _Refusal(_ERR_ARGUMENT, f"order = {order!r}: expected one of {sorted(ORDERS)}")
    if not isinstance(scheme, str) or scheme not in SCHEMES:
        raise _Refusal(_ERR_ARGUMENT, f"scheme = {scheme!r}: expected 'fused' or 'separate'")
    try:
        n, m = (int(d) for d in shape)
        first = int(first_row)
        threads = 0 if threads is None else int(threads)
    except (TypeError, ValueError) as e:
        raise _Refusal(_ERR_ARGUMENT, f"shape = {shape!r}, first_row = {first_row!r}, "
                       f"threads = {threads!r}: expected (n, n) and integers ({e})") from None
    if n != m:
        raise _Refusal(_ERR_DIMENSION, f"shape = {tuple(shape)}: the matrix must be square, "
                       "since x is distributed by the same rows as y")
    if not 0 <= threads <= _INT32_MAX:
        raise _Refusal(_ERR_ARGUMENT, f"threads = {threads} is negative" if threads < 0
                       else f"threads = {threads}: at most {_INT32_MAX}")
    for name, value in (("shape[0]", n), ("first_row", first)):
        if not -2**63 <= value < 2**63:
            raise _Refusal(_ERR_DIMENSION, f"{name} = {value} does not fit in 64 bits")
    try:
        block = scipy.sparse.csr_matrix(A_local)
    except (TypeError, ValueError) as e:
        raise _Refusal(_ERR_ARGUMENT, f"A_local is no sparse matrix ({e})") from None
    if block.dtype != np.float64:
        raise _Refusal(_ERR_ARGUMENT, f"A_local has dtype {block.dtype}: expected float64")
    if block.shape[1] != m:
        raise _Refusal(_ERR_DIMENSION, f"A_local has {block.shape[1]} columns, the matrix {m}: "
                       "the block holds whole rows with global column indices")
    return dict(order=ORDERS[order], scheme=SCHEMES[scheme], n=n, first=first,
                rows=int(block.shape[0]), ptr=np.ascontiguousarray(block.indptr, dtype=np.int64),
                col=np.ascontiguousarray(block.indices, dtype=np.int64),
                val=np.ascontiguousarray(block.data), threads=threads)
