"""Loading of the built libraries and typed calls of the kernels and their operand checks.

Five shared objects are used:
  spkernels_powerpc.so        every kernel, multiply-add pairs fused   (scheme "fused")
  spkernels_separate.so       every kernel, each operation rounded     (scheme "separate")
  libspkernels_check.so       one operand check for each kernel
  libspkernels_parallel.so    plans and the kernels split over OpenMP threads (either scheme);
                              loaded only when a call runs on more than one thread
  libspkernels_krylov.so      the Krylov solvers (spkernels.linalg); loaded at their first call

Where they are found:
  1. the directory named by the environment variable SPKERNELS_LIB_DIR, which must hold them;
  2. otherwise the paths recorded in the module ``_locations``, which the build writes next to
     this file (build tree and installed copy alike).
Nothing else is searched.
"""

import ctypes
import os

import numpy as np

ENV_LIB_DIR = "SPKERNELS_LIB_DIR"
FILE_NAMES = {
    "fused": "spkernels_powerpc.so",
    "separate": "spkernels_separate.so",
    "check": "libspkernels_check.so",
    "parallel": "libspkernels_parallel.so",
    "krylov": "libspkernels_krylov.so",
}
SCHEMES = ("fused", "separate")

# Error codes of the checker.
OK = 0
ERR_APTR = 2
ERR_INDEX = 3
ERROR_NAMES = {
    1: "SPK_ERR_DIMENSION",
    2: "SPK_ERR_APTR",
    3: "SPK_ERR_INDEX",
    4: "SPK_ERR_LENGTH",
    5: "SPK_ERR_OVERLAP",
    6: "SPK_ERR_STRUCTURE",
    7: "SPK_ERR_ZERO_DIVISOR",
    8: "SPK_ERR_NULL",
}
ERR_STRUCTURE = 6
CHECK_ZERO_DIVISOR = 1

# Parameter lists of the kernels, one letter a parameter:
#   i  32-bit signed integer      a  double by value
#   D  array of doubles           I  array of 32-bit signed integers
SIGNATURES = {
    "CSC_VecMult_CAB_double": "iiDIIDD",
    "CSR_VecMult_CAB_double": "iiDIIDD",
    "CSC_VecMult_CaABC_double": "iiaDIIDD",
    "CSR_VecMult_CaABC_double": "iiaDIIDD",
    "CSC_CmplxVecMult_CAB_double": "iiDDIIDDDD",
    "CSR_CmplxVecMult_CAB_double": "iiDDIIDDDD",
    "CSRsymm_VecMult_CAB_double": "iiDIIDD",
    "CSRsymm_CmplxVecMult_CAB_double": "iiDDIIDDDD",
    "CSC_MatMult_CAB_double": "iiiDIIDiD",
    "CSC_VecTriangSlvLD_CAB_double": "iDIIDD",
    "CSC_VecTriangSlvUD_CAB_double": "iDIIDD",
    "CSR_VecTriangSlvLD_CAB_double": "iDIIDD",
    "CSR_VecTriangSlvUD_CAB_double": "iDIIDD",
}

_SCALAR_TYPES = {"i": ctypes.c_int32, "a": ctypes.c_double}
_ARRAY_DTYPES = {"D": np.dtype(np.float64), "I": np.dtype(np.int32)}


class OperandError(ValueError):
    """An operand that breaks a precondition of the kernel it was meant for.

    ``code`` is the checker's error name, e.g. "SPK_ERR_INDEX"; the message is the checker's,
    followed by the kernel and by what its array names stand for in the call.
    """

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def library_paths():
    """The paths of the four libraries, by role ("fused", "separate", "check", "parallel")."""
    directory = os.environ.get(ENV_LIB_DIR)
    if directory:
        return {role: os.path.join(directory, name) for role, name in FILE_NAMES.items()}
    try:
        from . import _locations
    except ImportError:
        raise OSError(
            "spkernels: this copy of the package does not know where the libraries are (no "
            "_locations.py next to it); use the copy in <build>/python or the installed one, or "
            f"set {ENV_LIB_DIR} to a directory that holds "
            + ", ".join(FILE_NAMES.values())) from None
    # Other layers (the MPI one) record their own libraries there too.
    return {role: path for role, path in _locations.paths().items() if role in FILE_NAMES}


_loaded = {}


def _load(role):
    library = _loaded.get(role)
    if library is None:
        if role == "parallel":
            # The parallel library needs the checker (libspkernels_check.so.0): loaded first,
            # it answers that need under its own name, wherever it lies.
            _load("check")
        if role == "krylov":
            _load("parallel")  # likewise, with the checker before it
        path = library_paths()[role]
        if not os.path.isfile(path):
            raise OSError(f"spkernels: the {role} library {path} does not exist (build it, or set "
                          f"{ENV_LIB_DIR} to a directory that holds {FILE_NAMES[role]})")
        library = _loaded[role] = ctypes.CDLL(path)
    return library


def load_krylov():
    """The solvers' library (libspkernels_krylov.so), with the layers it needs."""
    return _load("krylov")


def _function(library, name, restype, argtypes):
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


def version(scheme):
    library = _load(scheme)
    function = _function(library, "mexVersion", ctypes.c_char_p, [])
    return function().decode("ascii")


def _kernel_argtypes(signature):
    return [_SCALAR_TYPES.get(letter, ctypes.c_void_p) for letter in signature]


def _check_argtypes(signature):
    types = []
    for letter in signature:
        if letter in _ARRAY_DTYPES:
            types += [ctypes.c_void_p, ctypes.c_size_t]
        else:
            types.append(_SCALAR_TYPES[letter])
    return types + [ctypes.c_uint, ctypes.c_char_p, ctypes.c_size_t]


def _arguments(name, args, with_lengths):
    signature = SIGNATURES[name]
    if len(args) != len(signature):
        raise AssertionError(f"{name} takes {len(signature)} parameters, {len(args)} given")
    converted = []
    for letter, value in zip(signature, args):
        if letter in _ARRAY_DTYPES:
            # Internal invariant: the public layer hands over only exact, contiguous arrays.
            if value.dtype != _ARRAY_DTYPES[letter] or not value.flags.c_contiguous:
                raise AssertionError(f"{name}: array of the wrong kind reached the call")
            converted.append(value.ctypes.data if value.size else None)
            if with_lengths:
                converted.append(value.size)
        else:
            converted.append(value)
    return converted


def execute(calls, runner, flags=0, run=True):
    """Runs the kernel calls behind one public call: every operand check first, then, only when
    all have passed (and ``run`` is set), every kernel, so that a refused call writes nothing.
    ``runner`` decides how a call is checked and run (``_plans.Sequential`` or
    ``_plans.Planned``); this is the one place where the package calls into the kernel
    libraries."""
    for call in calls:
        runner.check(call, flags)
    if run:
        for call in calls:
            runner.run(call)


class Call:
    """One intended kernel call: its name and its arguments in the kernel's order (arrays as
    numpy arrays). ``check`` runs the operand check; ``run`` runs the kernel. ``new_outputs``:
    the outputs are arrays the public call made and drops on an error, so a kernel that checks
    its indices as it runs may be refused after writing some of them."""

    def __init__(self, name, *args, legend="", new_outputs=False):
        self.name = name
        self.args = args
        self.legend = legend
        self.new_outputs = new_outputs

    def check(self, flags=0):
        library = _load("check")
        function = _function(library, "spk_check_" + self.name, ctypes.c_int,
                             _check_argtypes(SIGNATURES[self.name]))
        message = ctypes.create_string_buffer(512)
        code = function(*_arguments(self.name, self.args, True), flags, message, len(message))
        if code != OK:
            text = message.value.decode("utf-8", "replace")
            detail = f"kernel {self.name}"
            if self.legend:
                detail += "; " + self.legend
            raise OperandError(f"{text} ({detail})", ERROR_NAMES.get(code, f"code {code}"))

    def run(self, scheme):
        library = _load(scheme)
        function = _function(library, self.name, None, _kernel_argtypes(SIGNATURES[self.name]))
        function(*_arguments(self.name, self.args, False))


# ---- The parallel layer ------------------------------------------------------------------

KERNELS = list(SIGNATURES)  # in the order of the parallel layer's kernel numbers
SCHEME_CODES = {"separate": 0, "fused": 1}
PLAN_CHECK_INDICES = 2  # spk_plan_create's SPK_PLAN_CHECK_INDICES
ERR_PLAN_OPERAND = 33
PLAN_ERROR_NAMES = {32: "SPK_ERR_PLAN_KERNEL", 33: "SPK_ERR_PLAN_OPERAND",
                    34: "SPK_ERR_PLAN_ARGUMENT", 35: "SPK_ERR_PLAN_MEMORY"}


def default_threads():
    """What OpenMP would use for a parallel region started now (OMP_NUM_THREADS, or the
    number of processors); 1 where the parallel library is absent."""
    if not os.path.isfile(library_paths()["parallel"]):
        return 1
    library = _loaded.get("gomp")
    if library is None:
        library = _loaded["gomp"] = ctypes.CDLL("libgomp.so.1")
    return max(1, int(library.omp_get_max_threads()))


def _error_name(code):
    return ERROR_NAMES.get(code) or PLAN_ERROR_NAMES.get(code) or f"code {code}"


class NativePlan:
    """A plan of the parallel layer for one kernel, one scheme and one thread count, over the
    index arrays ``indices`` and ``indptr``, which it keeps alive: the executors recognise the
    structure by address, so these must be arrays nobody else writes to."""

    def __init__(self, name, scheme, dims, indices, indptr, threads, flags=0):
        library = _load("parallel")
        create = _function(library, "spk_plan_create", ctypes.c_int,
                           [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int, ctypes.c_int]
                           + [ctypes.c_int32] * 3
                           + [ctypes.c_void_p, ctypes.c_size_t] * 2
                           + [ctypes.c_int, ctypes.c_uint, ctypes.c_char_p, ctypes.c_size_t])
        self._destroy = _function(library, "spk_plan_destroy", None, [ctypes.c_void_p])
        self.name = name
        self.flags = flags
        self.dims = tuple(dims) + (0,) * (3 - len(dims))
        self._keep = (indices, indptr)
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(512)
        code = create(ctypes.byref(handle), KERNELS.index(name), SCHEME_CODES[scheme],
                      *self.dims, indices.ctypes.data if indices.size else None, indices.size,
                      indptr.ctypes.data if indptr.size else None, indptr.size, threads, flags,
                      message, len(message))
        if code != OK:
            raise OperandError(f"{message.value.decode('utf-8', 'replace')} (kernel {name})",
                               _error_name(code))
        self.handle = handle.value
        path = _function(library, "spk_plan_path", ctypes.c_int, [ctypes.c_void_p])
        self.parallel = path(self.handle) == 0  # SPK_PATH_PARALLEL
        reason = _function(library, "spk_plan_reason", ctypes.c_char_p, [ctypes.c_void_p])
        self.reason = reason(self.handle).decode("utf-8", "replace")
        gain = _function(library, "spk_plan_gain", ctypes.c_double, [ctypes.c_void_p])
        self.gain = gain(self.handle)
        executor = "spk_parallel_" + name[:-len("_double")]
        self._execute = _function(library, executor, ctypes.c_int,
                                  [ctypes.c_void_p] + _kernel_argtypes(SIGNATURES[name]))

    def run(self, call):
        """Runs the call; False when a plan that checks indices found start positions other
        than its own (the structure changed: a new plan follows it)."""
        code = self._execute(self.handle, *_arguments(call.name, call.args, False))
        if self.flags & PLAN_CHECK_INDICES:
            if code in (ERR_INDEX, ERR_APTR):
                # What the call's own check left to the executor: the operand checker names it.
                call.check()
            if code == ERR_PLAN_OPERAND:
                return False
        if code != OK:
            # The public layer hands over only calls of this plan's kernel and structure.
            raise AssertionError(f"{call.name}: the parallel layer refused a checked call "
                                 f"({_error_name(code)})")
        return True

    def __del__(self):
        handle = getattr(self, "handle", None)
        if handle:
            self._destroy(handle)
            self.handle = None


def last_call_parallel():
    """Whether the calling thread's last executor call was split over threads (for tests)."""
    function = _function(_load("parallel"), "spk_parallel_last_call_path", ctypes.c_int, [])
    return function() == 0
