// The parallel layer's C interface (parallel.h). spk_plan_create checks the structure with the
// operand checker and hands it to the planner of the kernel's family; the queries read the
// plan; the thirteen executors spk_parallel_<kernel> are made from the table of the kernels,
// each checking its call against the plan and running the executor of its family for its
// parameter list. The public header comes first so that every definition sees its exported
// declaration (and one whose parameters differ from it does not compile).
#include "spkernels/parallel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "plan.hpp"
#include "runtime.hpp"
#include "spkernels/check.h"
#include "tuning.hpp"
#include "spkernels/kernel_table.hpp"

namespace {

using namespace spk::parallel;

// Below this much work (stored entries plus output elements) the split costs more than it
// gains: the plan runs the sequential kernel (unless SPK_PLAN_ALWAYS_PARALLEL).
constexpr int64_t kSmallWork = int64_t{1} << 15;

void write_message(char* message, size_t size, const char* format, ...) {
  if (!message || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, size, format, args);
  va_end(args);
}

// The checker's dimensions, under the names of each parameter list (kernel_table.hpp), from
// the plan's d0, d1, d2 in the kernel's order. The matrix product's dense matrices are checked
// for one column: the structure's checks do not depend on their width, only whether any column
// exists.
#define SPK_STANDIN_DIMS_VEC const int32_t m = d0, n = d1;
#define SPK_STANDIN_DIMS_VEC_ADD SPK_STANDIN_DIMS_VEC
#define SPK_STANDIN_DIMS_CMPLX SPK_STANDIN_DIMS_VEC
#define SPK_STANDIN_DIMS_SYMM const int32_t n = d0, m = d1;
#define SPK_STANDIN_DIMS_SYMM_CMPLX SPK_STANDIN_DIMS_SYMM
#define SPK_STANDIN_DIMS_MAT const int32_t m = d0, n = d1 > 0 ? 1 : d1, k = d2;
#define SPK_STANDIN_DIMS_SOLVE const int32_t n = d0;

// Runs the checker on the structure alone. The checker wants the whole call, so the value and
// dense arrays are stand-ins: distinct addresses past the structure that are never read
// (without SPK_CHECK_ZERO_DIVISOR the checker reads nothing but Aptr and Aind), each long
// enough for the call.
int check_structure(spk_kernel kernel, int32_t d0, int32_t d1, int32_t d2, const int32_t* Aind,
                    size_t Aind_len, const int32_t* Aptr, size_t Aptr_len, char* message,
                    size_t message_size) {
  int64_t longest = int64_t(Aind_len);
  for (int32_t d : {d0, d1, d2}) longest = std::max<int64_t>(longest, d);
  // In 64-bit arithmetic: in a 32-bit process the stand-ins may not fit at all.
  const uint64_t stride = (uint64_t(longest) + 8) * sizeof(double);
  uint64_t base = 64;
  auto end_of = [](const int32_t* p, size_t len) {
    return uint64_t{reinterpret_cast<uintptr_t>(p)} + uint64_t{len} * sizeof(int32_t);
  };
  if (Aind) base = std::max(base, end_of(Aind, Aind_len));
  if (Aptr) base = std::max(base, end_of(Aptr, Aptr_len));
  base = (base + 63) & ~uint64_t{63};
  if (base + 6 * stride > uint64_t{UINTPTR_MAX}) {
    write_message(message, message_size, "the dimensions are too large for this address space");
    return SPK_ERR_DIMENSION;
  }
  const double* fake[6];
  for (int t = 0; t < 6; ++t)
    fake[t] = reinterpret_cast<const double*>(uintptr_t(base + t * stride));
  [[maybe_unused]] const double *Aval = fake[0], *AvalIm = fake[1], *B = fake[2],
                                *BIm = fake[3], *C = fake[4], *CIm = fake[5];
  const size_t L = size_t(longest) + 1;
  [[maybe_unused]] const size_t Aval_len = Aind_len, AvalIm_len = Aind_len, B_len = L,
                                BIm_len = L, C_len = L, CIm_len = L;
  [[maybe_unused]] const double a = 1.0;
  [[maybe_unused]] const int32_t spare = 0;
  const unsigned flags = 0;
  switch (kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  case SPK_##NAME: {                                                  \
    SPK_STANDIN_DIMS_##SIG                                            \
    return spk_check_##NAME##_double(SPK_CHECK_ARGS_##SIG);           \
  }
#include "spkernels/kernels.def"
  }
  write_message(message, message_size, "unknown kernel %d", int(kernel));
  return SPK_ERR_PLAN_ARGUMENT;
}

// The compressed vectors the call's Aptr describes (it holds count + 1 start positions), from
// the kernel's row of the table: the dimension named n (d1 of a row- or column-compressed
// product, d0 of a symmetric product or a solve), and for the matrix product k, its operand's
// columns, unless n = 0 dense columns leave nothing read.
int32_t vector_count(spk_kernel kernel, const int32_t d[3]) {
  const spk_kernel_desc& row = spk::kernel_row(kernel);
  if (row.flags & SPK_KERNEL_MATRIX) return d[1] > 0 ? d[2] : 0;
  if (row.family == SPK_FAMILY_SOLVE || row.storage == SPK_STORAGE_SYMMETRIC) return d[0];
  return d[1];
}

// The output elements a split runs over: m for the column-compressed products (per dense
// column of the matrix product) and for the symmetric ones, one per compressed vector for the
// row-compressed products and the solves.
int32_t output_rows(spk_kernel kernel, const int32_t d[3], int32_t count) {
  const spk_kernel_desc& row = spk::kernel_row(kernel);
  if (row.family == SPK_FAMILY_SOLVE || row.storage == SPK_STORAGE_ROWS) return count;
  return row.storage == SPK_STORAGE_SYMMETRIC ? d[1] : d[0];
}

// Every index of the solve's operand in 0 .. n - 1 (for an operand that is not triangular,
// which the sequential solve still defines). Returns the first position that is not, or -1.
int32_t first_index_out_of_range(int32_t n, const int32_t* Aind, const int32_t* Aptr) {
  for (int32_t q = Aptr[0]; q < Aptr[n]; ++q)
    if (Aind[q] < 0 || Aind[q] >= n) return q;
  return -1;
}

// The family's part of a new plan, empty until its planner fills it. (Made in place:
// libstdc++'s emplace reads the new alternative back through std::get, whose exception type
// would then be exported from the library.)
decltype(spk_plan::split) empty_split(spk_kernel kernel) {
  switch (split_of(kernel)) {
    case Split::rows: return decltype(spk_plan::split)(std::in_place_type<RowsPlan>);
    case Split::scatter: return decltype(spk_plan::split)(std::in_place_type<ScatterPlan>);
    case Split::levels: break;
  }
  return decltype(spk_plan::split)(std::in_place_type<LevelsPlan>);
}

// The sequential path for what has nothing to split or too little work to gain from it; the
// planner of the kernel's family for the rest.
void build(spk_plan& p) {
  const int64_t stored = p.count > 0 ? int64_t{p.Aptr[p.count]} - p.Aptr[0] : 0;
  const int64_t work = stored + p.rows;
  if (p.count <= 0 || p.rows <= 0) {
    p.reason = "sequential: the call has no compressed vectors or no output rows to split";
    return;
  }
  if (!always_split(p) && work < kSmallWork) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "sequential: small operand (%lld stored entries and output rows, below %lld)",
                  (long long)work, (long long)kSmallWork);
    p.reason = text;
    return;
  }
  visit_split(p, [&](auto& split) { plan_split(p, split, work); });
}

// The compressed layout (SPK_PLAN_COMPRESS) on an operand of at most this many stored entries,
// which the caches hold, loses to the kernel's own schedules (rows summed side by side); it is
// for operands streamed from memory, where the bytes read set the time.
constexpr int64_t kCompressFrom = spk::kChainBound;
// The compressed layout is kept when it reads at most this share of the plain layout's bytes
// of structure: decoding three-byte distances costs about what reading four-byte indices does.
constexpr double kCompressedShare = 0.6;

// The products whose executors over the compressed layout gain: not the symmetric ones, whose
// loops test every entry for its triangle and its mirror (0.66-0.93x the plain executor's
// speed on the 2D Laplacian and the 27-point stencil, two threads, Xeon model 167), nor the
// matrix product, whose time goes to its dense columns (0.91-1.05x). Plans made with
// SPK_PLAN_ALWAYS_PARALLEL still take the compressed layout for them, as for small operands.
constexpr bool compression_pays(spk_kernel k) {
  const spk_kernel_desc& row = spk::kernel_row(k);
  return row.storage != SPK_STORAGE_SYMMETRIC && !(row.flags & SPK_KERNEL_MATRIX);
}

// Chooses the layout of the structure the executors read, and says why (p.layout): the
// compressed streams of the family's encoder where the plan was asked for them and they pay,
// else the caller's arrays.
void choose_layout(spk_plan& p) {
  const int64_t stored = p.count > 0 ? int64_t{p.last} - p.first : 0;
  const double plain = plain_bytes_per_entry(stored, p.count);
  p.index_bytes = plain;
  char text[256];
  if (!(p.flags & SPK_PLAN_COMPRESS)) {
    p.layout = "plain: the caller's Aind and Aptr (made without SPK_PLAN_COMPRESS)";
    return;
  }
  if (spk::is_solve(p.kernel)) {
    p.layout = "plain: the solves read the caller's Aind and Aptr (no compressed layout for them)";
    return;
  }
  if ((p.flags & SPK_PLAN_CHECK_INDICES) && split_of(p.kernel) == Split::rows) {
    p.layout = "plain: the plan checks the caller's indices and start positions at every call "
               "(SPK_PLAN_CHECK_INDICES)";
    return;
  }
  if (p.path != SPK_PATH_PARALLEL) {
    p.layout = "plain: the plan runs the sequential kernel, which reads the caller's arrays";
    return;
  }
  if (!always_split(p) && stored <= kCompressFrom) {
    std::snprintf(text, sizeof text,
                  "plain: %lld stored entries, which the caches hold (2^20 or fewer): there the "
                  "kernel's own schedules are faster",
                  (long long)stored);
    p.layout = text;
    return;
  }
  if (!always_split(p) && spk::worth_prefetching(p.count, p.Aind, p.Aptr)) {
    p.layout = "plain: a large scattered operand, whose calls wait on the dense elements they "
               "reach, not on its indices (the kernels prefetch those from the plain indices)";
    return;
  }
  if (!always_split(p) && !compression_pays(p.kernel)) {
    p.layout = "plain: this product's executor over the compressed layout (the symmetric "
               "products' mirror tests, the matrix product's dense columns) ran slower than over "
               "the plain one on two threads";
    return;
  }
  CompressedStreams streams;
  if (!visit_split(p, [&](const auto& split) { return encode_split(p, split, streams); })) return;
  const double packed = compressed_bytes_per_entry(streams, stored);
  if (!always_split(p) && packed > kCompressedShare * plain) {
    std::snprintf(text, sizeof text,
                  "plain: index bytes %.2f -> %.2f per entry compressed, too little saved (far "
                  "jumps between indices cost as much to decode as indices to read)",
                  plain, packed);
    p.layout = text;
    return;
  }
  std::snprintf(text, sizeof text,
                "compressed: index bytes %.2f -> %.2f per entry (indices as distances, start "
                "positions implicit; the caller's values)",
                plain, packed);
  p.layout = text;
  p.compressed = std::move(streams);
  p.compressed.values_ahead = stored >= int64_t{spk::kLongRows} * p.count;
  p.index_bytes = packed;
}

// The call is the one the plan was made for: same kernel, dimensions and structure arrays.
int matches(const spk_plan* p, spk_kernel kernel, const int32_t d[3], const int32_t* Aind,
            const int32_t* Aptr) {
  if (!p) return SPK_ERR_PLAN_ARGUMENT;
  if (p->kernel != kernel) return SPK_ERR_PLAN_KERNEL;
  if (p->d[0] != d[0] || p->d[1] != d[1] || p->d[2] != d[2] || p->Aind != Aind ||
      p->Aptr != Aptr)
    return SPK_ERR_PLAN_OPERAND;
  if (p->count > 0 && (Aptr[0] != p->first || Aptr[p->count] != p->last))
    return SPK_ERR_PLAN_OPERAND;
  return SPK_OK;
}

// The executor of kernel K: the call checked against the plan, then the executor of K's
// family for K's parameter list, with the kernel's own arguments. Its leading arguments are
// its dimensions, as many as its row of the table says, in its order.
template <spk_kernel K, class... Args>
int execute_kernel(const spk_plan* plan, const int32_t* Aind, const int32_t* Aptr,
                   Args... args) {
  constexpr int32_t dims = spk::kernel_row(K).dims;
  const std::tuple<Args...> all(args...);
  int32_t d[3] = {0, 0, 0};
  if constexpr (dims > 0) d[0] = std::get<0>(all);
  if constexpr (dims > 1) d[1] = std::get<1>(all);
  if constexpr (dims > 2) d[2] = std::get<2>(all);
  if (int code = matches(plan, K, d, Aind, Aptr)) return code;
  return execute(Sig<spk::signature_of(K)>{}, *plan, family_plan<PlanOf<K>>(*plan), args...);
}

}  // namespace

extern "C" {

SPK_PARALLEL_API int spk_plan_create(spk_plan** out, spk_kernel kernel, spk_scheme scheme,
                                     int32_t d0, int32_t d1, int32_t d2, const int32_t* Aind,
                                     size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
                                     int threads, unsigned flags, char* message,
                                     size_t message_size) {
  if (message && message_size > 0) message[0] = '\0';
  if (!out) {
    write_message(message, message_size, "plan is null: nowhere to put the plan");
    return SPK_ERR_PLAN_ARGUMENT;
  }
  *out = nullptr;
  if (int(kernel) < 0 || int(kernel) >= SPK_KERNEL_COUNT) {
    write_message(message, message_size, "kernel = %d is not one of the %d kernels", int(kernel),
                  int(SPK_KERNEL_COUNT));
    return SPK_ERR_PLAN_ARGUMENT;
  }
  if (scheme != SPK_SCHEME_SEPARATE && scheme != SPK_SCHEME_FUSED) {
    write_message(message, message_size,
                  "scheme = %d is neither SPK_SCHEME_SEPARATE nor SPK_SCHEME_FUSED", int(scheme));
    return SPK_ERR_PLAN_ARGUMENT;
  }
  if (threads < 0) {
    write_message(message, message_size, "threads = %d is negative (0 means OpenMP's default)",
                  threads);
    return SPK_ERR_PLAN_ARGUMENT;
  }
  const bool solve = spk::is_solve(kernel);
  // A dimension the kernel does not have must be 0, so that the executors' comparison of
  // dimensions means the same for every kernel.
  const int dims = spk::kernel_row(kernel).dims;
  const int32_t d[3] = {d0, d1, d2};
  for (int t = dims; t < 3; ++t)
    if (d[t] != 0) {
      write_message(message, message_size, "d%d = %d: %s has %d dimension%s; pass 0 for the rest",
                    t, d[t], spk::kernel_name(kernel), dims, dims == 1 ? "" : "s");
      return SPK_ERR_PLAN_ARGUMENT;
    }

  std::string reason_prefix;
  int code = check_structure(kernel, d0, d1, d2, Aind, Aind_len, Aptr, Aptr_len, message,
                             message_size);
  bool sequential_only = false;
  const int32_t count = vector_count(kernel, d);
  if (code == SPK_ERR_APTR && spk::reads_values_by_cursor(kernel) && count > 0 && Aptr &&
      Aptr_len >= size_t(count) + 1 && Aptr[0] > 0 && size_t(Aptr[0]) <= Aind_len) {
    // The kernel reads values from Aval[0] and indices from Aind[Aptr[0]]: defined, though
    // outside the checker's contract. Check the structure as the kernel walks it, rebased.
    try {
      std::vector<int32_t> rebased(Aptr, Aptr + count + 1);
      for (int32_t& x : rebased) x -= Aptr[0];
      char inner[512];
      if (check_structure(kernel, d0, d1, d2, Aind + Aptr[0], Aind_len - size_t(Aptr[0]),
                          rebased.data(), rebased.size(), inner, sizeof inner) == SPK_OK) {
        reason_prefix = "sequential: Aptr[0] = " + std::to_string(Aptr[0]) +
                        " is not 0 and this kernel reads values through a cursor from Aval[0]";
        sequential_only = true;
        code = SPK_OK;
      }
    } catch (const std::bad_alloc&) {
      write_message(message, message_size, "out of memory while checking the structure");
      return SPK_ERR_PLAN_MEMORY;
    }
  }
  if (code == SPK_ERR_STRUCTURE && solve) {
    // Not triangular: the sequential solve still defines the result while every index lies in
    // 0 .. n - 1 (the checker has verified Aptr by then).
    const int32_t q = first_index_out_of_range(count, Aind, Aptr);
    if (q >= 0) {
      write_message(message, message_size,
                    "Aind[%d] = %d is out of range: an operand that is not triangular is run "
                    "by the sequential solve, whose indices must lie in 0 .. n - 1 = %d",
                    q, Aind[q], count - 1);
      return SPK_ERR_INDEX;
    }
    reason_prefix = std::string("sequential: the operand is not triangular (") +
                    (message && message_size > 0 ? message : "checker: SPK_ERR_STRUCTURE") + ")";
    sequential_only = true;
    code = SPK_OK;
  }
  if (code != SPK_OK) return code;
  if (message && message_size > 0) message[0] = '\0';

  spk_plan* p = new (std::nothrow) spk_plan;
  if (!p) {
    write_message(message, message_size, "out of memory for the plan");
    return SPK_ERR_PLAN_MEMORY;
  }
  p->kernel = kernel;
  p->scheme = scheme;
  p->threads = threads;
  p->flags = flags;
  std::copy(d, d + 3, p->d);
  p->Aptr = Aptr;
  p->Aind = Aind;
  p->count = count;
  if (count > 0) {
    p->first = Aptr[0];
    p->last = Aptr[count];
  }
  p->rows = output_rows(kernel, d, count);
  p->split = empty_split(kernel);
  if (sequential_only) p->reason = reason_prefix;
  try {
    if (!sequential_only) build(*p);
    choose_layout(*p);
  } catch (const std::bad_alloc&) {
    delete p;
    write_message(message, message_size, "out of memory for the plan's structure");
    return SPK_ERR_PLAN_MEMORY;
  }
  *out = p;
  return SPK_OK;
}

SPK_PARALLEL_API void spk_plan_destroy(spk_plan* plan) { delete plan; }

// The queries take a null plan too: the kernel and scheme as -1, the sequential path.
SPK_PARALLEL_API spk_kernel spk_plan_kernel(const spk_plan* plan) {
  return plan ? plan->kernel : spk_kernel(-1);
}
SPK_PARALLEL_API spk_scheme spk_plan_scheme(const spk_plan* plan) {
  return plan ? plan->scheme : spk_scheme(-1);
}
SPK_PARALLEL_API int spk_plan_threads(const spk_plan* plan) { return plan ? plan->threads : 0; }
SPK_PARALLEL_API spk_path spk_plan_path(const spk_plan* plan) {
  return plan ? plan->path : SPK_PATH_SEQUENTIAL;
}
SPK_PARALLEL_API const char* spk_plan_reason(const spk_plan* plan) {
  return plan ? plan->reason.c_str() : "no plan";
}
SPK_PARALLEL_API spk_path spk_parallel_last_call_path(void) { return last_path(); }

SPK_PARALLEL_API const char* spk_plan_layout(const spk_plan* plan) {
  return plan ? plan->layout.c_str() : "no plan";
}
SPK_PARALLEL_API int spk_plan_compressed(const spk_plan* plan) {
  return plan && plan->compressed.used() ? 1 : 0;
}
SPK_PARALLEL_API double spk_plan_index_bytes(const spk_plan* plan) {
  return plan ? plan->index_bytes : 0.0;
}

SPK_PARALLEL_API int32_t spk_plan_parts(const spk_plan* plan) {
  if (!plan || plan->path != SPK_PATH_PARALLEL) return 0;
  return visit_split(*plan, [](const auto& split) { return part_count(split); });
}

SPK_PARALLEL_API int spk_plan_part(const spk_plan* plan, int32_t i, int64_t* rows,
                                   int64_t* work) {
  if (!plan || !rows || !work) return SPK_ERR_NULL;
  if (i < 0 || i >= spk_plan_parts(plan)) return SPK_ERR_PLAN_ARGUMENT;
  visit_split(*plan, [&](const auto& split) { part_size(*plan, split, i, *rows, *work); });
  return SPK_OK;
}

SPK_PARALLEL_API double spk_plan_gain(const spk_plan* plan) {
  if (spk_plan_parts(plan) == 0) return 1.0;
  return visit_split(*plan, [&](const auto& split) { return split_gain(*plan, split); });
}

SPK_PARALLEL_API const char* spk_kernel_name(int kernel) {
  if (kernel < 0 || kernel >= SPK_KERNEL_COUNT) return "unknown";
  return spk::kernel_rows[kernel].name;
}

SPK_PARALLEL_API const char* spk_parallel_error_name(int code) {
  switch (code) {
    case SPK_ERR_PLAN_KERNEL: return "SPK_ERR_PLAN_KERNEL";
    case SPK_ERR_PLAN_OPERAND: return "SPK_ERR_PLAN_OPERAND";
    case SPK_ERR_PLAN_ARGUMENT: return "SPK_ERR_PLAN_ARGUMENT";
    case SPK_ERR_PLAN_MEMORY: return "SPK_ERR_PLAN_MEMORY";
    default: return spk_check_error_name(code);
  }
}

// The executors, one for each row of the table: spk_parallel_<kernel>, the plan followed by
// the kernel's own parameters (a prototype in parallel.h that differed from them would not
// compile beside the definition).
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)                 \
  SPK_PARALLEL_API int spk_parallel_##NAME(const spk_plan* plan, SPK_PARAMS_##SIG) { \
    return execute_kernel<SPK_##NAME>(plan, Aind, Aptr, SPK_ARGS_##SIG);             \
  }
#include "spkernels/kernels.def"

}  // extern "C"
