"""How a kernel call is checked and run: on one thread through the kernel library, or through a
plan of the parallel layer over a checked copy of the structure.

Two runners, each with ``check(call, flags)`` (raises OperandError; writes nothing) and
``run(call)``:

  Sequential   the kernel library of the scheme, on the calling thread. The operand check of a
               product is vectorised (numpy): a call it passes is one the operand checker
               passes; anything it cannot vouch for goes to the operand checker, whose verdict
               and message decide.
  Planned      a ``Structure``: the parallel layer's spk_structure, which holds private copies
               of the index arrays, the operand checker's verdicts on them (one per kernel and
               dimensions) and the plans over them. Per call only what the copies cannot vouch
               for is looked at: overlap of outputs with inputs (by bounds) and, for a solve,
               zero divisors (by the structure, at the positions it found once).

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
import threading

import numpy as np

from . import _native
from ._native import CHECK_ZERO_DIVISOR, PLAN_CHECK_INDICES, PLAN_COMPRESS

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
    its own index arrays reaches a kernel through it. The copies, the checker's verdicts, the
    plans and the divisors' positions are the parallel layer's spk_structure."""

    _plan_flags = 0

    def __init__(self, indices, indptr, threads, scheme, shape=(0, 0), flags=0, compressed=False):
        self.native = _native.NativeStructure(np.ascontiguousarray(indices, dtype=np.int32),
                                              np.ascontiguousarray(indptr, dtype=np.int32),
                                              shape, flags)
        self.indices, self.indptr = self.native.arrays()
        self.threads = threads
        self.scheme = scheme
        if compressed:
            # The plans read the copies, so they may hold them compressed.
            self._plan_flags = self._plan_flags | PLAN_COMPRESS

    def same_as(self, indices, indptr):
        """Whether the two arrays hold exactly the structure."""
        return self.native.holds(indices, indptr, self.threads)

    def prepare(self, call, flags):
        """Checks one call of this structure (raises OperandError) and gives it the plan it runs
        through (``call.plan``)."""
        kernel, dims = call.kernel, _dims(call)
        if not self.native.passed(kernel, dims):
            call.check(flags)
            self.native.record(kernel, dims)
        else:
            self._check_passed(call, flags)
        self._attach_plan(call)

    def _check_passed(self, call, flags):
        """The check of a call whose kernel and dimensions have passed: what the structure
        cannot vouch for, the outputs' overlap and a solve's divisors."""
        if not _apart(call):
            call.check(flags)
        elif flags & CHECK_ZERO_DIVISOR and call.kernel.is_solve:
            if self.native.zero_divisor(call.kernel, call.args[1]):
                call.check(flags)

    def _attach_plan(self, call, plan=None):
        if self.planned(call.kernel, _dims(call)):
            call.plan = plan or self._plan(call.kernel, _dims(call))

    def _plan(self, kernel, dims):
        return self.native.plan(kernel, self.scheme, dims, self.threads, self._plan_flags)

    def _kept_plan(self, kernel, dims):
        return self.native.kept_plan(kernel, self.scheme, dims, self.threads, self._plan_flags)

    def paths(self):
        """(kernel, dimensions, parallel, reason, gain, layout) of each kernel and dimensions
        prepared so far, in the order they were first prepared."""
        out = []
        for kernel, dims in self.native.verdicts():
            plan = self._kept_plan(kernel, dims)
            if not self.planned(kernel, dims):
                out.append((kernel.name, dims, False, "sequential: one thread, the kernel "
                            "library on the calling thread", 1.0,
                            plan.layout if plan is not None else "plain: the caller's arrays, "
                            "read by the kernel library"))
            elif plan is not None and self.threads == 1 and plan.compressed:
                out.append((kernel.name, dims, False, "sequential: one thread, the plan's parts "
                            "in order on the calling thread", 1.0, plan.layout))
            elif plan is not None:
                out.append((kernel.name, dims, plan.parallel, plan.reason, plan.gain,
                            plan.layout))
        return out

    def planned(self, kernel, dims):
        """Whether calls of ``kernel`` with ``dims`` run through a plan (else the kernel
        library): on more than one thread, and on one where the plan's executor does better
        than the library (the real row product, and a product over a compressed copy)."""
        if self.threads != 1 or _planned_on_one_thread(kernel):
            return True
        if not self._plan_flags & PLAN_COMPRESS or kernel.family != _native.FAMILY_PRODUCT:
            return False
        return self._plan(kernel, dims).compressed

    def run(self, call):
        if call.plan is None:
            call.run(self.scheme)
        else:
            call.plan.run(call)


class Planned:
    """Calls through one Structure."""

    def __init__(self, structure):
        self.structure = structure

    def check(self, call, flags):
        self.structure.prepare(call, flags)

    def run(self, call):
        self.structure.run(call)


# ---- Reducing large arrays on several threads ------------------------------------------

_pool = None
_pool_lock = threading.Lock()


def _executor(threads):
    global _pool
    with _pool_lock:
        if _pool is None or _pool._max_workers < threads:
            _pool = concurrent.futures.ThreadPoolExecutor(max_workers=threads)
        return _pool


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
        flags = _native.STRUCTURE_STARTS_ONLY
        if follows:
            flags |= _native.STRUCTURE_FOLLOW_STARTS
        super().__init__(indices, indptr, threads, scheme, flags=flags)
        self.follows = follows

    def _start_again(self):
        """Takes the caller's start positions as they now are: a new copy, nothing checked."""
        self.native.restart()

    def prepare(self, call, flags):
        kernel, dims = call.kernel, _dims(call)
        plan = self._kept_plan(kernel, dims)
        vouched = call.new_outputs and plan is not None and plan.parallel
        if self.follows and not vouched and self.native.starts_changed(self.threads):
            self._start_again()
            plan = None
        if not (call.new_outputs and plan is not None and _entries_pass(call)):
            if not _product_passes(call, self.threads):
                call.check(flags)
        self.native.record(kernel, dims)
        self._check_passed(call, flags)
        self._attach_plan(call, plan)

    def run(self, call):
        if not self.planned(call.kernel, _dims(call)):
            call.run(self.scheme)
            return
        # The structure's plan now: a call before this one of the same public call may have
        # started the structure again, which frees the plans this call was prepared with.
        if self._plan(call.kernel, _dims(call)).run(call):
            return
        # Start positions other than the plan's: only a plan over the caller's indptr meets
        # them, and only on a new result, which nothing has seen yet.
        self._start_again()
        self.prepare(call, 0)
        if not call.plan.run(call):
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
