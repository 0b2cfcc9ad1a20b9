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

Making the matrix and every product are collective: every rank of the communicator calls
them, in the same order. A malformed block on any rank raises on every rank, with the
message of the lowest rank that found it.
"""

import ctypes
import os
from typing import Optional

import numpy as np
import scipy.sparse

from . import _native

__all__ = ["RowBlockMatrix", "DistributedError"]

ORDERS = {"csr": 0, "csc": 1, "symmetric": 2}
SCHEMES = {"separate": 0, "fused": 1}
# The library: SPKERNELS_MPI_LIB names it; otherwise libspkernels_mpi.so in SPKERNELS_LIB_DIR,
# where that is set; otherwise the path the build recorded.
ENV_LIB = "SPKERNELS_MPI_LIB"

_ERROR_NAMES = {40: "SPK_ERR_MPI_SPLIT", 41: "SPK_ERR_MPI_ORDER", 42: "SPK_ERR_MPI_ARGUMENT",
                43: "SPK_ERR_MPI_COMM", 44: "SPK_ERR_MPI_MEMORY"}


class DistributedError(ValueError):
    """A refused distributed call; ``code`` is the error's name, e.g. "SPK_ERR_MPI_SPLIT"."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def _library_path():
    path = os.environ.get(ENV_LIB)
    if path:
        return path
    directory = os.environ.get(_native.ENV_LIB_DIR)
    if directory:
        return os.path.join(directory, "libspkernels_mpi.so")
    try:
        from . import _locations
    except ImportError:
        _locations = None
    path = _locations.paths().get("mpi") if _locations else None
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
        _lib = lib
    return _lib


def _error(code, message=""):
    name = _ERROR_NAMES.get(code) or _native.ERROR_NAMES.get(code, f"error {code}")
    return DistributedError(f"{name}: {message}" if message else name, name)


def _address(array):
    return ctypes.c_void_p(array.ctypes.data) if array.size else None


class RowBlockMatrix:
    """A square matrix distributed by rows: this rank's block and the plan to multiply it.

    comm       an mpi4py intracommunicator; every rank of it makes its part at once.
    A_local    scipy sparse matrix of this rank's rows (converted to CSR), with global column
               indices: shape (local rows, shape[1]).
    first_row  the first global row of the block; the blocks follow each other in rank order
               and cover every row once (empty blocks are fine).
    shape      the global shape (n, n).
    order      "csr": each row's terms in storage order (``matvec`` on a CSR matrix);
               "csc": each element's terms in ascending column (``matvec`` on the CSC form,
               ``A.tocsc()``); "symmetric": the matrix from its diagonal and upper triangle
               (``symmetric_matvec``), entries below the diagonal passed over.
    scheme     "fused" or "separate", as everywhere in spkernels.
    threads    threads of the local products on this rank (None: OpenMP's default); the
               bits do not depend on it.

    The arrays are copied: A_local may change afterwards without effect.
    """

    def __init__(self, comm, A_local, first_row: int, shape, order: str = "csr",
                 scheme: str = "fused", threads: Optional[int] = None):
        if order not in ORDERS:
            raise ValueError(f"order = {order!r}: expected one of {sorted(ORDERS)}")
        if scheme not in SCHEMES:
            raise ValueError(f"scheme = {scheme!r}: expected 'fused' or 'separate'")
        n, m = (int(shape[0]), int(shape[1]))
        if n != m:
            raise ValueError(f"shape = {tuple(shape)}: the matrix must be square, since x is "
                             "distributed by the same rows as y")
        if threads is not None and int(threads) < 0:
            raise ValueError(f"threads = {threads} is negative")
        block = scipy.sparse.csr_matrix(A_local)
        if block.shape[1] != m:
            raise ValueError(f"A_local has {block.shape[1]} columns, the matrix {m}: the block "
                             "holds whole rows with global column indices")
        from mpi4py import MPI
        lib = _library()
        self._comm = comm
        self.rows = int(block.shape[0])
        self.first_row = int(first_row)
        self.shape = (n, m)
        self.order = order
        self.scheme = scheme
        ptr = np.ascontiguousarray(block.indptr, dtype=np.int64)
        col = np.ascontiguousarray(block.indices, dtype=np.int64)
        val = np.ascontiguousarray(block.data, dtype=np.float64)
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(512)
        code = lib.spk_mpi_matrix_create(
            ctypes.byref(handle), ctypes.c_void_p(MPI._handleof(comm)), ORDERS[order],
            SCHEMES[scheme], n, self.first_row, self.rows, _address(ptr), _address(col),
            _address(val), int(threads or 0), message, len(message))
        if code != 0:
            raise _error(code, message.value.decode(errors="replace"))
        self._handle = handle

    def _vector(self, x, name, columns=None):
        x = np.asarray(x)
        if x.dtype != np.float64:
            raise TypeError(f"{name} has dtype {x.dtype}: expected float64")
        want = (self.rows,) if columns is None else (self.rows, columns)
        if x.shape != want:
            raise ValueError(f"{name} has shape {x.shape}: expected {want}, this rank's rows")
        return np.asfortranarray(x)

    def matvec(self, x_local: np.ndarray, out: Optional[np.ndarray] = None) -> np.ndarray:
        """y = A x on this rank's rows; x_local and the result hold this rank's rows."""
        x = self._vector(x_local, "x_local")
        y = np.empty(self.rows) if out is None else out
        if y.shape != (self.rows,) or y.dtype != np.float64 or not y.flags.c_contiguous:
            raise ValueError(f"out must be a contiguous float64 array of shape ({self.rows},)")
        code = _library().spk_mpi_matvec(self._handle, _address(x), _address(y))
        if code != 0:
            raise _error(code)
        return y

    def matvec_add(self, x_local: np.ndarray, y_local: np.ndarray,
                   alpha: float = 1.0) -> np.ndarray:
        """y = alpha A x + y in place on this rank's rows ("csr" order only, as the
        accumulating row-compressed product: each term (alpha * x[col]) * value)."""
        x = self._vector(x_local, "x_local")
        y = y_local
        if not isinstance(y, np.ndarray) or y.shape != (self.rows,) or y.dtype != np.float64 \
                or not y.flags.c_contiguous or not y.flags.writeable:
            raise ValueError(f"y_local must be a writeable contiguous float64 array of shape "
                             f"({self.rows},)")
        code = _library().spk_mpi_matvec_add(self._handle, float(alpha), _address(x), _address(y))
        if code != 0:
            raise _error(code, f"matvec_add is defined for the 'csr' order, not {self.order!r}"
                         if code == 41 else "")
        return y

    def matmat(self, X_local: np.ndarray) -> np.ndarray:
        """Y = A X for k right-hand sides at once (X_local: this rank's rows, shape (rows, k));
        column j of Y has the bits of ``matvec`` on column j of X."""
        X_local = np.asarray(X_local)
        if X_local.ndim != 2:
            raise ValueError(f"X_local has {X_local.ndim} dimensions: expected (rows, k)")
        k = X_local.shape[1]
        X = self._vector(X_local, "X_local", k)
        Y = np.empty((self.rows, k), order="F")
        ld = max(self.rows, 1)
        code = _library().spk_mpi_matmat(self._handle, k, _address(X), ld, _address(Y), ld)
        if code != 0:
            raise _error(code)
        return Y

    def info(self) -> dict:
        """This rank's share: rows, stored entries (mirrored ones included), ghost values
        received and values sent per product, and the neighbours of the exchange."""
        values = [ctypes.c_int64() for _ in range(4)] + [ctypes.c_int() for _ in range(2)]
        _library().spk_mpi_matrix_info(self._handle, *[ctypes.byref(v) for v in values])
        keys = ("rows", "stored", "ghosts_received", "values_sent", "sources", "destinations")
        return {key: v.value for key, v in zip(keys, values)}

    def free(self) -> None:
        """Frees the plan (collective). Called on garbage collection otherwise."""
        if getattr(self, "_handle", None) is not None:
            from mpi4py import MPI
            if not MPI.Is_finalized():
                _library().spk_mpi_matrix_destroy(self._handle)
            self._handle = None

    def __del__(self):
        self.free()
