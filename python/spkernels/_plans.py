"""How a kernel call is checked and run: on one thread through the kernel library, or through a
plan of the parallel layer over a checked copy of the structure.

Two runners, each with ``check(call, flags)`` (raises OperandError; writes nothing) and
``run(call)``:

  Sequential   the kernel library of the scheme, on the calling thread. The operand check of a
               product is vectorised (numpy): a call it passes is one the operand checker
               passes; anything it cannot vouch for goes to the operand checker, whose verdict
               and message decide.
  Planned      a ``Structure``: private copies of the index arrays, checked by the operand
               checker once per kernel and dimensions, and the parallel layer's plans over
               them. Per call only what the copies cannot vouch for is looked at: overlap of
               outputs with inputs (by bounds) and, for a solve, zero divisors (vectorised).

The plain functions run on more than one thread through a Structure kept in a small cache,
reused only while the caller's index arrays hold exactly the bytes of its copies (compared on
the call's threads), so a changed index array gets a new, checked structure. The row-compressed
products, whose plans depend on the start positions alone, keep a RowStructure instead, on one
thread too: the caller's indices checked at every call (by the plan's executor as it reads them
when the output is new, else vectorised), and a copy of indptr only, compared with the caller's
where no executor checks the start positions for the call (an int32 indptr is planned over
itself, and a split plan's executor checks them on a new result).
"""

import collections
import concurrent.futures
import ctypes
import threading

import numpy as np

from . import _native
from ._native import CHECK_ZERO_DIVISOR, PLAN_CHECK_INDICES

# Operands smaller than this many stored entries are checked by the operand checker itself:
# the vectorised check pays only on large ones.
_FAST_CHECK_FROM = 1 << 14
# Index arrays shorter than this many bytes are compared on one thread.
_SPLIT_COMPARE_FROM = 1 << 20
_CACHE_SIZE = 4


def _planned_on_one_thread(kernel):
    """Whether a one-thread structure still runs the kernel through a plan: the real
    row-compressed product C = A B, where the plan's checked structure tells the executor that
    x cannot reach the output, so each row is written once, without the clearing pass the
    kernel library needs when x lies below the output in memory (on the 2D Laplacian of a
    1000 x 1000 grid, 0.91x scipy's loop with it and 1.01x without)."""
    return (kernel.family == _native.FAMILY_PRODUCT and kernel.storage == _native.STORAGE_ROWS
            and not kernel.flags & (_native.KERNEL_COMPLEX | _native.KERNEL_SCALED
                                    | _native.KERNEL_MATRIX))


def _parts(call):
    """The arrays of a call by role: values, (Aind, Aptr), dense inputs, outputs."""
    signature = call.kernel.args
    first_index = signature.index("I")
    values = [a for letter, a in zip(signature[:first_index], call.args) if letter == "D"]
    Aind, Aptr = call.args[first_index], call.args[first_index + 1]
    dense = [a for letter, a in zip(signature[first_index + 2:], call.args[first_index + 2:])
             if letter == "D"]
    half = len(dense) // 2
    return values, Aind, Aptr, dense[:half], dense[half:]


def _dims(call):
    return tuple(call.args[:call.kernel.dims])


def _apart(call):
    """True when no output can share memory with an input or another output (judged by the
    arrays' bounds, so False may be a false alarm: the operand checker then decides)."""
    values, Aind, Aptr, inputs, outputs = _parts(call)
    others = values + [Aind, Aptr] + inputs
    for o, out in enumerate(outputs):
        if any(np.may_share_memory(out, other) for other in others + outputs[:o]):
            return False
    return True


def _product_shape(call):
    """(compressed vectors, index extent) of a product call."""
    kernel = call.kernel
    dims = dict(zip(kernel.params, _dims(call)))
    if kernel.flags & _native.KERNEL_MATRIX:
        # A is m x k, read once for each of the n columns of B.
        return (dims["k"] if dims["n"] > 0 else 0), dims["m"]
    # The vector products: n compressed vectors (columns or rows) of indices below m.
    return dims["n"], dims["m"]


def _largest_unsigned(indices, threads):
    """The largest of int32 ``indices`` read as unsigned, in ``threads`` parts at once on large
    arrays (numpy lets go of the interpreter lock while it reduces)."""
    unsigned = indices.view(np.uint32)
    if threads <= 1 or unsigned.nbytes < _SPLIT_COMPARE_FROM:
        return int(unsigned.max())
    cuts = [unsigned.size * t // threads for t in range(threads + 1)]
    parts = [unsigned[cuts[t]:cuts[t + 1]] for t in range(threads)]
    return int(max(_executor(threads).map(np.max, parts)))


def _product_passes(call, threads=1):
    """The vectorised check of a product call, on ``threads`` threads: True only when the
    operand checker would pass it (start positions from 0, never decreasing, within every entry
    array; every index the kernel reads in 0 .. extent - 1; outputs apart from inputs). Dense
    lengths are the public layer's, which shapes them from the same dimensions."""
    values, Aind, Aptr, _, _ = _parts(call)
    count, extent = _product_shape(call)
    if count == 0 or Aptr.size < count + 1 or Aptr[0] != 0:
        return False
    stored = int(Aptr[count])
    if stored < _FAST_CHECK_FROM or any(v.size < stored for v in values) or Aind.size < stored:
        return False
    starts = Aptr[:count + 1]
    if (starts[1:] < starts[:-1]).any():
        return False
    # Negative indices read as unsigned lie above every extent: one pass finds both faults.
    if _largest_unsigned(Aind[:stored], threads) >= extent:
        return False
    return _apart(call)


def _entries_pass(call):
    """What the operand checker would check of a row product call on a RowStructure's plan
    besides its indices and start positions: value arrays long enough for every entry, and the
    outputs apart from the inputs."""
    values, Aind, Aptr, _, _ = _parts(call)
    count, _ = _product_shape(call)
    stored = int(Aptr[count]) if count > 0 else 0
    return Aind.size >= stored and all(v.size >= stored for v in values) and _apart(call)


class Sequential:
    """The kernel library of ``scheme`` on the calling thread."""

    def __init__(self, scheme):
        self.scheme = scheme

    def check(self, call, flags):
        if call.kernel.is_solve or not _product_passes(call):
            call.check(flags)

    def run(self, call):
        call.run(self.scheme)


class Structure:
    """A checked private copy of one compressed structure, run on ``threads`` threads under
    ``scheme``: the copies are what every call of it reads, so nothing the caller later does to
    its own index arrays reaches a kernel through it."""

    _plan_flags = 0

    def __init__(self, indices, indptr, threads, scheme):
        self.indices = np.array(indices, dtype=np.int32, order="C", copy=True)
        self.indptr = np.array(indptr, dtype=np.int32, order="C", copy=True)
        self.indices.flags.writeable = False
        self.indptr.flags.writeable = False
        self.threads = threads
        self.scheme = scheme
        self._checked = {}      # (kernel, dimensions) the operand checker has passed, in order
        self._plans = {}        # (kernel, dimensions) -> NativePlan
        self._divisors = {}     # solve kernel -> positions of its divisors
        self._lock = threading.Lock()

    def same_as(self, indices, indptr):
        """Whether the two arrays hold exactly the bytes of the copies."""
        return (_same_bytes(indices, self.indices, self.threads)
                and _same_bytes(indptr, self.indptr, self.threads))

    def divisor_positions(self, kernel):
        """Where the divisors of a solve may lie: every place the solve can take one from (the
        lower row-compressed solve finds it by index, so all entries on the diagonal)."""
        positions = self._divisors.get(kernel.number)
        if positions is None:
            # Only asked once the structure has passed the checker: every vector holds its
            # divisor.
            starts, ends = self.indptr[:-1], self.indptr[1:]
            rows_kept = kernel.storage == _native.STORAGE_ROWS
            if rows_kept and kernel.triangle == _native.TRIANGLE_LOWER:
                first = int(self.indptr[0]) if self.indptr.size else 0
                stored = int(self.indptr[-1]) if self.indptr.size else 0
                rows = np.repeat(np.arange(starts.size, dtype=np.int32), ends - starts)
                positions = first + np.flatnonzero(self.indices[first:stored] == rows)
            elif not rows_kept and kernel.triangle == _native.TRIANGLE_UPPER:
                positions = ends - 1
            else:  # the lower column-compressed solve and the upper row-compressed one
                positions = starts
            self._divisors[kernel.number] = positions
        return positions

    def prepare(self, call, flags):
        """Checks one call of this structure (raises OperandError) and makes the plan it runs
        through."""
        key = (call.kernel, _dims(call))
        if key not in self._checked:
            call.check(flags)
            with self._lock:
                self._checked[key] = None
        else:
            if not _apart(call):
                call.check(flags)
            elif flags & CHECK_ZERO_DIVISOR and call.kernel.is_solve:
                Aval = call.args[1]
                if (Aval[self.divisor_positions(call.kernel)] == 0).any():
                    call.check(flags)
        if self.planned(call.kernel) and key not in self._plans:
            with self._lock:
                if key not in self._plans:
                    self._plans[key] = _native.NativePlan(call.kernel, self.scheme, key[1],
                                                          self.indices, self.indptr,
                                                          self.threads, self._plan_flags)

    def paths(self):
        """(kernel, dimensions, parallel, reason, gain) of each kernel and dimensions prepared so
        far, in the order they were first prepared."""
        with self._lock:
            keys = list(self._checked)
            plans = dict(self._plans)
        out = []
        for kernel, dims in keys:
            plan = plans.get((kernel, dims))
            if plan is not None:
                out.append((kernel.name, dims, plan.parallel, plan.reason, plan.gain))
            elif not self.planned(kernel):
                out.append((kernel.name, dims, False, "sequential: one thread, the kernel "
                            "library on the calling thread", 1.0))
        return out

    def planned(self, kernel):
        """Whether calls of ``kernel`` run through a plan (else the kernel library)."""
        return self.threads != 1 or _planned_on_one_thread(kernel)

    def run(self, call):
        if not self.planned(call.kernel):
            call.run(self.scheme)
        else:
            self._plans[(call.kernel, _dims(call))].run(call)


class Planned:
    """Calls through one Structure."""

    def __init__(self, structure):
        self.structure = structure

    def check(self, call, flags):
        self.structure.prepare(call, flags)

    def run(self, call):
        self.structure.run(call)


# ---- Comparing index arrays on several threads ----------------------------------------------

_memcmp = ctypes.CDLL(None).memcmp
_memcmp.restype = ctypes.c_int
_memcmp.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
_pool = None
_pool_lock = threading.Lock()


def _executor(threads):
    global _pool
    with _pool_lock:
        if _pool is None or _pool._max_workers < threads:
            _pool = concurrent.futures.ThreadPoolExecutor(max_workers=threads)
        return _pool


def _same_bytes(a, b, threads):
    """Whether two contiguous arrays of one dtype and size hold the same bytes; large ones are
    compared in ``threads`` parts at once (ctypes lets go of the interpreter lock)."""
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    size = a.nbytes
    if size == 0:
        return True
    pa, pb = a.ctypes.data, b.ctypes.data
    if threads <= 1 or size < _SPLIT_COMPARE_FROM:
        return _memcmp(pa, pb, size) == 0
    cuts = [size * t // threads for t in range(threads + 1)]
    compare = lambda t: _memcmp(pa + cuts[t], pb + cuts[t], cuts[t + 1] - cuts[t]) == 0
    return all(_executor(threads).map(compare, range(threads)))


# ---- The structures behind the plain functions' calls on several threads -----------------------

class RowStructure(Structure):
    """For the row-compressed products of the plain functions: a plan splits their rows by the
    start positions alone, so only ``indptr`` is copied; the caller's own ``indices`` (kept
    alive here) is read, and checked, at every call like any operand of a plain call. Its
    plans check the indices themselves, as the executor reads them: a call whose outputs are
    new arrays (dropped on an error) leaves that check to them.

    ``follows``: ``indptr`` is the caller's own int32 array, and the plans are made over it.
    Their executors then check the start positions too (each as it is read, or each part's
    against the plan's copy just before it runs), so a call into a new result on a split plan
    reads nothing else; one that meets start positions other than its plan's makes the
    structure start again from the caller's arrays, checked afresh. Where an executor cannot
    vouch for them (a result into the caller's ``out``, where nothing may be written before a
    fault is found, or a plan on the sequential path), ``indptr`` is compared with the copy.
    Otherwise (``indptr`` converted for the call) the executors read the copy, and every call
    compares the caller's ``indptr`` with it."""

    _plan_flags = PLAN_CHECK_INDICES

    def __init__(self, indices, indptr, threads, scheme, follows=False):
        super().__init__(indices[:0], indptr, threads, scheme)
        self.indices = indices
        self.copy = self.indptr
        self.follows = follows
        if follows:
            self.indptr = indptr

    def same_as(self, indices, indptr):
        if indices is not self.indices:
            return False
        if self.follows:
            return indptr is self.indptr
        return _same_bytes(indptr, self.copy, self.threads)

    def _start_again(self):
        """Takes the caller's start positions as they now are: a new copy, nothing checked."""
        with self._lock:
            copy = np.array(self.indptr, dtype=np.int32, order="C", copy=True)
            copy.flags.writeable = False
            self.copy = copy
            self._plans = {}
            self._checked = {}

    def prepare(self, call, flags):
        key = (call.kernel, _dims(call))
        plan = self._plans.get(key)
        vouched = call.new_outputs and plan is not None and plan.parallel
        if self.follows and not vouched and not _same_bytes(self.indptr, self.copy,
                                                             self.threads):
            self._start_again()
            plan = None
        if not (call.new_outputs and plan is not None and _entries_pass(call)):
            if not _product_passes(call, self.threads):
                call.check(flags)
        self._checked[key] = None
        super().prepare(call, flags)

    def run(self, call):
        if not self.planned(call.kernel):
            call.run(self.scheme)
            return
        if self._plans[(call.kernel, _dims(call))].run(call):
            return
        # Start positions other than the plan's: only a plan over the caller's indptr meets
        # them, and only on a new result, which nothing has seen yet.
        self._start_again()
        self.prepare(call, 0)
        if not self._plans[(call.kernel, _dims(call))].run(call):
            raise AssertionError(f"{call.name}: the start positions changed during the call")


_cache = collections.OrderedDict()
_cache_lock = threading.Lock()


def cached_structure(key, indices, indptr, threads, scheme, rows_only, follows=False):
    """The cached structure for ``key`` (the caller's arrays, threads and scheme) when it still
    holds ``indices`` and ``indptr``; otherwise a new one, which replaces it. ``rows_only``:
    a RowStructure (the calls are row-compressed products and ``indices`` is the caller's own
    int32 array); ``follows``: so is ``indptr``, and its plans are made over it."""
    kind = RowStructure if rows_only else Structure
    key = key + (threads, scheme, kind, follows)
    with _cache_lock:
        structure = _cache.get(key)
        if structure is not None:
            _cache.move_to_end(key)
    if structure is not None and structure.same_as(indices, indptr):
        return structure
    structure = (RowStructure(indices, indptr, threads, scheme, follows) if rows_only
                 else Structure(indices, indptr, threads, scheme))
    with _cache_lock:
        _cache[key] = structure
        _cache.move_to_end(key)
        while len(_cache) > _CACHE_SIZE:
            _cache.popitem(last=False)
    return structure
