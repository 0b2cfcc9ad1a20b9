"""Loading of the built libraries and typed calls of the kernels and their operand checks.

Five shared objects are used:
  spkernels_powerpc.so        every kernel, multiply-add pairs fused   (scheme "fused")
  spkernels_separate.so       every kernel, each operation rounded     (scheme "separate")
  libspkernels_check.so       one operand check for each kernel
  libspkernels_parallel.so    plans and the kernels split over OpenMP threads (either scheme),
                              and the checked structures behind Plan and the row products;
                              loaded only when a call needs one of them
  libspkernels_krylov.so      exact dot products and norms, and the Krylov solvers
                              (spkernels.linalg); loaded by the first call of one of them

Where they are found:
  1. the directory named by the environment variable SPKERNELS_LIB_DIR, which must hold them;
  2. otherwise the paths recorded in the module ``_locations``, which the build writes next to
     this file (build tree and installed copy alike).
Nothing else is searched.
"""

import collections.abc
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
ERR_STRUCTURE = 6
CHECK_ZERO_DIVISOR = 1

# spk_kernel_desc (kernels.h): what each kernel computes and its parameter list.
FAMILY_PRODUCT, FAMILY_SOLVE = 0, 1
STORAGE_COLUMNS, STORAGE_ROWS, STORAGE_SYMMETRIC = 0, 1, 2
TRIANGLE_NONE, TRIANGLE_LOWER, TRIANGLE_UPPER = 0, 1, 2
KERNEL_COMPLEX, KERNEL_SCALED, KERNEL_MATRIX, KERNEL_CLEARS = 1, 2, 4, 8
# The flags that tell kernels of one family and storage apart.
_KIND_FLAGS = KERNEL_COMPLEX | KERNEL_SCALED | KERNEL_MATRIX


class _KernelDesc(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("family", ctypes.c_int), ("storage", ctypes.c_int),
                ("triangle", ctypes.c_int), ("flags", ctypes.c_uint), ("dims", ctypes.c_int32),
                ("args", ctypes.c_char_p), ("params", ctypes.c_char_p)]


class Kernel:
    """One row of the kernels' table, as the checker library describes it: ``number`` (its
    spk_kernel), ``name`` (the exported symbol), ``family``, ``storage``, ``triangle``,
    ``flags``, and its parameter list: ``args`` one letter a parameter (i a 32-bit integer, a a
    double by value, D an array of doubles, I an array of 32-bit integers), ``params`` their
    names, ``dims`` how many leading dimensions it has."""

    def __init__(self, number, desc):
        self.number = number
        self.name = desc.name.decode("ascii")
        self.family = desc.family
        self.storage = desc.storage
        self.triangle = desc.triangle
        self.flags = desc.flags
        self.dims = desc.dims
        self.args = desc.args.decode("ascii")
        self.params = tuple(desc.params.decode("ascii").split())

    @property
    def is_solve(self):
        return self.family == FAMILY_SOLVE

    def __repr__(self):
        return f"<kernel {self.number} {self.name}>"


_table = []


def kernels():
    """The kernels' table, read from the checker library at the first use."""
    if not _table:
        library = _load("check")
        count = _function(library, "spk_kernel_count", ctypes.c_int, [])
        info = _function(library, "spk_kernel_info", ctypes.c_int,
                         [ctypes.c_int, ctypes.POINTER(_KernelDesc)])
        rows = []
        for number in range(count()):
            desc = _KernelDesc()
            if info(number, ctypes.byref(desc)) != OK:
                raise AssertionError(f"spkernels: the checker does not describe kernel {number}")
            rows.append(Kernel(number, desc))
        _table[:] = rows
    return _table


_chosen = {}


def kernel(family, storage, triangle=TRIANGLE_NONE, flags=0):
    """The kernel of ``family`` on operands stored as ``storage``, holding ``triangle`` (a
    solve), whose kind (complex, scaled, dense matrix) is ``flags``."""
    key = (family, storage, triangle, flags)
    chosen = _chosen.get(key)
    if chosen is None:
        chosen = _chosen[key] = _find_kernel(*key)
    return chosen


def _find_kernel(family, storage, triangle, flags):
    found = [k for k in kernels() if k.family == family and k.storage == storage
             and k.triangle == triangle and k.flags & _KIND_FLAGS == flags]
    if len(found) != 1:
        raise AssertionError(f"spkernels: {len(found)} kernels of family {family}, storage "
                             f"{storage}, triangle {triangle}, flags {flags}")
    return found[0]


class _ErrorNames(collections.abc.Mapping):
    """Error code -> name, e.g. 3 -> "SPK_ERR_INDEX", as a library names it; read at the first
    use, so that importing the package loads nothing."""

    def __init__(self, role, function):
        self._role = role
        self._function = function
        self._names = {}

    def __getitem__(self, code):
        name = self._names.get(code)
        if name is None:
            lookup = _function(_load(self._role), self._function, ctypes.c_char_p, [ctypes.c_int])
            name = lookup(code).decode("ascii")
            if name == "unknown":
                raise KeyError(code)
            self._names[code] = name
        return name

    def __iter__(self):
        return iter(self._names)

    def __len__(self):
        return len(self._names)


ERROR_NAMES = _ErrorNames("check", "spk_check_error_name")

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
    """The paths of the five libraries, by role ("fused", "separate", "check", "parallel",
    "krylov")."""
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


def layer_library_path(role, file_name, env_lib):
    """The path of a layer's own library ("opencl", "mpi"): the environment variable
    ``env_lib``, else ``file_name`` in ENV_LIB_DIR, else where the build recorded it; None
    where this copy of the package has none."""
    path = os.environ.get(env_lib)
    if path:
        return path
    directory = os.environ.get(ENV_LIB_DIR)
    if directory:
        return os.path.join(directory, file_name)
    try:
        from . import _locations
    except ImportError:
        return None
    return _locations.paths().get(role)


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


_prototypes = {}


def _function(library, name, restype, argtypes):
    """The library's function ``name`` with its types set (once: each name has one type)."""
    key = (library._handle, name)
    function = _prototypes.get(key)
    if function is None:
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
        _prototypes[key] = function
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


_entries = {}


def _entry(kernel, role):
    """The C function behind ``kernel`` in the library of ``role``: its check ("check"), the
    kernel of a scheme ("fused", "separate") or its executor ("parallel"), typed once."""
    key = (kernel.number, role)
    function = _entries.get(key)
    if function is None:
        library = _load(role)
        if role == "check":
            name, restype, argtypes = "spk_check_" + kernel.name, ctypes.c_int, \
                _check_argtypes(kernel.args)
        elif role == "parallel":
            name, restype = "spk_parallel_" + kernel.name[:-len("_double")], ctypes.c_int
            argtypes = [ctypes.c_void_p] + _kernel_argtypes(kernel.args)
        else:
            name, restype, argtypes = kernel.name, None, _kernel_argtypes(kernel.args)
        function = _entries[key] = _function(library, name, restype, argtypes)
    return function


def _arguments(kernel, args, with_lengths):
    name, signature = kernel.name, kernel.args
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
    """One intended kernel call: the kernel (a row of ``kernels()``) and its arguments in the
    kernel's order (arrays as numpy arrays). ``check`` runs the operand check; ``run`` runs the
    kernel. ``new_outputs``: the outputs are arrays the public call made and drops on an error,
    so a kernel that checks its indices as it runs may be refused after writing some of them."""

    def __init__(self, kernel, *args, legend="", new_outputs=False):
        self.kernel = kernel
        self.name = kernel.name
        self.args = args
        self.legend = legend
        self.new_outputs = new_outputs
        self.plan = None  # the plan it runs through, once a structure has prepared it

    def check(self, flags=0):
        function = _entry(self.kernel, "check")
        message = ctypes.create_string_buffer(512)
        code = function(*_arguments(self.kernel, self.args, True), flags, message, len(message))
        if code != OK:
            text = message.value.decode("utf-8", "replace")
            detail = f"kernel {self.name}"
            if self.legend:
                detail += "; " + self.legend
            raise OperandError(f"{text} ({detail})", ERROR_NAMES.get(code, f"code {code}"))

    def run(self, scheme):
        _entry(self.kernel, scheme)(*_arguments(self.kernel, self.args, False))


# ---- The parallel layer ------------------------------------------------------------------

SCHEME_CODES = {"separate": 0, "fused": 1}
PLAN_CHECK_INDICES = 2  # spk_plan_create's SPK_PLAN_CHECK_INDICES
PLAN_COMPRESS = 4  # and SPK_PLAN_COMPRESS
ERR_PLAN_OPERAND = 33
# The names of the parallel layer's codes and of the checker's.
PLAN_ERROR_NAMES = _ErrorNames("parallel", "spk_parallel_error_name")


def default_threads():
    """What OpenMP would use for a parallel region started now (OMP_NUM_THREADS, or the
    number of processors); 1 where the parallel library is absent."""
    present = _loaded.get("parallel present")
    if present is None:
        present = _loaded["parallel present"] = os.path.isfile(library_paths()["parallel"])
    if not present:
        return 1
    library = _loaded.get("gomp")
    if library is None:
        library = _loaded["gomp"] = ctypes.CDLL("libgomp.so.1")
    return max(1, int(library.omp_get_max_threads()))


def _error_name(code):
    return PLAN_ERROR_NAMES.get(code) or f"code {code}"


class NativePlan:
    """A plan of the parallel layer for one kernel, one scheme and one thread count, owned by
    the NativeStructure it was made on (which keeps it, and frees it with itself)."""

    def __init__(self, kernel, handle, flags):
        self.kernel = kernel
        self.name = kernel.name
        self.handle = handle
        self.flags = flags

    def _query(self, name, restype):
        return _function(_load("parallel"), name, restype, [ctypes.c_void_p])(self.handle)

    @property
    def parallel(self):
        return self._query("spk_plan_path", ctypes.c_int) == 0  # SPK_PATH_PARALLEL

    @property
    def reason(self):
        return self._query("spk_plan_reason", ctypes.c_char_p).decode("utf-8", "replace")

    @property
    def gain(self):
        return self._query("spk_plan_gain", ctypes.c_double)

    @property
    def layout(self):
        return self._query("spk_plan_layout", ctypes.c_char_p).decode("utf-8", "replace")

    @property
    def compressed(self):
        return self._query("spk_plan_compressed", ctypes.c_int) == 1

    def run(self, call):
        """Runs the call; False when a plan that checks indices found start positions other
        than its own (the structure changed: a new plan follows it)."""
        code = _entry(self.kernel, "parallel")(self.handle,
                                               *_arguments(call.kernel, call.args, False))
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


STRUCTURE_STARTS_ONLY = 1  # spk_structure_create's SPK_STRUCTURE_STARTS_ONLY
STRUCTURE_FOLLOW_STARTS = 2  # and SPK_STRUCTURE_FOLLOW_STARTS
_P = ctypes.c_void_p
_DIMS = [ctypes.c_int32] * 3


def _dims3(dims):
    return tuple(dims) + (0,) * (3 - len(dims))


class NativeStructure:
    """The parallel layer's checked structure (spk_structure) over the int32 arrays
    ``indices`` and ``indptr``: copies of them, or with ``flags`` the caller's own (kept alive
    here, recognised by address), the kernels and dimensions the operand checker has passed on
    it, the plans made over it and its solves' divisors. ``arrays()`` gives what calls on it
    pass as Aind and Aptr."""

    def __init__(self, indices, indptr, shape=(0, 0), flags=0):
        library = self._library = _load("parallel")
        create = _function(library, "spk_structure_create", ctypes.c_int,
                           [ctypes.POINTER(_P), ctypes.c_int32, ctypes.c_int32]
                           + [_P, ctypes.c_size_t] * 2 + [ctypes.c_uint])
        self._destroy = _function(library, "spk_structure_destroy", None, [_P])
        self.flags = flags
        self._keep = (indices, indptr)
        # What the C structure has already answered, so that a repeated call asks it nothing:
        # the plans' handles and the verdicts recorded. Both go with restart(), as in C.
        self._plans = {}
        self._recorded = set()
        handle = _P()
        code = create(ctypes.byref(handle), *shape, indices.ctypes.data if indices.size else None,
                      indices.size, indptr.ctypes.data if indptr.size else None, indptr.size,
                      flags)
        if code != OK:
            raise MemoryError(f"spkernels: no room for a copy of the structure "
                              f"({_error_name(code)})")
        self.handle = handle.value

    def _call(self, name, restype, argtypes, *args):
        return _function(self._library, name, restype, [_P] + argtypes)(self.handle, *args)

    def _view(self, what):
        address = self._call(f"spk_structure_{what}", _P, [])
        length = self._call(f"spk_structure_{what}_length", ctypes.c_size_t, [])
        if not length:
            array = np.empty(0, dtype=np.int32)
        else:
            buffer = (ctypes.c_int32 * length).from_address(address)
            buffer._owner = self  # the copy lives as long as an array that shows it
            array = np.frombuffer(buffer, dtype=np.int32)
        array.flags.writeable = False
        return array

    def arrays(self):
        """(Aind, Aptr) of calls on the structure: the caller's arrays it reads, or read-only
        views of its copies."""
        indices, indptr = self._keep
        if not self.flags & STRUCTURE_STARTS_ONLY:
            indices = self._view("indices")
        if not self.flags & STRUCTURE_FOLLOW_STARTS:
            indptr = self._view("starts")
        return indices, indptr

    def holds(self, indices, indptr, threads):
        """Whether the two arrays hold the structure (compared on ``threads`` threads)."""
        return bool(self._call("spk_structure_holds", ctypes.c_int,
                               [_P, ctypes.c_size_t, _P, ctypes.c_size_t, ctypes.c_int],
                               indices.ctypes.data if indices.size else None, indices.size,
                               indptr.ctypes.data if indptr.size else None, indptr.size,
                               threads))

    def starts_changed(self, threads):
        return bool(self._call("spk_structure_starts_changed", ctypes.c_int, [ctypes.c_int],
                               threads))

    def restart(self):
        self._plans.clear()
        self._recorded.clear()
        if self._call("spk_structure_restart", ctypes.c_int, []) != OK:
            raise MemoryError("spkernels: no room for a copy of the start positions")

    def passed(self, kernel, dims):
        return bool(self._call("spk_structure_passed", ctypes.c_int, [ctypes.c_int] + _DIMS,
                               kernel.number, *_dims3(dims)))

    def record(self, kernel, dims):
        """Records that the operand checker has passed a call of ``kernel`` on ``dims``."""
        key = (kernel.number, tuple(dims))
        if key in self._recorded:
            return
        code = self._call("spk_structure_pass", ctypes.c_int, [ctypes.c_int] + _DIMS,
                          kernel.number, *_dims3(dims))
        if code != OK:
            raise MemoryError(f"spkernels: no room to record a check ({_error_name(code)})")
        self._recorded.add(key)

    def verdicts(self):
        """(kernel, dims) of every verdict recorded, in the order first recorded."""
        count = self._call("spk_structure_verdicts", ctypes.c_int32, [])
        verdict = _function(self._library, "spk_structure_verdict", ctypes.c_int,
                            [_P, ctypes.c_int32, ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_int32 * 3)])
        out = []
        for i in range(count):
            number, dims = ctypes.c_int(), (ctypes.c_int32 * 3)()
            if verdict(self.handle, i, ctypes.byref(number), ctypes.byref(dims)) == OK:
                kernel = kernels()[number.value]
                out.append((kernel, tuple(dims)[:kernel.dims]))
        return out

    def plan(self, kernel, scheme, dims, threads, flags):
        """The structure's plan for these (made at the first request, then kept); raises
        OperandError when the parallel layer refuses the structure."""
        kept = self.kept_plan(kernel, scheme, dims, threads, flags)
        if kept is not None:
            return kept
        get = _function(self._library, "spk_structure_plan", ctypes.c_int,
                        [_P, ctypes.c_int, ctypes.c_int] + _DIMS
                        + [ctypes.c_int, ctypes.c_uint, ctypes.POINTER(_P), ctypes.c_char_p,
                           ctypes.c_size_t])
        handle = _P()
        message = ctypes.create_string_buffer(512)
        code = get(self.handle, kernel.number, SCHEME_CODES[scheme], *_dims3(dims), threads,
                   flags, ctypes.byref(handle), message, len(message))
        if code != OK:
            raise OperandError(f"{message.value.decode('utf-8', 'replace')} "
                               f"(kernel {kernel.name})", _error_name(code))
        plan = self._plans[(kernel.number, scheme, tuple(dims), threads, flags)] = \
            NativePlan(kernel, handle.value, flags)
        return plan

    def kept_plan(self, kernel, scheme, dims, threads, flags):
        """The plan already made for these, or None."""
        key = (kernel.number, scheme, tuple(dims), threads, flags)
        plan = self._plans.get(key)
        if plan is not None:
            return plan
        handle = self._call("spk_structure_kept_plan", _P,
                            [ctypes.c_int, ctypes.c_int] + _DIMS + [ctypes.c_int, ctypes.c_uint],
                            kernel.number, SCHEME_CODES[scheme], *_dims3(dims), threads, flags)
        if not handle:
            return None
        plan = self._plans[key] = NativePlan(kernel, handle, flags)
        return plan

    def zero_divisor(self, kernel, values):
        """Whether a divisor of the solve ``kernel`` (passed on the structure) is zero in
        ``values``."""
        found = self._call("spk_structure_zero_divisor", ctypes.c_int, [ctypes.c_int, _P,
                                                                         ctypes.c_size_t],
                           kernel.number, values.ctypes.data if values.size else None,
                           values.size)
        if found < 0:
            raise AssertionError(f"{kernel.name}: no divisors to look at")
        return found == 1

    def __del__(self):
        handle = getattr(self, "handle", None)
        if handle:
            self._destroy(handle)
            self.handle = None


def last_call_parallel():
    """Whether the calling thread's last executor call was split over threads (for tests)."""
    function = _function(_load("parallel"), "spk_parallel_last_call_path", ctypes.c_int, [])
    return function() == 0
