"""spkernels on OpenCL devices: the functions of ``spkernels`` with the same bits, on a GPU (or
on the CPU through PoCL).

    import spkernels.opencl as cl
    cl.devices()                          # what OpenCL offers, and which devices can run these
    y = cl.matvec(A, x)                   # the bits of spkernels.matvec(A, x)
    M = cl.Matrix(A)                      # A kept on the device, for repeated calls
    y = cl.matvec(M, x); M.refresh()      # ... and its values copied again after A.data changed

``matvec``, ``matvec_add``, ``symmetric_matvec``, ``matmat`` and ``solve_triangular`` take the
arguments of the CPU functions, with ``device`` (an index into ``devices()``, a ``Device``, or
None for the first usable one) in place of ``threads``; they check every operand as those do,
with the operand checker before any device work, raise the same TypeError, ValueError and
OperandError for the same faults, and give the same bits under either scheme. A device failure
(out of device memory, a program that does not build cleanly) raises OpenCLError; neither an
error nor a refused call writes anything into ``out``.

Each function also takes a ``Matrix`` in place of its matrix: the matrix's structure and
values then stay on the device, and a call copies only the dense operands. Its values are
those copied at ``Matrix(...)`` or at the last ``refresh()``.

The library is libspkernels_opencl, found as the other libraries are (the package's ``_lib``
folder, the build tree, the prefix, or ``SPKERNELS_LIB_DIR``); ``SPKERNELS_OPENCL_LIB`` names
it directly.
"""

import collections
import ctypes
import numbers
import os
import threading
from typing import Optional

import numpy as np

from . import _native
from . import (_COMPLEX, _FLOAT, Plan, _dense, _matmat, _product, _product_kernel, _scheme,
               _solve_columns, _Sparse)
from ._native import Call, OperandError

__all__ = ["devices", "Device", "Matrix", "matvec", "matvec_add", "symmetric_matvec", "matmat",
           "solve_triangular", "OpenCLError"]

ENV_LIB = "SPKERNELS_OPENCL_LIB"
SCHEME_CODES = {"separate": 0, "fused": 1}
_ERROR_NAMES = {48: "SPK_ERR_CL_NO_DEVICE", 49: "SPK_ERR_CL_BUILD", 50: "SPK_ERR_CL_DEVICE",
                51: "SPK_ERR_CL_ARGUMENT"}
_ERR_NO_DEVICE = 48

#: One OpenCL device: ``index`` (what ``device=`` takes), the platform's and the device's names,
#: its OpenCL version and driver, whether it is a GPU, whether it can run the kernels (double
#: precision with fma, subnormals, infinities and NaN), its compute units and global memory.
Device = collections.namedtuple(
    "Device", "index platform name version gpu usable compute_units memory")


class OpenCLError(RuntimeError):
    """An OpenCL device could not do a call: no usable device, a program that did not build
    cleanly, or a failed OpenCL call (out of device memory). ``code`` is the error's name, e.g.
    "SPK_ERR_CL_DEVICE". Nothing has been written."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


class _DeviceDesc(ctypes.Structure):
    _fields_ = [("platform", ctypes.c_char * 128), ("name", ctypes.c_char * 128),
                ("version", ctypes.c_char * 128), ("is_gpu", ctypes.c_int32),
                ("usable", ctypes.c_int32), ("compute_units", ctypes.c_int32),
                ("memory", ctypes.c_uint64)]


def _library_path():
    path = _native.layer_library_path("opencl", "libspkernels_opencl.so", ENV_LIB)
    if not path:
        raise OpenCLError("this copy of spkernels was built without the OpenCL back end "
                          "(libspkernels_opencl: install ocl-icd-opencl-dev and "
                          f"opencl-c-headers and rebuild), or set {ENV_LIB} to the library",
                          _ERROR_NAMES[_ERR_NO_DEVICE])
    return path


_lib = None
_lock = threading.Lock()
_P = ctypes.c_void_p


def _library():
    global _lib
    if _lib is None:
        # The library needs the checker (libspkernels_check.so.0): loaded first, it answers that
        # need under its own name, wherever the package keeps it.
        _native._load("check")
        path = _library_path()
        if not os.path.isfile(path):
            raise OpenCLError(f"the OpenCL back end {path} does not exist (build it, or set "
                              f"{ENV_LIB})", _ERROR_NAMES[_ERR_NO_DEVICE])
        lib = ctypes.CDLL(path)
        lib.spk_cl_device_count.restype = ctypes.c_int32
        lib.spk_cl_device_count.argtypes = []
        lib.spk_cl_device_describe.argtypes = [ctypes.c_int32, ctypes.POINTER(_DeviceDesc)]
        lib.spk_cl_device_open.argtypes = [ctypes.POINTER(_P), ctypes.c_int32, ctypes.c_char_p,
                                           ctypes.c_size_t]
        lib.spk_cl_device_close.argtypes = [_P]
        lib.spk_cl_device_close.restype = None
        lib.spk_cl_error_name.argtypes = [ctypes.c_int]
        lib.spk_cl_error_name.restype = ctypes.c_char_p
        size = ctypes.c_size_t
        lib.spk_cl_matrix_create.argtypes = [ctypes.POINTER(_P), _P, ctypes.c_int,
                                             _P, size, _P, size, _P, size, _P, size,
                                             ctypes.c_char_p, size]
        lib.spk_cl_matrix_destroy.argtypes = [_P]
        lib.spk_cl_matrix_destroy.restype = None
        lib.spk_cl_matrix_set_values.argtypes = [_P, _P, size, _P, size, ctypes.c_char_p, size]
        dense = [ctypes.c_int, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_double,
                 _P, size, _P, size, _P, size, _P, size, ctypes.c_uint, ctypes.c_char_p, size]
        lib.spk_cl_matrix_run.argtypes = [_P] + dense
        lib.spk_cl_matrix_check.argtypes = [_P] + dense
        _lib = lib
    return _lib


def _error(code, message):
    name = _ERROR_NAMES.get(code)
    if name is None:
        name = _native.ERROR_NAMES.get(code, f"code {code}")
        return OperandError(message, name)
    return OpenCLError(f"{name}: {message}", name)


def devices() -> list:
    """Every device of every OpenCL platform, as ``Device`` tuples in the order ``device=``
    numbers them; an empty list where no OpenCL platform is installed. Raises OpenCLError when
    this copy of spkernels has no OpenCL back end."""
    lib = _library()
    found = []
    for index in range(lib.spk_cl_device_count()):
        d = _DeviceDesc()
        if lib.spk_cl_device_describe(index, ctypes.byref(d)) != 0:
            continue
        found.append(Device(index, d.platform.decode("utf-8", "replace"),
                            d.name.decode("utf-8", "replace"),
                            d.version.decode("utf-8", "replace"), bool(d.is_gpu),
                            bool(d.usable), d.compute_units, d.memory))
    return found


class _Opened:
    """An open device (its context and queue; each scheme's program built at first use)."""

    def __init__(self, index):
        lib = _library()
        handle = _P()
        message = ctypes.create_string_buffer(1024)
        code = lib.spk_cl_device_open(ctypes.byref(handle), index, message, len(message))
        if code != 0:
            raise _error(code, message.value.decode("utf-8", "replace"))
        self.handle = handle.value
        self.device = next(d for d in devices() if d.index == index)

    def __del__(self):
        if getattr(self, "handle", None) and _lib is not None:
            _lib.spk_cl_device_close(self.handle)
            self.handle = None


_opened = {}


def _device(device, where):
    """The open device that ``device`` names (None: the first usable one)."""
    if isinstance(device, Device):
        device = device.index
    if device is None:
        usable = [d.index for d in devices() if d.usable]
        if not usable:
            raise OpenCLError(f"{where}: no OpenCL device can run the kernels (none with double "
                              "precision; on Debian, pocl-opencl-icd runs them on the CPU)",
                              _ERROR_NAMES[_ERR_NO_DEVICE])
        device = usable[0]
    if isinstance(device, bool) or not isinstance(device, numbers.Integral):
        raise TypeError(f"{where}: device must be an int, a spkernels.opencl.Device or None, "
                        f"not {type(device).__name__}")
    with _lock:
        opened = _opened.get(int(device))
        if opened is None:
            opened = _opened[int(device)] = _Opened(int(device))
    return opened


def _address(array):
    return array.ctypes.data if array is not None and array.size else None


class Matrix:
    """A sparse matrix kept on an OpenCL device, for many calls.

    ``Matrix(A, device=None, scheme="fused")`` takes a CSR or CSC matrix or array (as the
    functions do), copies its structure and values to the device (int64 index arrays narrowed
    to int32 once) and keeps a copy of them here for the operand checks. Pass it where a
    function takes the matrix: ``matvec(M, x)``, ``matvec_add(M, x, y)``,
    ``symmetric_matvec(M, x)``, ``matmat(M, B)``, ``solve_triangular(M, b, lower=...)``; what a
    kernel needs beyond the arrays (a column-compressed product's transposed order of terms, a
    solve's level sets) is made at its first call and kept on the device.

    Calls use the values copied at creation or at the last ``refresh()``, and the structure as
    it was at creation: a later change to ``A.indices`` or ``A.indptr`` reaches nothing (make a
    new Matrix for a new structure). ``scheme`` is the matrix's: a call may repeat it but not
    change it. Every call is checked as the functions check it, on the kept copies.

    Raises TypeError or ValueError for a matrix the functions would refuse, OpenCLError when no
    device can take it.
    """

    def __init__(self, A, device=None, scheme: str = "fused") -> None:
        where = "spkernels.opencl.Matrix"
        self.scheme = _scheme(scheme, where)
        if isinstance(A, (Plan, Matrix)):
            raise TypeError(f"{where}: A must be a scipy.sparse CSR or CSC matrix or array, not "
                            f"a {type(A).__name__}")
        S = _Sparse(A, "A", where)
        self._opened = _device(device, where)
        self.device = self._opened.device
        self.matrix = A
        self.shape = (S.rows, S.cols)
        self.format = S.format
        self.is_complex = S.is_complex
        self._indices = np.array(S.indices, dtype=np.int32)
        self._indptr = np.array(S.indptr, dtype=np.int32)
        for array in (self._indices, self._indptr):
            array.flags.writeable = False
        self._values = (np.array(S.real()), np.array(S.imag()) if S.is_complex else None)
        message = ctypes.create_string_buffer(512)
        handle = _P()
        real, imag = self._values
        code = _library().spk_cl_matrix_create(
            ctypes.byref(handle), self._opened.handle, SCHEME_CODES[self.scheme],
            _address(real), real.size, _address(imag), 0 if imag is None else imag.size,
            _address(self._indices), self._indices.size, _address(self._indptr),
            self._indptr.size, message, len(message))
        if code != 0:
            raise _error(code, f"{where}: " + message.value.decode("utf-8", "replace"))
        self._handle = handle.value

    def refresh(self, data: Optional[np.ndarray] = None) -> None:
        """Copies new values to the device: ``A.data`` as it is now, or ``data``, a contiguous
        one-dimensional array of as many values. Real values for a real matrix; a complex
        matrix takes complex128 (a real array gives zero imaginary parts). On OpenCLError the
        matrix has no values until a refresh succeeds (its calls raise OpenCLError)."""
        where = "spkernels.opencl.Matrix.refresh"
        data = self.matrix.data if data is None else data
        if not isinstance(data, np.ndarray) or data.ndim != 1:
            raise TypeError(f"{where}: the values must be a one-dimensional numpy array")
        allowed = (_FLOAT, _COMPLEX) if self.is_complex else (_FLOAT,)
        if data.dtype not in allowed:
            names = " or ".join(str(d) for d in allowed)
            raise TypeError(f"{where}: the values have dtype {data.dtype}; expected {names}")
        if data.shape[0] != self._values[0].shape[0]:
            raise ValueError(f"{where}: {data.shape[0]} values for a matrix of "
                             f"{self._values[0].shape[0]} stored entries")
        real = np.array(data.real, dtype=np.float64)
        imag = np.array(data.imag, dtype=np.float64) if self.is_complex else None
        message = ctypes.create_string_buffer(512)
        code = _library().spk_cl_matrix_set_values(
            self._handle, _address(real), real.size, _address(imag),
            0 if imag is None else imag.size, message, len(message))
        if code != 0:
            raise _error(code, f"{where}: " + message.value.decode("utf-8", "replace"))
        self._values = (real, imag)

    def _sparse(self, name, where, formats=("csr", "csc"), complex_ok=True):
        """The matrix as the functions see a matrix argument (its kept copies)."""
        if self.format not in formats:
            kinds = " or ".join(f.upper() for f in formats)
            raise TypeError(f"{where}: {name} must be a scipy.sparse {kinds} matrix or array, "
                            f"not a Matrix of a {self.format.upper()} one")
        if self.is_complex and not complex_ok:
            raise TypeError(f"{where}: {name} has complex values; expected float64")
        return _Kept(self, name)

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle and _lib is not None:
            _lib.spk_cl_matrix_destroy(handle)
            self._handle = None

    def __repr__(self) -> str:
        return (f"<spkernels.opencl.Matrix of a {self.shape[0]}x{self.shape[1]} "
                f"{self.format.upper()} matrix, {self._indices.size} stored entries, "
                f"scheme={self.scheme!r}, on {self.device.name!r}>")


class _Kept:
    """A Matrix's copies in the shape of the functions' _Sparse."""

    def __init__(self, matrix, name):
        self.matrix = matrix
        self.format = matrix.format
        self.rows, self.cols = matrix.shape
        self.is_complex = matrix.is_complex
        self.indices, self.indptr = matrix._indices, matrix._indptr
        self._real, self._imag = matrix._values
        self.legend = (f"Aval, Aind, Aptr are {name}.data, {name}.indices, {name}.indptr as kept "
                       "on the device")

    @property
    def data(self):
        # Calls on a Matrix read its values on the device; this stands in for them in a call's
        # arguments (a complex matrix's only in the complex kernels, through real and imag).
        return self._real if self._imag is None else self._real + 1j * self._imag

    def real(self):
        return self._real

    def imag(self):
        return self._imag if self._imag is not None else np.zeros(self._real.shape[0])


# ---- Running calls ---------------------------------------------------------------------------

def _outputs(call):
    """The positions of the call's outputs (C, CIm) among its arguments."""
    return [i for i, name in enumerate(call.kernel.params) if name in ("C", "CIm")]


class _Single:
    """Calls run one by one on the device, their operands copied there for each call. The
    device is opened at the first run, after every check."""

    def __init__(self, device, scheme, where):
        self.device = device
        self.scheme = scheme
        self.where = where

    def check(self, call, flags):
        call.check(flags)

    def run(self, call, flags, outputs):
        opened = _device(self.device, self.where)
        function = _native._function(_library(), "spk_cl_" + call.name[:-len("_double")],
                                     ctypes.c_int, [_P, ctypes.c_int]
                                     + _native._check_argtypes(call.kernel.args))
        args = list(call.args)
        for i, out in zip(_outputs(call), outputs):
            args[i] = out
        message = ctypes.create_string_buffer(2048)
        code = function(opened.handle, SCHEME_CODES[self.scheme],
                        *_native._arguments(call.kernel, args, True), flags, message,
                        len(message))
        return code, message


class _OnMatrix:
    """Calls run on a Matrix: only the dense operands are copied."""

    def __init__(self, matrix):
        self.matrix = matrix

    def _call(self, function, call, flags, outputs):
        dims = list(call.args[:call.kernel.dims]) + [0] * (3 - call.kernel.dims)
        named = dict(zip(call.kernel.params, call.args))
        for i, out in zip(_outputs(call), outputs):
            named[call.kernel.params[i]] = out
        arrays = []
        for name in ("B", "BIm", "C", "CIm"):
            array = named.get(name)
            arrays += [_address(array), 0 if array is None else array.size]
        message = ctypes.create_string_buffer(2048)
        code = function(self.matrix._handle, call.kernel.number, *dims,
                        float(named.get("a", 0.0)), *arrays, flags, message, len(message))
        return code, message

    def check(self, call, flags):
        code, message = self._call(_library().spk_cl_matrix_check, call, flags,
                                   [call.args[i] for i in _outputs(call)])
        if code != 0:
            raise _refusal(call, code, message)

    def run(self, call, flags, outputs):
        return self._call(_library().spk_cl_matrix_run, call, flags, outputs)


def _refusal(call, code, message):
    text = message.value.decode("utf-8", "replace")
    if code in _ERROR_NAMES:
        return _error(code, text)
    detail = f"kernel {call.name}"
    if call.legend:
        detail += "; " + call.legend
    return _error(code, f"{text} ({detail})")


def _execute(calls, runner, flags=0, run=True):
    """Every check first, then every call on the device into new arrays, and only when all have
    succeeded are the results copied into the calls' outputs: a refused call or a device
    failure writes nothing."""
    for call in calls:
        runner.check(call, flags)
    if not run:
        return
    results = []
    for call in calls:
        targets = [call.args[i] for i in _outputs(call)]
        outputs = [np.array(t) for t in targets]  # copies: a scaled product reads C
        code, message = runner.run(call, flags, outputs)
        if code != 0:
            raise _refusal(call, code, message)
        results.append((targets, outputs))
    for targets, outputs in results:
        for target, out in zip(targets, outputs):
            target[...] = out


# ---- The functions ---------------------------------------------------------------------------

def _setup(A, scheme, device, where):
    """The scheme of a call (given, a Matrix's or a Plan's) and, for a Matrix, its runner."""
    if isinstance(A, Matrix):
        if scheme is not None and scheme != A.scheme:
            raise ValueError(f"{where}: scheme={scheme!r}, but the matrix was made for "
                             f"scheme={A.scheme!r}")
        if device is not None:
            index = device.index if isinstance(device, Device) else device
            if index != A.device.index:
                raise ValueError(f"{where}: device={device!r}, but the matrix is on device "
                                 f"{A.device.index}")
        return A.scheme, _OnMatrix(A)
    if isinstance(A, Plan):
        if scheme is not None and scheme != A.scheme:
            raise ValueError(f"{where}: scheme={scheme!r}, but the plan was made for "
                             f"scheme={A.scheme!r}")
        return A.scheme, None
    return _scheme("fused" if scheme is None else scheme, where), None


def _sparse(A, name, where, runner, **kinds):
    if runner is not None:
        return runner.matrix._sparse(name, where, **kinds)
    return _Sparse(A, name, where, **kinds)


def _single(runner, device, scheme, where):
    if runner is not None:
        return runner
    if device is not None and not isinstance(device, Device) and (
            isinstance(device, bool) or not isinstance(device, numbers.Integral)):
        raise TypeError(f"{where}: device must be an int, a spkernels.opencl.Device or None, "
                        f"not {type(device).__name__}")
    return _Single(device, scheme, where)


def matvec(A, x: np.ndarray, out: Optional[np.ndarray] = None, scheme: Optional[str] = None,
           device=None) -> np.ndarray:
    """``A @ x`` on an OpenCL device, with the bits of ``spkernels.matvec(A, x)``; returns
    ``out``. ``A`` is what ``spkernels.matvec`` takes, or a ``Matrix``; ``x``, ``out``,
    ``scheme`` and the errors are as there. ``device``: an index into ``devices()``, a
    ``Device``, or None (the first usable one; a Matrix's own)."""
    where = "spkernels.opencl.matvec"
    scheme, runner = _setup(A, scheme, device, where)
    S = _sparse(A, "A", where, runner)
    dims = (S.cols, S.rows) if S.format == "csr" else (S.rows, S.cols)
    return _product(where, S.format, dims, S, x, out,
                    lambda: _single(runner, device, scheme, where), execute=_execute)


def matvec_add(A, x: np.ndarray, y: np.ndarray, alpha: float = 1.0,
               scheme: Optional[str] = None, device=None) -> np.ndarray:
    """``y += alpha * (A @ x)`` in place on an OpenCL device, with the bits of
    ``spkernels.matvec_add``; returns ``y``. Arguments and errors as there and in ``matvec``."""
    where = "spkernels.opencl.matvec_add"
    scheme, runner = _setup(A, scheme, device, where)
    if isinstance(alpha, bool) or not isinstance(alpha, numbers.Real):
        raise TypeError(f"{where}: alpha must be a real number, not {type(alpha).__name__}")
    S = _sparse(A, "A", where, runner, complex_ok=False)
    _dense(x, "x", (S.cols,), where, (_FLOAT,))
    _dense(y, "y", (S.rows,), where, (_FLOAT,))
    if not y.flags.writeable:
        raise ValueError(f"{where}: y is read-only")
    dims = (S.cols, S.rows) if S.format == "csr" else (S.rows, S.cols)
    kernel = _product_kernel(S.format, _native.KERNEL_SCALED)
    _execute([Call(kernel, *dims, float(alpha), S.data, S.indices, S.indptr, x, y,
                   legend=S.legend + "; B is x; C is y")],
             _single(runner, device, scheme, where))
    return y


def symmetric_matvec(U, x: np.ndarray, out: Optional[np.ndarray] = None,
                     scheme: Optional[str] = None, device=None) -> np.ndarray:
    """The product with the symmetric matrix whose diagonal and upper triangle the square CSR
    ``U`` holds, on an OpenCL device, with the bits of ``spkernels.symmetric_matvec``; returns
    ``out``. Arguments and errors as there and in ``matvec``."""
    where = "spkernels.opencl.symmetric_matvec"
    scheme, runner = _setup(U, scheme, device, where)
    S = _sparse(U, "U", where, runner, formats=("csr",))
    if S.rows != S.cols:
        raise ValueError(f"{where}: U must be square, not {S.rows} x {S.cols}")
    return _product(where, "symmetric", (S.rows, S.cols), S, x, out,
                    lambda: _single(runner, device, scheme, where), execute=_execute)


def matmat(A, B: np.ndarray, out: Optional[np.ndarray] = None, scheme: Optional[str] = None,
           device=None) -> np.ndarray:
    """``A @ B`` for a real CSC ``A`` and a Fortran-ordered float64 ``B`` on an OpenCL device,
    with the bits of ``spkernels.matmat``; returns ``out``. Arguments and errors as there."""
    where = "spkernels.opencl.matmat"
    scheme, runner = _setup(A, scheme, device, where)
    S = _sparse(A, "A", where, runner, formats=("csc",), complex_ok=False)
    return _matmat(where, S, B, out, lambda: _single(runner, device, scheme, where),
                   execute=_execute)


def solve_triangular(T, b: np.ndarray, lower: bool = True, out: Optional[np.ndarray] = None,
                     scheme: Optional[str] = None, device=None) -> np.ndarray:
    """Solve ``T @ out = b`` for a real, square, triangular CSR or CSC ``T`` on an OpenCL
    device, with the bits of ``spkernels.solve_triangular``; returns ``out``. Arguments and
    errors as there (a zero divisor is refused; ``out`` may be ``b``). The rows are solved by
    level sets, each row's arithmetic in the sequential order."""
    where = "spkernels.opencl.solve_triangular"
    scheme, runner = _setup(T, scheme, device, where)
    S = _sparse(T, "T", where, runner, complex_ok=False)
    if S.rows != S.cols:
        raise ValueError(f"{where}: T must be square, not {S.rows} x {S.cols}")
    return _solve_columns(where, T.matrix if isinstance(T, (Matrix, Plan)) else T, S, b, lower,
                          out, lambda: _single(runner, device, scheme, where), execute=_execute)
