"""Exact dot products and norms, through libspkernels_krylov.

``dot`` gives the sum of x[i] * y[i] computed exactly and rounded once to the nearest double
(ties to even): the correctly rounded dot product, the same bits for every thread count.
``norm`` gives the square root of the exact sum of squares rounded to 53 bits (no overflow or
underflow on the way), rounded to nearest. See docs/dot.md.
"""

import ctypes
import numbers
from typing import Optional

import numpy as np

from . import _native

_FLOAT = np.dtype(np.float64)
_INT32_MAX = 2**31 - 1
_lib = None


def _library():
    global _lib
    if _lib is None:
        lib = _native._load("krylov")
        p, result = ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)
        lib.spk_dot_threads.argtypes = [ctypes.c_int, ctypes.c_int64, p, p, result]
        lib.spk_norm_threads.argtypes = [ctypes.c_int, ctypes.c_int64, p, result]
        lib.spk_krylov_error_name.argtypes = [ctypes.c_int]
        lib.spk_krylov_error_name.restype = ctypes.c_char_p
        _lib = lib
    return _lib


def vector(v, name, where):
    """v as the library reads it: a one-dimensional float64 numpy array, contiguous (a strided
    view is copied, which changes no bits); anything else raises, naming the argument."""
    if not isinstance(v, np.ndarray):
        raise TypeError(f"{where}: {name} must be a numpy array of float64, not "
                        f"{type(v).__name__}")
    if v.dtype != _FLOAT:
        raise TypeError(f"{where}: {name} has dtype {v.dtype}; expected float64 (nothing is "
                        "converted)")
    if v.ndim != 1:
        raise ValueError(f"{where}: {name} has shape {v.shape}; expected a one-dimensional array")
    return np.ascontiguousarray(v)


def _threads(threads, where):
    if threads is None:
        return 0  # what OpenMP would use
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"{where}: threads must be an int, not {type(threads).__name__}")
    if not 1 <= threads <= _INT32_MAX:
        raise ValueError(f"{where}: threads = {threads}; it must be at least 1 (None: what "
                         "OpenMP would use)" if threads < 1 else
                         f"{where}: threads = {threads}; at most {_INT32_MAX}")
    return int(threads)


def _address(v):
    return ctypes.c_void_p(v.ctypes.data) if v.size else None


def _call(function, *args):
    result = ctypes.c_double()
    code = function(*args, ctypes.byref(result))
    if code != 0:  # every argument was checked above
        name = _library().spk_krylov_error_name(code).decode()
        raise RuntimeError(f"libspkernels_krylov refused checked arguments: {name}")
    return result.value


def dot(x: np.ndarray, y: np.ndarray, threads: Optional[int] = None) -> float:
    """The exact dot product of x and y, rounded once to the nearest double (ties to even).

    x, y      one-dimensional float64 numpy arrays of one length (strided views are copied).
    threads   OpenMP threads (None: what OpenMP would use); the bits do not depend on it.

    Independent of the order of the terms and of the thread count: the same float as
    ``spkernels.mpi.dot`` over the same elements split across ranks. Special values as in IEEE
    arithmetic: a NaN gives NaN, and so do inf * 0 and infinite products of both signs;
    otherwise an infinite product gives that infinity. Finite products never overflow (1e200
    * 1e200 is held exactly): only an exact sum beyond the range of doubles gives +-inf. An
    exact zero is +0.0.
    """
    where = "spkernels.dot"
    x, y = vector(x, "x", where), vector(y, "y", where)
    if x.shape != y.shape:
        raise ValueError(f"{where}: x has {x.shape[0]} elements and y {y.shape[0]}; they must "
                         "have one length")
    count = _threads(threads, where)
    return _call(_library().spk_dot_threads, count, x.shape[0], _address(x), _address(y))


def norm(x: np.ndarray, threads: Optional[int] = None) -> float:
    """The Euclidean norm sqrt(sum x[i]**2): the sum of squares exact, rounded once to 53
    significant bits with no limit on its exponent (so neither overflow nor underflow on the
    way), its square root rounded to nearest, and a result below 2**-1022 rounded once more to
    the subnormal doubles. Wherever ``dot(x, x)`` is a normal float, this is exactly
    ``math.sqrt(dot(x, x))``; always within one unit in the last place of the exact norm.

    x         a one-dimensional float64 numpy array (a strided view is copied).
    threads   OpenMP threads (None: what OpenMP would use); the bits do not depend on it.

    A NaN gives NaN; otherwise an infinity gives inf. An empty x gives 0.0.
    """
    where = "spkernels.norm"
    x = vector(x, "x", where)
    count = _threads(threads, where)
    return _call(_library().spk_norm_threads, count, x.shape[0], _address(x))
