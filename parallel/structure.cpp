// Checked structures (parallel.h): one operand's structure kept for many calls, with the
// checker's verdicts on it, the plans made over it and its solves' divisor positions. The
// bindings keep one per matrix they are given again, so that a repeated call is neither
// checked nor planned again.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include "spkernels/kernel_table.hpp"
#include "spkernels/parallel.h"

namespace {

// Arrays shorter than this many bytes are compared on one thread.
constexpr size_t kSplitCompareFrom = size_t(1) << 20;

using Verdict = std::array<int32_t, 4>;  // kernel, d0, d1, d2
using PlanKey = std::tuple<int, int, int32_t, int32_t, int32_t, int, unsigned>;

// Lets the plans map own each plan: clearing the map, or deleting the structure, hands every plan
// to spk_plan_destroy.
struct PlanDeleter {
  void operator()(spk_plan* plan) const { spk_plan_destroy(plan); }
};

// Whether a[0 .. n - 1] and b[0 .. n - 1] hold the same bytes; large arrays compared in
// `threads` parts at once.
bool same_ints(const int32_t* a, const int32_t* b, size_t n, int threads) {
  // Empty arrays, or both pointers the same, need no reading; this also accepts null pointers when
  // n is 0.
  if (n == 0 || a == b) return true;
  const size_t bytes = n * sizeof(int32_t);
  // A thread count of 0 takes the count OpenMP would use by default.
  if (threads == 0) threads = omp_get_max_threads();
  // Small arrays take one memcmp: n = 200,000 is 800,000 bytes, under the 1,048,576 of
  // kSplitCompareFrom, so it stays on one thread whatever the count.
  if (threads <= 1 || bytes < kSplitCompareFrom) return std::memcmp(a, b, bytes) == 0;
  int differ = 0;
#pragma omp parallel for num_threads(threads) reduction(| : differ)
  for (int t = 0; t < threads; ++t) {
    // Part t covers n * t / threads up to n * (t + 1) / threads, so the parts meet without gap or
    // overlap: n = 10 on 3 threads gives 0..3, 3..6 and 6..10.
    const size_t from = n * size_t(t) / size_t(threads), to = n * size_t(t + 1) / size_t(threads);
    // The OR reduction leaves differ at 1 if any part differed.
    differ |= std::memcmp(a + from, b + from, (to - from) * sizeof(int32_t)) != 0;
  }
  return !differ;
}

}  // namespace

// One operand's structure plus what has been derived from it; verdicts, plans and divisors start
// empty, are filled on demand under the lock, and are emptied together by spk_structure_restart.
struct spk_structure {
  int32_t rows = 0, cols = 0;
  unsigned flags = 0;
  // ptr is copied in every mode; under SPK_STRUCTURE_FOLLOW_STARTS it is the snapshot that the
  // caller's starts are compared against.
  std::vector<int32_t> ind, ptr;  // the copies (ind unused with SPK_STRUCTURE_STARTS_ONLY)
  // The caller's arrays are not owned; with SPK_STRUCTURE_STARTS_ONLY, indices() reads the
  // caller's memory, so it has to outlive the structure.
  const int32_t* caller_ind = nullptr;
  const int32_t* caller_ptr = nullptr;
  size_t ind_len = 0, ptr_len = 0;

  // mutable so that the const query functions can still take the lock.
  mutable std::mutex lock;
  std::vector<Verdict> verdicts;  // in the order first recorded
  std::map<PlanKey, std::unique_ptr<spk_plan, PlanDeleter>> plans;
  // Filled once per solve kernel; map nodes do not move, so a returned vector stays in place until
  // restart or destroy.
  std::map<int, std::vector<size_t>> divisors;  // solve kernel -> positions of its divisors

  bool starts_only() const { return flags & SPK_STRUCTURE_STARTS_ONLY; }
  // SPK_STRUCTURE_FOLLOW_STARTS takes effect only together with SPK_STRUCTURE_STARTS_ONLY.
  bool follows() const { return starts_only() && (flags & SPK_STRUCTURE_FOLLOW_STARTS); }
  const int32_t* indices() const { return starts_only() ? caller_ind : ind.data(); }
  const int32_t* starts() const { return follows() ? caller_ptr : ptr.data(); }
  bool has(const Verdict& v) const {
    return std::find(verdicts.begin(), verdicts.end(), v) != verdicts.end();
  }
  const std::vector<size_t>& divisor_positions(spk_kernel kernel);
};

namespace {

// Every place a solve can take a divisor from: by position (the first or last entry of each
// vector) or, for the row-compressed lower solve, which finds it by index, every entry on the
// diagonal.
std::vector<size_t> find_divisors(const spk_kernel_desc& row, const int32_t* ind,
                                  const int32_t* ptr, size_t vectors) {
  std::vector<size_t> at;
  const bool by_rows = row.storage == SPK_STORAGE_ROWS;
  // Column-compressed upper solves take each column's last entry; column lower and row upper
  // solves take the first.
  const bool last = !by_rows && row.triangle == SPK_TRIANGLE_UPPER;
  for (size_t j = 0; j < vectors; ++j) {
    const int32_t first = ptr[j], end = ptr[j + 1];
    // The row lower solve scans the whole row for index j: a row with no diagonal entry adds no
    // position, and one with two adds both.
    if (by_rows && row.triangle == SPK_TRIANGLE_LOWER) {
      for (int32_t q = first; q < end; ++q)
        if (ind[q] == int32_t(j)) at.push_back(size_t(q));
    } else if (first < end) {
      at.push_back(size_t(last ? end - 1 : first));
    }
  }
  return at;
}

}  // namespace

// Found once per kernel under the lock and kept; the reference returned stays valid after the lock
// is released, until restart or destroy.
const std::vector<size_t>& spk_structure::divisor_positions(spk_kernel kernel) {
  std::lock_guard<std::mutex> hold(lock);
  auto found = divisors.find(kernel);
  if (found == divisors.end()) {
    // The starts hold one entry per vector plus the end, so ptr_len - 1 vectors; a length of 0
    // gives no vectors instead of wrapping round.
    const size_t vectors = ptr_len > 0 ? ptr_len - 1 : 0;
    found = divisors.emplace(kernel, find_divisors(spk::kernel_rows[kernel], indices(), starts(),
                                                   vectors)).first;
  }
  return found->second;
}

extern "C" {

SPK_PARALLEL_API int spk_structure_create(spk_structure** structure, int32_t rows, int32_t cols,
                                          const int32_t* Aind, size_t Aind_len,
                                          const int32_t* Aptr, size_t Aptr_len, unsigned flags) {
  // With nowhere to store the result, nothing else is checked.
  if (!structure) return SPK_ERR_PLAN_ARGUMENT;
  *structure = nullptr;
  // *structure is already null, so every refusal leaves it null.
  if (rows < 0 || cols < 0 || (!Aind && Aind_len) || (!Aptr && Aptr_len))
    return SPK_ERR_PLAN_ARGUMENT;
  try {
    auto made = std::make_unique<spk_structure>();
    made->rows = rows;
    made->cols = cols;
    // Only the two structure flags are kept; any other bit is dropped.
    made->flags = flags & (SPK_STRUCTURE_STARTS_ONLY | SPK_STRUCTURE_FOLLOW_STARTS);
    made->caller_ind = Aind;
    made->caller_ptr = Aptr;
    made->ind_len = Aind_len;
    made->ptr_len = Aptr_len;
    // With SPK_STRUCTURE_STARTS_ONLY the indices are not copied; indices() returns the caller's
    // pointer instead.
    if (!made->starts_only()) made->ind.assign(Aind, Aind + Aind_len);
    made->ptr.assign(Aptr, Aptr + Aptr_len);
    *structure = made.release();
    return SPK_OK;
  } catch (const std::bad_alloc&) {
    return SPK_ERR_PLAN_MEMORY;
  }
}

SPK_PARALLEL_API void spk_structure_destroy(spk_structure* structure) { delete structure; }

SPK_PARALLEL_API const int32_t* spk_structure_indices(const spk_structure* structure) {
  return structure ? structure->indices() : nullptr;
}
SPK_PARALLEL_API size_t spk_structure_indices_length(const spk_structure* structure) {
  return structure ? structure->ind_len : 0;
}
SPK_PARALLEL_API const int32_t* spk_structure_starts(const spk_structure* structure) {
  return structure ? structure->starts() : nullptr;
}
SPK_PARALLEL_API size_t spk_structure_starts_length(const spk_structure* structure) {
  return structure ? structure->ptr_len : 0;
}
SPK_PARALLEL_API void spk_structure_dims(const spk_structure* structure, int32_t* rows,
                                         int32_t* cols) {
  if (rows) *rows = structure ? structure->rows : 0;
  if (cols) *cols = structure ? structure->cols : 0;
}

// The lengths must match first; in starts-only mode the indices match only by being the same
// pointer, and in following mode the starts do too, with no comparison of contents.
SPK_PARALLEL_API int spk_structure_holds(const spk_structure* s, const int32_t* Aind,
                                         size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
                                         int threads) {
  if (!s || Aind_len != s->ind_len || Aptr_len != s->ptr_len) return 0;
  const bool indices = s->starts_only() ? Aind == s->caller_ind
                                        : same_ints(Aind, s->ind.data(), Aind_len, threads);
  if (!indices) return 0;
  return s->follows() ? Aptr == s->caller_ptr : same_ints(Aptr, s->ptr.data(), Aptr_len, threads);
}

// Returns 1 only in following mode, when the caller's starts no longer hold the bytes of the
// snapshot; in every other mode it returns 0.
SPK_PARALLEL_API int spk_structure_starts_changed(const spk_structure* s, int threads) {
  return s && s->follows() && !same_ints(s->caller_ptr, s->ptr.data(), s->ptr_len, threads);
}

SPK_PARALLEL_API int spk_structure_restart(spk_structure* s) {
  if (!s) return SPK_ERR_PLAN_ARGUMENT;
  std::lock_guard<std::mutex> hold(s->lock);
  try {
    // The snapshot is refreshed before anything is cleared, so a bad_alloc returns with the
    // verdicts, plans and divisors still there.
    if (s->follows()) s->ptr.assign(s->caller_ptr, s->caller_ptr + s->ptr_len);
  } catch (const std::bad_alloc&) {
    return SPK_ERR_PLAN_MEMORY;
  }
  // Every verdict, plan and divisor list was derived from the old starts, so all three go.
  s->verdicts.clear();
  s->plans.clear();
  s->divisors.clear();
  return SPK_OK;
}

SPK_PARALLEL_API int spk_structure_pass(spk_structure* s, spk_kernel kernel, int32_t d0,
                                        int32_t d1, int32_t d2) {
  // Only the kernel is range-checked; d0, d1 and d2 are stored as given.
  if (!s || int(kernel) < 0 || int(kernel) >= SPK_KERNEL_COUNT) return SPK_ERR_PLAN_ARGUMENT;
  const Verdict v{kernel, d0, d1, d2};
  std::lock_guard<std::mutex> hold(s->lock);
  try {
    // A repeated verdict is stored once, so the count and the order are those of distinct verdicts
    // as first recorded.
    if (!s->has(v)) s->verdicts.push_back(v);
  } catch (const std::bad_alloc&) {
    return SPK_ERR_PLAN_MEMORY;
  }
  return SPK_OK;
}

SPK_PARALLEL_API int spk_structure_passed(const spk_structure* s, spk_kernel kernel, int32_t d0,
                                          int32_t d1, int32_t d2) {
  if (!s) return 0;
  std::lock_guard<std::mutex> hold(s->lock);
  // The kernel is not range-checked here; one that was never recorded simply does not match.
  return s->has(Verdict{kernel, d0, d1, d2});
}

SPK_PARALLEL_API int32_t spk_structure_verdicts(const spk_structure* s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> hold(s->lock);
  return int32_t(s->verdicts.size());
}

SPK_PARALLEL_API int spk_structure_verdict(const spk_structure* s, int32_t i, spk_kernel* kernel,
                                           int32_t dims[3]) {
  if (!s || !kernel || !dims) return SPK_ERR_PLAN_ARGUMENT;
  std::lock_guard<std::mutex> hold(s->lock);
  // i runs from 0 to spk_structure_verdicts() - 1.
  if (i < 0 || size_t(i) >= s->verdicts.size()) return SPK_ERR_PLAN_ARGUMENT;
  const Verdict& v = s->verdicts[size_t(i)];
  *kernel = spk_kernel(v[0]);
  std::copy(v.begin() + 1, v.end(), dims);
  return SPK_OK;
}

SPK_PARALLEL_API int spk_structure_plan(spk_structure* s, spk_kernel kernel, spk_scheme scheme,
                                        int32_t d0, int32_t d1, int32_t d2, int threads,
                                        unsigned flags, const spk_plan** plan, char* message,
                                        size_t message_size) {
  // Cleared first, so that every failure leaves the caller's pointer null.
  if (plan) *plan = nullptr;
  if (!s || !plan) return SPK_ERR_PLAN_ARGUMENT;
  // threads and flags are part of the key, so the same kernel with another thread count gets its
  // own plan.
  const PlanKey key{kernel, scheme, d0, d1, d2, threads, flags};
  std::lock_guard<std::mutex> hold(s->lock);
  try {
    auto found = s->plans.find(key);
    if (found == s->plans.end()) {
      spk_plan* made = nullptr;
      const int code = spk_plan_create(&made, kernel, scheme, d0, d1, d2, s->indices(),
                                       s->ind_len, s->starts(), s->ptr_len, threads, flags,
                                       message, message_size);
      // A refused plan is not kept, and its code goes back to the caller; a later call with the
      // same key tries again.
      if (code != SPK_OK) return code;
      found = s->plans.emplace(key, std::unique_ptr<spk_plan, PlanDeleter>(made)).first;
    }
    *plan = found->second.get();
    return SPK_OK;
  } catch (const std::bad_alloc&) {
    return SPK_ERR_PLAN_MEMORY;
  }
}

// Looks up a plan only and never creates one; null when there is none.
SPK_PARALLEL_API const spk_plan* spk_structure_kept_plan(const spk_structure* s,
                                                         spk_kernel kernel, spk_scheme scheme,
                                                         int32_t d0, int32_t d1, int32_t d2,
                                                         int threads, unsigned flags) {
  if (!s) return nullptr;
  std::lock_guard<std::mutex> hold(s->lock);
  const auto found = s->plans.find(PlanKey{kernel, scheme, d0, d1, d2, threads, flags});
  return found == s->plans.end() ? nullptr : found->second.get();
}

SPK_PARALLEL_API int spk_structure_zero_divisor(spk_structure* s, spk_kernel kernel,
                                                const double* Aval, size_t Aval_len) {
  // -1 means the query could not be answered: no structure, a kernel out of range, or a kernel
  // that is not a solve.
  if (!s || int(kernel) < 0 || int(kernel) >= SPK_KERNEL_COUNT || !spk::is_solve(kernel)) return -1;
  try {
    const std::vector<size_t>& at = s->divisor_positions(kernel);
    // One check of the largest position covers all of them; when there are no positions, Aval is
    // never read and may be null, and the result is 0.
    if (!at.empty() && (!Aval || *std::max_element(at.begin(), at.end()) >= Aval_len))
      return -1;
    for (size_t p : at)
      if (Aval[p] == 0.0) return 1;
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // extern "C"
