// The MEX gateway between Octave and the spkernels libraries.
//
//   C = spkernels_gateway(kernel, scheme, threads, A, B)            products and solves
//   C = spkernels_gateway(kernel, scheme, threads, A, B, Cin, a)    the C = a*A*B + C kernels
//   id = spkernels_gateway('plan', scheme, threads, A[, compressed])  a plan of A's structure
//   spkernels_gateway('free', '', 0, id)                             forget a plan
//   s = spkernels_gateway('paths', '', 0, id)                        how a plan's kernels run
//   tag = spkernels_gateway('mexVersion', scheme, threads)
//   d = spkernels_gateway('dot', '', threads, x, y)                    the exact dot product
//   s = spkernels_gateway(method, scheme, threads, A, b, x0, tol, maxit, restart, M1, M2)
//                                  method 'pcg', 'bicgstab' or 'gmres': a Krylov solve
//
// kernel is a kernel's symbol name, scheme "fused", "separate" or "" (not given: "fused", or
// a plan's own), threads a count (0: not given, i.e. what OpenMP would use, or a plan's own).
// It lives in the private folder of the spk_* functions, which choose the kernel and pass the
// operands; it validates every operand all the same, since it is the last line before native
// code.
//
// One thread runs the bundle's kernel; more run the parallel layer's executor
// (libspkernels_parallel, linked like the checker) through a plan made for the call. Either
// way the bits are the same.
//
// The exact dot and the Krylov solvers come from libspkernels_krylov, linked like the parallel
// layer; a solve works on Octave's own arrays of A (held by columns, so the column-compressed
// product computes A * x), its indices narrowed.
//
// A plan (spk_plan.m) is a struct whose field spk_plan is the id of an entry here: the entry
// keeps the matrix's values and the parallel layer's checked structure (spk_structure) of its
// narrowed indices, which holds the kernels the operand checker has passed on it and the plans
// over it. A call on a plan skips the narrowing and, for a kernel already passed, the check; a
// solve still looks at its divisors' values.
//
// A is an Octave sparse matrix: column-compressed, 64-bit indices, real and imaginary parts in
// separate arrays. Its index arrays are narrowed to the kernels' 32-bit indices (a matrix whose
// dimensions or stored-entry count do not fit is refused) and its values are passed as they
// are. A row-compressed kernel given A's arrays works on A.'. Every call is checked by the
// operand checker before the kernel runs; the result is a new array, so a refused call leaves
// nothing behind.
//
// The kernels come from the two bundles that export them, loaded at the first call:
// spkernels_powerpc.so (multiply-add pairs fused) and spkernels_separate.so (every operation
// rounded alone), from the directory named by SPKERNELS_LIB_DIR, or else from the gateway's own
// folder, where the build and the Octave package put them beside it (the operand checker,
// linked in, is found there through the rpath $ORIGIN). So the folder of spk_* functions can
// be moved, installed or packed as one.
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <map>
#include <memory>

#include "mex.h"
#include "spkernels/check.hpp"
#include "spkernels/kernel_table.hpp"
#include "spkernels/krylov.h"
#include "spkernels/parallel.h"
#include "spkernels/solvers.h"
#include "spkernels/spkernels.h"

extern "C" int omp_get_max_threads(void);

namespace {

constexpr std::int64_t kMaxIndex = std::numeric_limits<std::int32_t>::max();

// A refusal: an Octave error identifier and the message. Raised as an Octave error by
// mexFunction once every local has been destroyed.
struct Failure {
  const char* id;
  std::string message;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

[[noreturn]] void refuse(const char* id, std::string message) {
  throw Failure{id, std::move(message)};
}

// ---- The libraries ------------------------------------------------------------------------

enum class Scheme { fused, separate };

// A loaded bundle, kept for the rest of the session. The path is worked out at every call,
// so that a change of SPKERNELS_LIB_DIR takes effect; each path is loaded once.
struct Library {
  std::string path;
  void* handle = nullptr;
};

// The folder this gateway was loaded from, with a trailing slash.
std::string own_folder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&own_folder), &info) || !info.dli_fname)
    refuse("spkernels:libraryNotFound", "spkernels: the gateway cannot tell where it lies");
  std::string path = info.dli_fname;
  return path.substr(0, path.find_last_of('/') + 1);
}

Library& library(Scheme scheme) {
  static std::vector<Library> loaded;
  const char* file = scheme == Scheme::fused ? "spkernels_powerpc.so" : "spkernels_separate.so";
  const char* dir = std::getenv("SPKERNELS_LIB_DIR");
  const std::string path = (dir && *dir ? std::string(dir) + "/" : own_folder()) + file;
  for (Library& lib : loaded)
    if (lib.path == path) return lib;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    refuse("spkernels:libraryNotFound",
           format("spkernels: cannot load the %s kernels from %s (%s); build them, or set "
                  "SPKERNELS_LIB_DIR to a directory that holds %s",
                  scheme == Scheme::fused ? "fused" : "separate", path.c_str(),
                  why ? why : "no reason given", file));
  }
  loaded.push_back({path, handle});
  return loaded.back();
}

// The function `name` of the bundle behind `scheme`, as a pointer of the given type (a
// kernel's is its signature's, spk::kernel_fn), so nothing here refers to the symbols
// themselves.
template <class Function>
Function* kernel(Scheme scheme, const char* name) {
  Library& lib = library(scheme);
  void* symbol = dlsym(lib.handle, name);
  if (!symbol)
    refuse("spkernels:libraryNotFound",
           format("spkernels: %s does not export %s", lib.path.c_str(), name));
  return reinterpret_cast<Function*>(symbol);
}

// ---- The kernels, from their table (kernels.def) -------------------------------------------

// The kernel of `family` on operands stored as `storage`, holding `triangle` (a solve), of the
// kind (complex, scaled, dense matrix) that `flags` says.
constexpr unsigned kKindFlags = SPK_KERNEL_COMPLEX | SPK_KERNEL_SCALED | SPK_KERNEL_MATRIX;
constexpr spk_kernel find_kernel(spk_family family, spk_storage storage,
                                 spk_triangle triangle = SPK_TRIANGLE_NONE, unsigned flags = 0) {
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) {
    const spk_kernel_desc& row = spk::kernel_rows[k];
    if (row.family == family && row.storage == storage && row.triangle == triangle &&
        (row.flags & kKindFlags) == flags)
      return static_cast<spk_kernel>(k);
  }
  throw "no such kernel";  // at compile time: a constant that names no kernel does not build
}

// The parallel layer's executor of a kernel signature: the kernel's parameters after the plan.
template <class Kernel>
struct executor_of;
template <class... P>
struct executor_of<void(P...)> {
  using type = int(const spk_plan*, P...);
};
template <spk::signature S>
using executor_fn = typename executor_of<spk::kernel_fn<S>>::type;

// The executors in the order of enum spk_kernel, each checked against its signature's type and
// kept as a plain function pointer; Call::pick casts it back to that type.
using any_fn = void (*)();
const any_fn kExecutors[SPK_KERNEL_COUNT] = {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, ...) \
  reinterpret_cast<any_fn>(static_cast<executor_fn<spk::signature::SIG>*>(&spk_parallel_##NAME)),
#include "spkernels/kernels.def"
};

// The checked call of kernel `id` (check.hpp) with the arguments `a`: the first argument is
// the function it calls once the check has passed.
template <class... A>
void checked_call(spk_kernel id, A... a) {
  switch (id) {
#define SPK_KERNEL(NAME, ...)                                                            \
  case SPK_##NAME:                                                                       \
    if constexpr (requires { spk::checked::NAME##_double(a...); }) {                   \
      spk::checked::NAME##_double(a...);                                                 \
      return;                                                                            \
    }                                                                                    \
    break;
#include "spkernels/kernels.def"
  }
  refuse("spkernels:internal",
         format("spkernels_gateway: kernel %d called with another parameter list", int(id)));
}

// ---- Operands -----------------------------------------------------------------------------

std::string text(const mxArray* a) {
  char* chars = mxArrayToString(a);
  std::string s = chars ? chars : "";
  mxFree(chars);
  return s;
}

std::string describe(const mxArray* a) {
  const std::int64_t rows = static_cast<std::int64_t>(mxGetM(a));
  const std::int64_t cols = static_cast<std::int64_t>(mxGetN(a));
  std::string what = format("%lld-by-%lld ", static_cast<long long>(rows),
                            static_cast<long long>(cols));
  if (mxIsSparse(a)) what += "sparse ";
  if (mxIsComplex(a)) what += "complex ";
  return what + mxGetClassName(a);
}

std::int32_t dimension(std::int64_t value, const char* where, const char* name, const char* what) {
  if (value > kMaxIndex)
    refuse("spkernels:tooLarge",
           format("%s: %s has %lld %s; the kernels take at most %lld (32-bit indices)", where,
                  name, static_cast<long long>(value), what, static_cast<long long>(kMaxIndex)));
  return static_cast<std::int32_t>(value);
}

// ---- Plans --------------------------------------------------------------------------------

struct StructureDeleter {
  void operator()(spk_structure* structure) const { spk_structure_destroy(structure); }
};
using StructurePtr = std::unique_ptr<spk_structure, StructureDeleter>;

spk_scheme scheme_code(Scheme scheme) {
  return scheme == Scheme::fused ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
}

// What a plan handle stands for: the matrix's values as they were (Octave's matrices do not
// change, a changed one is a new matrix) and the checked structure of its narrowed indices,
// which holds the kernels and dimensions the operand checker has passed on it and the parallel
// layer's plans over it.
struct Entry {
  StructurePtr structure;
  std::vector<double> re, im;  // im empty for a real matrix
  Scheme scheme = Scheme::fused;
  int threads = 1;
  // The flags of the layer's plans over it: SPK_PLAN_COMPRESS for a plan made "compressed"
  // (its plans read the structure's copy, which they may hold compressed).
  unsigned plan_flags = 0;

  std::span<const std::int32_t> ind() const {
    return {spk_structure_indices(structure.get()), spk_structure_indices_length(structure.get())};
  }
  std::span<const std::int32_t> ptr() const {
    return {spk_structure_starts(structure.get()), spk_structure_starts_length(structure.get())};
  }
};

// A new entry for a matrix of rows x cols with the narrowed arrays ind and ptr (copied).
std::unique_ptr<Entry> new_entry(std::int32_t rows, std::int32_t cols,
                                 const std::vector<std::int32_t>& ind,
                                 const std::vector<std::int32_t>& ptr, Scheme scheme, int threads) {
  auto entry = std::make_unique<Entry>();
  spk_structure* made = nullptr;
  if (spk_structure_create(&made, rows, cols, ind.data(), ind.size(), ptr.data(), ptr.size(),
                           0) != SPK_OK)
    throw std::bad_alloc();
  entry->structure.reset(made);
  entry->scheme = scheme;
  entry->threads = threads;
  return entry;
}

std::map<std::uint64_t, std::unique_ptr<Entry>>& registry() {
  static std::map<std::uint64_t, std::unique_ptr<Entry>> entries;
  return entries;
}

bool is_plan(const mxArray* a) {
  return mxIsStruct(a) && mxGetNumberOfElements(a) == 1 && mxGetField(a, 0, "spk_plan");
}

std::uint64_t plan_id(const mxArray* a, const char* where) {
  if (!mxIsDouble(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1 || mxGetScalar(a) < 1)
    refuse("spkernels:badArgument", format("%s: the plan's id is damaged", where));
  return static_cast<std::uint64_t>(mxGetScalar(a));
}

// The entry of a plan; anything else (a struct without the plan's id among them) is refused
// here, before its fields are read.
Entry& entry_of(const mxArray* plan, const char* where) {
  if (!is_plan(plan))
    refuse("spkernels:badArgument",
           format("%s: P must be a plan made by spk_plan, not a %s", where,
                  describe(plan).c_str()));
  const auto found = registry().find(plan_id(mxGetField(plan, 0, "spk_plan"), where));
  if (found == registry().end())
    refuse("spkernels:badArgument",
           format("%s: the plan is no longer valid (freed, or the gateway was cleared); make "
                  "a new one with spk_plan",
                  where));
  return *found->second;
}

// A sparse double matrix with its indices narrowed to 32 bits and its values where Octave
// keeps them. im is null for a real matrix. For a plan, the indices are the plan's.
struct Sparse {
  std::int32_t rows = 0, cols = 0;
  std::size_t stored = 0;
  const double* re = nullptr;
  const double* im = nullptr;
  std::vector<std::int32_t> ind, ptr;
  std::vector<double> zeros;  // the imaginary parts of a real matrix in a complex kernel
  Entry* entry = nullptr;

  std::span<const std::int32_t> indices() const {
    return entry ? entry->ind() : std::span<const std::int32_t>(ind);
  }
  std::span<const std::int32_t> starts() const {
    return entry ? entry->ptr() : std::span<const std::int32_t>(ptr);
  }
  spk::compressed_view view() const {
    return {{re, stored}, {indices().data(), stored}, {starts().data(), starts().size()},
            {im ? im : zeros.data(), stored}};
  }
  void complexify() {
    if (!im) zeros.assign(stored, 0.0);
  }
};

Sparse sparse(const mxArray* a, const char* where, const char* name, bool complex_ok);

// The operand of a call on a plan: the plan's copy, nothing read from the struct but its id.
Sparse planned(const mxArray* plan, const char* where, const char* name, bool complex_ok) {
  Entry& entry = entry_of(plan, where);
  if (!entry.im.empty() && !complex_ok)
    refuse("spkernels:badArgument",
           format("%s: %s must be real; this operation has no complex kernel", where, name));
  Sparse s;
  spk_structure_dims(entry.structure.get(), &s.rows, &s.cols);
  s.stored = entry.ind().size();
  s.re = entry.re.data();
  s.im = entry.im.empty() ? nullptr : entry.im.data();
  s.entry = &entry;
  return s;
}

Sparse sparse(const mxArray* a, const char* where, const char* name, bool complex_ok) {
  if (is_plan(a)) return planned(a, where, name, complex_ok);
  if (!mxIsSparse(a) || !mxIsDouble(a))
    refuse("spkernels:badArgument",
           format("%s: %s must be a sparse double matrix, not a %s", where, name,
                  describe(a).c_str()));
  if (mxIsComplex(a) && !complex_ok)
    refuse("spkernels:badArgument",
           format("%s: %s must be real; this operation has no complex kernel", where, name));
  Sparse s;
  s.rows = dimension(static_cast<std::int64_t>(mxGetM(a)), where, name, "rows");
  s.cols = dimension(static_cast<std::int64_t>(mxGetN(a)), where, name, "columns");
  const mwIndex* Jc = mxGetJc(a);
  const mwIndex* Ir = mxGetIr(a);
  const std::int64_t stored = static_cast<std::int64_t>(Jc[s.cols]);
  dimension(stored, where, name, "stored entries");
  s.stored = static_cast<std::size_t>(stored);
  s.ptr.resize(static_cast<std::size_t>(s.cols) + 1);
  for (std::size_t j = 0; j < s.ptr.size(); ++j) {
    const std::int64_t v = static_cast<std::int64_t>(Jc[j]);
    if (v < 0 || v > kMaxIndex)
      refuse("spkernels:tooLarge",
             format("%s: the start of column %zu of %s is %lld, which does not fit in 32 bits",
                    where, j + 1, name, static_cast<long long>(v)));
    s.ptr[j] = static_cast<std::int32_t>(v);
  }
  s.ind.resize(s.stored);
  for (std::size_t p = 0; p < s.stored; ++p) {
    const std::int64_t v = static_cast<std::int64_t>(Ir[p]);
    if (v < 0 || v > kMaxIndex)
      refuse("spkernels:tooLarge",
             format("%s: stored entry %zu of %s has row index %lld, which does not fit in "
                    "32 bits", where, p + 1, name, static_cast<long long>(v)));
    s.ind[p] = static_cast<std::int32_t>(v);
  }
  s.re = mxGetPr(a);
  s.im = mxIsComplex(a) ? mxGetPi(a) : nullptr;
  return s;
}

// A full double array; for a complex kernel a real one gets zero imaginary parts.
struct Dense {
  std::size_t rows = 0, cols = 0;
  const double* re = nullptr;
  const double* im = nullptr;
  std::vector<double> zeros;

  std::size_t size() const { return rows * cols; }
  spk::checked::dvec real() const { return {re, size()}; }
  spk::checked::dvec imag() {
    if (!im) {
      zeros.assign(size(), 0.0);
      return {zeros.data(), size()};
    }
    return {im, size()};
  }
};

Dense dense(const mxArray* a, const char* where, const char* name, std::size_t rows,
            std::size_t cols, bool fixed_cols, bool complex_ok) {
  const bool ok_class = mxIsDouble(a) && !mxIsSparse(a) && mxGetNumberOfDimensions(a) == 2;
  if (!ok_class)
    refuse("spkernels:badArgument",
           format("%s: %s must be a full double %s, not a %s", where, name,
                  fixed_cols && cols == 1 ? "column vector" : "matrix", describe(a).c_str()));
  if (mxIsComplex(a) && !complex_ok)
    refuse("spkernels:badArgument",
           format("%s: %s must be real; this operation has no complex kernel", where, name));
  Dense d;
  d.rows = mxGetM(a);
  d.cols = mxGetN(a);
  if (d.rows != rows || (fixed_cols && d.cols != cols)) {
    if (fixed_cols)
      refuse("spkernels:badArgument",
             format("%s: %s must be %zu-by-%zu, not %zu-by-%zu", where, name, rows, cols, d.rows,
                    d.cols));
    refuse("spkernels:badArgument",
           format("%s: %s must have %zu rows, not %zu", where, name, rows, d.rows));
  }
  d.re = mxGetPr(a);
  d.im = mxIsComplex(a) ? mxGetPi(a) : nullptr;
  return d;
}

double scalar(const mxArray* a, const char* where, const char* name) {
  if (!mxIsDouble(a) || mxIsSparse(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
    refuse("spkernels:badArgument",
           format("%s: %s must be a real double scalar, not a %s", where, name,
                  describe(a).c_str()));
  return mxGetPr(a)[0];
}

// ---- The calls ----------------------------------------------------------------------------

// What the checker's message refers to, in the terms of the Octave call.
struct Legend {
  const char* where;  // the function the user called
  const char* names;  // what the kernel's arrays are
};

struct Args {
  Scheme scheme;
  int threads;  // 1: the bundle's kernel; more: the parallel layer
  int nrhs;
  const mxArray** prhs;
};

// The executor of the parallel layer behind a kernel's signature, so that a checked call can
// run either: it runs g_executor on g_plan and leaves its code in g_code.
thread_local const spk_plan* g_plan = nullptr;
thread_local any_fn g_executor = nullptr;
thread_local int g_code = SPK_OK;
thread_local std::string g_plan_message;

template <class Kernel>
struct Executor;
template <class... P>
struct Executor<void(P...)> {
  static void call(P... p) {
    g_code = reinterpret_cast<int (*)(const spk_plan*, P...)>(g_executor)(g_plan, p...);
  }
};

// One kernel call of a gateway call: which kernel, on what dimensions, and whether the
// operand is a plan's that the checker has already passed for them (then only what can change
// between calls is looked at).
struct Call {
  const Args& args;
  Sparse& A;
  const char* name;
  spk_kernel id;
  std::int32_t d0, d1, d2;
  bool recheck = false;  // a passed call the checker must see all the same (a zero divisor)

  std::string key() const { return format("%s %d %d %d", name, d0, d1, d2); }
  void reuse_structure();
  bool passed() const {
    return !recheck && A.entry && spk_structure_passed(A.entry->structure.get(), id, d0, d1, d2);
  }

  // The kernel's function, of its signature S: the bundle's on one thread, else the executor
  // over the plan of a checked structure (the entry's own; or, for a plain matrix, a kept one
  // whose copy holds what this call's narrowed indices hold, else a new one), made once.
  template <spk::signature S>
  spk::kernel_fn<S>* pick() {
    if (spk::signature_of(id) != S)
      refuse("spkernels:internal",
             format("spkernels_gateway: %s taken for another parameter list", name));
    const unsigned flags = A.entry ? A.entry->plan_flags : 0;
    // One thread runs the bundle's kernel, unless a product's plan holds the structure
    // compressed.
    const bool may_compress =
        (flags & SPK_PLAN_COMPRESS) && spk::kernel_row(id).family == SPK_FAMILY_PRODUCT;
    if (args.threads == 1 && !may_compress)
      return kernel<spk::kernel_fn<S>>(args.scheme, name);
    if (!A.entry) reuse_structure();
    g_plan_message.clear();
    char message[512] = "";
    const spk_plan* plan = nullptr;
    const int code = spk_structure_plan(A.entry->structure.get(), id, scheme_code(args.scheme),
                                        d0, d1, d2, args.threads, flags, &plan, message,
                                        sizeof message);
    if (code == SPK_ERR_PLAN_MEMORY) throw std::bad_alloc();
    if (args.threads == 1 && !spk_plan_compressed(plan))
      return kernel<spk::kernel_fn<S>>(args.scheme, name);
    // A refused structure is left to the operand checker, which runs first and says why.
    if (code != SPK_OK)
      g_plan_message = format("%s [%s]", message, spk_parallel_error_name(code));
    g_plan = plan;
    g_executor = kExecutors[id];
    return &Executor<spk::kernel_fn<S>>::call;
  }
};
// The structures of the latest plain calls on several threads, by kernel, dimensions, scheme
// and thread count: a matrix used again finds its plan here (and the checker's verdict on it)
// when its narrowed indices are the same bytes, and skips the plan's making.
constexpr std::size_t kKeptStructures = 2;
std::vector<std::pair<std::string, std::unique_ptr<Entry>>>& kept_structures() {
  static std::vector<std::pair<std::string, std::unique_ptr<Entry>>> kept;
  return kept;
}

void Call::reuse_structure() {
  auto& kept = kept_structures();
  const std::string k = format("%s %d %d", key().c_str(), int(args.scheme), args.threads);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    Entry& e = *it->second;
    if (it->first == k && spk_structure_holds(e.structure.get(), A.ind.data(), A.ind.size(),
                                              A.ptr.data(), A.ptr.size(), 1)) {
      A.entry = &e;
      return;
    }
  }
  // A new structure: kept in place of the oldest, checked and planned by this call.
  auto entry = new_entry(A.rows, A.cols, A.ind, A.ptr, args.scheme, args.threads);
  if (kept.size() == kKeptStructures) kept.erase(kept.begin());
  kept.emplace_back(k, std::move(entry));
  A.entry = kept.back().second.get();
}

// The kernel's call without the check, for an operand the checker has passed.
using spk::checked::CmplxVecMult;
using spk::checked::dout;
using spk::checked::dvec;
using spk::checked::MatMult;
using spk::checked::RealVecMult;
using spk::checked::RealVecMultAdd;
using spk::checked::TriangSlv;
void raw(RealVecMult* k, std::int32_t d0, std::int32_t d1, const spk::compressed_view& A, dvec B,
         dout C, unsigned = 0) {
  k(d0, d1, A.Aval.data(), A.Aind.data(), A.Aptr.data(), B.data(), C.data());
}
void raw(RealVecMultAdd* k, std::int32_t d0, std::int32_t d1, double a,
         const spk::compressed_view& A, dvec B, dout C, unsigned = 0) {
  k(d0, d1, a, A.Aval.data(), A.Aind.data(), A.Aptr.data(), B.data(), C.data());
}
void raw(CmplxVecMult* k, std::int32_t d0, std::int32_t d1, const spk::compressed_view& A,
         dvec B, dvec BIm, dout C, dout CIm, unsigned = 0) {
  k(d0, d1, A.Aval.data(), A.AvalIm.data(), A.Aind.data(), A.Aptr.data(), B.data(), BIm.data(),
    C.data(), CIm.data());
}
void raw(MatMult* k, std::int32_t m, std::int32_t n, std::int32_t kk,
         const spk::compressed_view& A, dvec B, std::int32_t spare, dout C, unsigned = 0) {
  k(m, n, kk, A.Aval.data(), A.Aind.data(), A.Aptr.data(), B.data(), spare, C.data());
}
void raw(TriangSlv* k, std::int32_t n, const spk::compressed_view& A, dvec B, dout C,
         unsigned = 0) {
  k(n, A.Aval.data(), A.Aind.data(), A.Aptr.data(), B.data(), C.data());
}
// The checked call, or for a passed plan's operand the call alone.
template <class Kernel, class... A>
void run(const Call& call, Kernel* fn, A... a) {
  if (call.passed()) raw(fn, a...);
  else checked_call(call.id, fn, a...);
}

// Runs one call; a refusal becomes spkernels:badOperand with the checker's message. A plan's
// entry remembers the kernel and dimensions the checker passed.
template <class Body>
void checked(Call& call, const Legend& legend, Body&& body) {
  g_code = SPK_OK;
  try {
    body();
  } catch (const spk::operand_error& error) {
    refuse("spkernels:badOperand",
           format("%s: %s [%s; kernel %s; %s; positions and indices count from 0]",
                  legend.where, error.what(), error.code_name(), call.name, legend.names));
  }
  if (g_code != SPK_OK)
    refuse("spkernels:badOperand",
           format("%s: the parallel layer refused the call: %s [kernel %s]", legend.where,
                  g_code == SPK_ERR_PLAN_ARGUMENT && !g_plan_message.empty()
                      ? g_plan_message.c_str()
                      : spk_parallel_error_name(g_code),
                  call.name));
  if (call.A.entry &&
      spk_structure_pass(call.A.entry->structure.get(), call.id, call.d0, call.d1, call.d2) ==
          SPK_ERR_PLAN_MEMORY)
    throw std::bad_alloc();
}

mxArray* new_vector(std::size_t n, bool complex) {
  return mxCreateDoubleMatrix(n, 1, complex ? mxCOMPLEX : mxREAL);
}
std::span<double> re_of(mxArray* a) { return {mxGetPr(a), mxGetNumberOfElements(a)}; }
std::span<double> im_of(mxArray* a) { return {mxGetPi(a), mxGetNumberOfElements(a)}; }

void expect_operands(const Args& args, int count, const char* kernel_name) {
  if (args.nrhs != count)
    refuse("spkernels:badArgument",
           format("spkernels_gateway: %s takes %d operands, not %d", kernel_name, count - 2,
                  args.nrhs - 2));
}

constexpr const char* kCscNames =
    "Aval, Aind, Aptr are A's values, row indices and column starts";
constexpr const char* kCsrNames =
    "Aval, Aind, Aptr are A's values, row indices and column starts, which are the values, "
    "column indices and row starts of A.'";

// The kernel's name and whether it reads its operand by rows (then A's arrays are A.''s).
// The kernel a function asks for: its exported name, or what it computes in words, e.g.
// "product rows complex" or "solve columns lower" (family, storage, then the triangle of a
// solve and the kind of a product: complex, scaled, matrix), matched against the table of the
// kernels. -1 when no kernel, or more than one, fits.
int kernel_named(const std::string& name) {
  const int found = spk_kernel_find(name.c_str());
  if (found >= 0 || name.find(' ') == std::string::npos) return found;
  int family = -1, storage = -1, triangle = SPK_TRIANGLE_NONE;
  unsigned kind = 0;
  size_t at = 0;
  while (at < name.size()) {
    size_t end = name.find(' ', at);
    if (end == std::string::npos) end = name.size();
    const std::string word = name.substr(at, end - at);
    at = end + 1;
    if (word == "product") family = SPK_FAMILY_PRODUCT;
    else if (word == "solve") family = SPK_FAMILY_SOLVE;
    else if (word == "rows") storage = SPK_STORAGE_ROWS;
    else if (word == "columns") storage = SPK_STORAGE_COLUMNS;
    else if (word == "symmetric") storage = SPK_STORAGE_SYMMETRIC;
    else if (word == "lower") triangle = SPK_TRIANGLE_LOWER;
    else if (word == "upper") triangle = SPK_TRIANGLE_UPPER;
    else if (word == "complex") kind |= SPK_KERNEL_COMPLEX;
    else if (word == "scaled") kind |= SPK_KERNEL_SCALED;
    else if (word == "matrix") kind |= SPK_KERNEL_MATRIX;
    else return -1;
  }
  constexpr unsigned kinds = SPK_KERNEL_COMPLEX | SPK_KERNEL_SCALED | SPK_KERNEL_MATRIX;
  int match = -1;
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) {
    const spk_kernel_desc& row = spk::kernel_rows[k];
    if (int(row.family) != family || int(row.storage) != storage ||
        int(row.triangle) != triangle || (row.flags & kinds) != kind)
      continue;
    if (match >= 0) return -1;
    match = k;
  }
  return match;
}

const char* name_of(spk_kernel id) { return spk::kernel_rows[id].name; }
bool by_rows(spk_kernel id) { return spk::kernel_rows[id].storage != SPK_STORAGE_COLUMNS; }

// C = A*x (csc) or C = A.'*x (csr), real.
mxArray* vec_mult(const Args& args, spk_kernel id) {
  const char* name = name_of(id);
  const bool csr = by_rows(id);
  expect_operands(args, 4, name);
  const char* where = "spk_mtimes";
  Sparse A = sparse(args.prhs[2], where, "A", false);
  const std::size_t in = csr ? A.rows : A.cols, out = csr ? A.cols : A.rows;
  const Dense x = dense(args.prhs[3], where, "x", in, 1, true, false);
  mxArray* C = new_vector(out, false);
  const Legend legend{where, csr ? kCsrNames : kCscNames};
  Call call{args, A, name, id, A.rows, A.cols, 0};
  auto* fn = call.pick<spk::signature::VEC>();
  checked(call, legend, [&] { run(call, fn, A.rows, A.cols, A.view(), x.real(), re_of(C)); });
  return C;
}

// C = y + a*A*x (csc) or y + a*A.'*x (csr), real.
mxArray* vec_mult_add(const Args& args, spk_kernel id) {
  const char* name = name_of(id);
  const bool csr = by_rows(id);
  expect_operands(args, 6, name);
  const char* where = "spk_mtimes_add";
  Sparse A = sparse(args.prhs[2], where, "A", false);
  const std::size_t in = csr ? A.rows : A.cols, out = csr ? A.cols : A.rows;
  const Dense x = dense(args.prhs[3], where, "x", in, 1, true, false);
  const Dense y = dense(args.prhs[4], where, "y", out, 1, true, false);
  const double a = scalar(args.prhs[5], where, "a");
  mxArray* C = new_vector(out, false);
  std::span<double> c = re_of(C);
  for (std::size_t i = 0; i < out; ++i) c[i] = y.re[i];
  const Legend legend{where, csr ? kCsrNames : kCscNames};
  Call call{args, A, name, id, A.rows, A.cols, 0};
  auto* fn = call.pick<spk::signature::VEC_ADD>();
  checked(call, legend, [&] { run(call, fn, A.rows, A.cols, a, A.view(), x.real(), c); });
  return C;
}

// Complex C = A*x (csc) or A.'*x (csr, never conjugated); either operand may be real.
mxArray* cmplx_vec_mult(const Args& args, spk_kernel id) {
  const char* name = name_of(id);
  const bool csr = by_rows(id);
  expect_operands(args, 4, name);
  const char* where = "spk_mtimes";
  Sparse A = sparse(args.prhs[2], where, "A", true);
  A.complexify();
  const std::size_t in = csr ? A.rows : A.cols, out = csr ? A.cols : A.rows;
  Dense x = dense(args.prhs[3], where, "x", in, 1, true, true);
  mxArray* C = new_vector(out, true);
  const Legend legend{where, csr ? "Aval, AvalIm, Aind, Aptr are A's real and imaginary parts, "
                                   "row indices and column starts, which are those of A.' by "
                                   "rows"
                                 : "Aval, AvalIm, Aind, Aptr are A's real and imaginary parts, "
                                   "row indices and column starts"};
  Call call{args, A, name, id, A.rows, A.cols, 0};
  auto* fn = call.pick<spk::signature::CMPLX>();
  checked(call, legend, [&] {
    run(call, fn, A.rows, A.cols, A.view(), x.real(), x.imag(), re_of(C), im_of(C));
  });
  return C;
}

// The symmetric product. The operand is U.' (passed so by spk_symm): its column-compressed
// arrays are U's row-compressed arrays, which is what the row-compressed kernel reads.
mxArray* symm_vec_mult(const Args& args, spk_kernel id) {
  const char* name = name_of(id);
  const bool complex = spk::is_complex(id);
  expect_operands(args, 4, name);
  const char* where = "spk_symm";
  Sparse Ut = sparse(args.prhs[2], where, "U", complex);
  if (Ut.rows != Ut.cols)
    refuse("spkernels:badArgument",
           format("%s: U must be square, not %d-by-%d", where, Ut.cols, Ut.rows));
  const std::int32_t order = Ut.rows;
  Dense x = dense(args.prhs[3], where, "x", static_cast<std::size_t>(order), 1, true, complex);
  mxArray* C = new_vector(static_cast<std::size_t>(order), complex);
  const Legend legend{where, complex ? "Aval, AvalIm, Aind, Aptr are U's real and imaginary "
                                       "parts, column indices and row starts"
                                     : "Aval, Aind, Aptr are U's values, column indices and row "
                                       "starts"};
  Call call{args, Ut, name, id, order, order, 0};
  if (complex) {
    Ut.complexify();
    auto* fn = call.pick<spk::signature::SYMM_CMPLX>();
    checked(call, legend, [&] {
      run(call, fn, order, order, Ut.view(), x.real(), x.imag(), re_of(C), im_of(C));
    });
  } else {
    auto* fn = call.pick<spk::signature::SYMM>();
    checked(call, legend, [&] { run(call, fn, order, order, Ut.view(), x.real(), re_of(C)); });
  }
  return C;
}

// C = A*B, A sparse m-by-k, B full k-by-n. The kernel reads B with C's column stride m; when
// k differs from m it is called once per column (n = 1), which takes the same terms in the
// same order for every element.
mxArray* mat_mult(const Args& args, spk_kernel id) {
  const char* name = name_of(id);
  expect_operands(args, 4, name);
  const char* where = "spk_matmat";
  Sparse A = sparse(args.prhs[2], where, "A", false);
  const Dense B = dense(args.prhs[3], where, "B", static_cast<std::size_t>(A.cols), 0, false,
                        false);
  const std::int32_t n = dimension(static_cast<std::int64_t>(B.cols), where, "B", "columns");
  const std::size_t m = static_cast<std::size_t>(A.rows), k = static_cast<std::size_t>(A.cols);
  mxArray* C = mxCreateDoubleMatrix(m, B.cols, mxREAL);
  const Legend legend{where, "Aval, Aind, Aptr are A's values, row indices and column starts"};
  Call call{args, A, name, id, A.rows, m == k ? n : 1, A.cols};
  auto* fn = call.pick<spk::signature::MAT>();
  std::span<double> c = re_of(C);
  const std::int32_t spare = 0;
  checked(call, legend, [&] {
    if (m == k) {
      run(call, fn, A.rows, n, A.cols, A.view(), B.real(), spare, c);
      return;
    }
    for (std::size_t col = 0; col < B.cols; ++col)
      run(call, fn, A.rows, std::int32_t{1}, A.cols, A.view(), B.real().subspan(col * k, k),
          spare, c.subspan(col * m, m));
  });
  return C;
}

// Solve T*C = b (csc, T's own arrays) or T.'*C = b (csr: T's arrays are T.''s rows).
mxArray* solve(const Args& args, spk_kernel id) {
  const char* name = name_of(id);
  const bool csr = by_rows(id);
  expect_operands(args, 4, name);
  const char* where = "spk_solve";
  Sparse T = sparse(args.prhs[2], where, "T", false);
  if (T.rows != T.cols)
    refuse("spkernels:badArgument",
           format("%s: T must be square, not %d-by-%d", where, T.rows, T.cols));
  const Dense b = dense(args.prhs[3], where, "b", static_cast<std::size_t>(T.rows), 1, true,
                        false);
  mxArray* C = new_vector(static_cast<std::size_t>(T.rows), false);
  const Legend legend{where, csr ? "Aval, Aind, Aptr are T's values, row indices and column "
                                   "starts, which are the values, column indices and row "
                                   "starts of T.'"
                                 : "Aval, Aind, Aptr are T's values, row indices and column "
                                   "starts"};
  Call call{args, T, name, id, T.rows, 0, 0};
  TriangSlv* fn = call.pick<spk::signature::SOLVE>();
  // A plan's structure is checked once, but its divisors' values at every call: a zero one
  // sends the call to the checker, which says where.
  if (call.passed() &&
      spk_structure_zero_divisor(T.entry->structure.get(), id, T.re, T.stored) != 0)
    call.recheck = true;
  checked(call, legend, [&] {
    const unsigned flags = SPK_CHECK_ZERO_DIVISOR;
    run(call, fn, T.rows, T.view(), b.real(), re_of(C), flags);
  });
  return C;
}

// P = spk_plan (A): narrows A's indices once, checks them as the column-compressed product
// does (every later kernel is checked on them at its first call) and keeps them. An operand
// after A, true or false, says whether the products' plans hold the structure compressed.
void no_kernel(std::int32_t, std::int32_t, const double*, const std::int32_t*,
               const std::int32_t*, const double*, double*) {}

mxArray* make_plan(const Args& args) {
  if (args.nrhs != 4) expect_operands(args, 3, "plan");
  const char* where = "spk_plan";
  const mxArray* a = args.prhs[2];
  if (is_plan(a))
    refuse("spkernels:badArgument", format("%s: A is a plan already, not a matrix", where));
  bool compressed = false;
  if (args.nrhs == 4) {
    const mxArray* c = args.prhs[3];
    if (!(mxIsLogical(c) || mxIsDouble(c)) || mxIsComplex(c) || mxGetNumberOfElements(c) != 1 ||
        (mxGetScalar(c) != 0 && mxGetScalar(c) != 1))
      refuse("spkernels:badArgument",
             format("%s: 'compressed' must be followed by true or false", where));
    compressed = mxGetScalar(c) != 0;
  }
  Sparse A = sparse(a, where, "A", true);
  auto entry = new_entry(A.rows, A.cols, A.ind, A.ptr, args.scheme, args.threads);
  if (compressed) entry->plan_flags = SPK_PLAN_COMPRESS;
  entry->re.assign(A.re, A.re + A.stored);
  if (A.im) entry->im.assign(A.im, A.im + A.stored);
  A.entry = entry.get();
  A.re = entry->re.data();
  A.im = A.im ? entry->im.data() : nullptr;
  const std::vector<double> x(static_cast<std::size_t>(A.cols)), y(static_cast<std::size_t>(A.rows));
  std::vector<double> out(y);
  constexpr spk_kernel product = find_kernel(SPK_FAMILY_PRODUCT, SPK_STORAGE_COLUMNS);
  Call call{args, A, name_of(product), product, A.rows, A.cols, 0};
  checked(call, Legend{where, kCscNames}, [&] {
    checked_call(product, &no_kernel, A.rows, A.cols, A.view(), dvec(x), dout(out));
  });
  static std::uint64_t next = 1;
  const std::uint64_t id = next++;
  registry()[id] = std::move(entry);
  return mxCreateDoubleScalar(static_cast<double>(id));
}

// spk_plan ("paths", P): for each kernel and dimensions the plan runs, in the order of their
// names, the kernel, its path ("parallel" or "sequential"), the parallel layer's reason, the
// gain its split allows at best and the layout of the structure it reads. On one thread that is
// every kernel checked on the plan (each runs the bundle's kernel, or a product of a plan made
// "compressed" its layer's plan where that took the compressed layout); on more, those that
// have run (the layer's plan is made at the first call).
mxArray* plan_paths(const Args& args) {
  expect_operands(args, 3, "paths");
  const Entry& entry = entry_of(args.prhs[2], "spk_plan");
  spk_structure* structure = entry.structure.get();
  std::map<std::string, const spk_plan*> keys;  // by kernel name and dimensions
  for (std::int32_t v = 0; v < spk_structure_verdicts(structure); ++v) {
    spk_kernel id;
    std::int32_t d[3];
    spk_structure_verdict(structure, v, &id, d);
    const spk_plan* plan = spk_structure_kept_plan(structure, id, scheme_code(entry.scheme), d[0],
                                                   d[1], d[2], entry.threads, entry.plan_flags);
    if (entry.threads == 1 || plan)
      keys[format("%s %d %d %d", name_of(id), d[0], d[1], d[2])] = plan;
  }
  const char* fields[] = {"kernel", "path", "reason", "gain", "layout"};
  mxArray* out = mxCreateStructMatrix(keys.size(), 1, 5, fields);
  mwIndex i = 0;
  for (const auto& [key, plan] : keys) {
    // On one thread the layer's plan runs only where it took the compressed layout.
    const bool runs_plan = entry.threads != 1 || spk_plan_compressed(plan);
    const bool parallel = entry.threads != 1 && spk_plan_path(plan) == SPK_PATH_PARALLEL;
    const char* reason =
        !runs_plan            ? "sequential: one thread, the bundle's kernel on the calling thread"
        : entry.threads == 1 ? "sequential: one thread, the plan's parts in order on the calling "
                               "thread"
                             : spk_plan_reason(plan);
    mxSetField(out, i, "kernel", mxCreateString(key.substr(0, key.find(' ')).c_str()));
    mxSetField(out, i, "path", mxCreateString(parallel ? "parallel" : "sequential"));
    mxSetField(out, i, "reason", mxCreateString(reason));
    mxSetField(out, i, "gain", mxCreateDoubleScalar(parallel ? spk_plan_gain(plan) : 1.0));
    mxSetField(out, i, "layout",
               mxCreateString(plan ? spk_plan_layout(plan)
                                   : "plain: the matrix's arrays, read by the bundle's kernel"));
    ++i;
  }
  return out;
}

// ---- The exact dot and the Krylov solvers (libspkernels_krylov) --------------------------

// A full real double vector (a row or a column) of any length.
Dense full_vector(const mxArray* a, const char* where, const char* name) {
  if (!mxIsDouble(a) || mxIsSparse(a) || mxIsComplex(a) || mxGetNumberOfDimensions(a) != 2 ||
      (mxGetM(a) != 1 && mxGetN(a) != 1 && mxGetNumberOfElements(a) != 0))
    refuse("spkernels:badArgument",
           format("%s: %s must be a real full double vector, not a %s", where, name,
                  describe(a).c_str()));
  Dense d;
  d.rows = mxGetNumberOfElements(a);
  d.cols = 1;
  d.re = mxGetPr(a);
  return d;
}

// d = x.' * y, exactly summed and rounded once, on the given threads.
mxArray* exact_dot(const Args& args) {
  expect_operands(args, 4, "dot");
  const char* where = "spk_dot";
  const Dense x = full_vector(args.prhs[2], where, "x"), y = full_vector(args.prhs[3], where, "y");
  if (x.size() != y.size())
    refuse("spkernels:badArgument",
           format("%s: x and y must have the same number of elements, not %zu and %zu", where,
                  x.size(), y.size()));
  double d = 0.0;
  const int code = spk_dot_threads(args.threads, static_cast<std::int64_t>(x.size()), x.re,
                                   y.re, &d);
  if (code != SPK_OK)
    refuse("spkernels:badArgument",
           format("%s: the exact dot refused the call [%s]", where, spk_krylov_error_name(code)));
  return mxCreateDoubleScalar(d);
}

// A whole number at least `least` and at most `most`, given as a real double scalar.
std::int64_t whole(const mxArray* a, const char* where, const char* name, double least,
                   double most) {
  const double v = scalar(a, where, name);
  if (!(v >= least && v <= most) || v != static_cast<double>(static_cast<std::int64_t>(v)))
    refuse("spkernels:badArgument",
           format("%s: %s must be a whole number from %.0f to %.0f, not %g", where, name, least,
                  most, v));
  return static_cast<std::int64_t>(v);
}

// An n-by-n sparse operand of a solve held by columns: Octave's own arrays, the indices
// narrowed (the values are not copied).
spk_solver_matrix by_columns(const Sparse& M) {
  return {SPK_STORAGE_COLUMNS, M.rows,         M.cols,         M.re,          M.stored,
          M.ind.data(),        M.ind.size(),   M.ptr.data(),   M.ptr.size()};
}

Sparse square_operand(const mxArray* a, const char* where, const char* name) {
  if (is_plan(a))
    refuse("spkernels:badArgument",
           format("%s: %s must be a sparse double matrix; the solvers make plans of their own, "
                  "give the matrix itself",
                  where, name));
  Sparse M = sparse(a, where, name, false);
  if (M.rows != M.cols)
    refuse("spkernels:badArgument",
           format("%s: %s must be square, not %d-by-%d", where, name, M.rows, M.cols));
  return M;
}

// What the callback of a solve keeps: every least-squares estimate of GMRES, and the Arnoldi
// steps of the cycle under way. The callback must not throw through the library: an
// allocation that fails stops the solve and is raised afterwards.
struct Steps {
  std::vector<double> estimates;
  std::int64_t in_cycle = 0, last_cycle = 0;
  bool out_of_memory = false;
};

extern "C" int record_step(void* data, const spk_solver_progress* p) {
  Steps& steps = *static_cast<Steps*>(data);
  if (p->x != nullptr) {  // the end of a cycle
    steps.last_cycle = steps.in_cycle;
    steps.in_cycle = 0;
    return 0;
  }
  ++steps.in_cycle;
  try {
    steps.estimates.push_back(p->residual_norm);
  } catch (const std::bad_alloc&) {
    steps.out_of_memory = true;
    return 1;
  }
  return 0;
}

// A solver's refusal as an Octave error: a bad option is the caller's argument, anything the
// checker or the library found in A, M1, M2 is the operand's.
[[noreturn]] void refuse_solve(const char* where, int code, const char* message, bool factors) {
  if (code == SPK_ERR_SOLVER_MEMORY) throw std::bad_alloc();
  refuse(code == SPK_ERR_SOLVER_ARGUMENT ? "spkernels:badArgument" : "spkernels:badOperand",
         format("%s: %s [%s; %s; positions and indices count from 0]", where, message,
                spk_solver_error_name(code),
                factors ? "L is M1 and U is M2; A, L and U are held by columns: Aval, Aind, Aptr "
                          "are their values, row indices and column starts"
                        : "A is held by columns: Aval, Aind, Aptr are its values, row indices "
                          "and column starts"));
}

mxArray* number_field(double v) { return mxCreateDoubleScalar(v); }

// s = the solve's outcome: x, info (the library's), its name, iterations, products,
// residual_norm, b_norm, tolerance, resvec (every norm the stopping rule tested; GMRES: the
// initial one, then each Arnoldi step's least-squares estimate) and, for GMRES, steps (the
// Arnoldi steps of the last cycle).
mxArray* krylov_solve(const std::string& method, const Args& args) {
  expect_operands(args, 10, method.c_str());
  const std::string where_text = "spk_" + method;
  const char* where = where_text.c_str();
  const bool gmres = method == "gmres", bicgstab = method == "bicgstab";
  const Sparse A = square_operand(args.prhs[2], where, "A");
  const std::size_t n = static_cast<std::size_t>(A.rows);
  const Dense b = dense(args.prhs[3], where, "b", n, 1, true, false);
  const bool x0_given = !mxIsEmpty(args.prhs[4]);
  const Dense x0 = x0_given ? dense(args.prhs[4], where, "x0", n, 1, true, false) : Dense{};
  const double tol = scalar(args.prhs[5], where, "tol");
  if (!(tol >= 0.0))
    refuse("spkernels:badArgument",
           format("%s: tol must be at least 0, not %g", where, tol));
  const std::int64_t maxit = whole(args.prhs[6], where, "maxit", 1, 0x1p53);
  const std::int64_t restart = whole(args.prhs[7], where, "restart", 1, kMaxIndex);

  spk_solver_options o;
  spk_solver_options_init(&o);
  o.rtol = tol;
  o.atol = 0.0;
  o.maxiter = maxit;
  o.restart = static_cast<std::int32_t>(restart);
  o.threads = args.threads;
  o.scheme = scheme_code(args.scheme);
  const mxArray* M1 = args.prhs[8];
  const mxArray* M2 = args.prhs[9];
  Sparse L, U;
  if (mxIsChar(M1)) {
    if (text(M1) != "jacobi" || !mxIsEmpty(M2))
      refuse("spkernels:badArgument",
             format("%s: a preconditioner given by name is \"jacobi\", with M2 empty", where));
    o.precond = SPK_PRECOND_JACOBI;
  } else if (!mxIsEmpty(M1) || !mxIsEmpty(M2)) {
    L = square_operand(M1, where, "M1");
    U = square_operand(M2, where, "M2");
    o.precond = SPK_PRECOND_TRIANGULAR;
    o.L = by_columns(L);
    o.U = by_columns(U);
  }

  // The history holds every tested norm: CG one an iteration, BiCGSTAB two, and the initial
  // one. A solve that tests more than it holds runs again with room for all: it gives the
  // same bits, iterations and norms.
  const std::int64_t tests = gmres ? 1 : (bicgstab ? 2 : 1) * maxit + 1;
  std::vector<double> history(static_cast<std::size_t>(std::min<std::int64_t>(tests, 1 << 16)));
  Steps steps;
  if (gmres) {
    o.callback = record_step;
    o.callback_data = &steps;
  }
  mxArray* x = new_vector(n, false);
  const spk_solver_matrix matrix = by_columns(A);
  auto* solve = gmres ? spk_gmres : bicgstab ? spk_bicgstab : spk_cg;
  spk_solver_result r{};
  char message[1024] = "";
  for (;;) {
    o.history = history.data();
    o.history_len = static_cast<std::int64_t>(history.size());
    steps = Steps{};
    const int code = solve(&matrix, b.re, x0_given ? x0.re : nullptr, re_of(x).data(), &o, &r,
                           message, sizeof message);
    if (code != SPK_OK) {
      mxDestroyArray(x);
      refuse_solve(where, code, message, o.precond == SPK_PRECOND_TRIANGULAR);
    }
    if (steps.out_of_memory) {
      mxDestroyArray(x);
      throw std::bad_alloc();
    }
    if (gmres || r.history_count <= o.history_len) break;
    history.resize(static_cast<std::size_t>(r.history_count));
  }

  std::vector<double> resvec;
  if (gmres) {
    resvec.push_back(history[0]);
    resvec.insert(resvec.end(), steps.estimates.begin(), steps.estimates.end());
  } else {
    resvec.assign(history.begin(), history.begin() + r.history_count);
  }
  const char* fields[] = {"x",      "info",     "info_name",     "iterations", "products",
                          "b_norm", "residual_norm", "tolerance", "resvec",     "steps"};
  mxArray* out = mxCreateStructMatrix(1, 1, 10, fields);
  mxSetField(out, 0, "x", x);
  mxSetField(out, 0, "info", number_field(static_cast<double>(r.info)));
  mxSetField(out, 0, "info_name", mxCreateString(spk_solver_info_name(r.info)));
  mxSetField(out, 0, "iterations", number_field(static_cast<double>(r.iterations)));
  mxSetField(out, 0, "products", number_field(static_cast<double>(r.products)));
  mxSetField(out, 0, "b_norm", number_field(r.b_norm));
  mxSetField(out, 0, "residual_norm", number_field(r.residual_norm));
  mxSetField(out, 0, "tolerance", number_field(r.tolerance));
  mxArray* rv = new_vector(resvec.size(), false);
  std::copy(resvec.begin(), resvec.end(), re_of(rv).begin());
  mxSetField(out, 0, "resvec", rv);
  // A cycle that ends by a breakdown is not told to the callback: its steps are those counted.
  const std::int64_t last = steps.in_cycle > 0 ? steps.in_cycle : steps.last_cycle;
  mxSetField(out, 0, "steps", number_field(static_cast<double>(gmres ? last : 0)));
  return out;
}

bool is_solver(const std::string& name) {
  return name == "pcg" || name == "bicgstab" || name == "gmres";
}

mxArray* dispatch(const std::string& name, const Args& args) {
  if (name == "plan") return make_plan(args);
  if (name == "dot") return exact_dot(args);
  if (is_solver(name)) return krylov_solve(name, args);
  if (name == "paths") return plan_paths(args);
  if (name == "free") {
    expect_operands(args, 3, "free");
    if (!is_plan(args.prhs[2]))
      refuse("spkernels:badArgument", "spk_plan: \"free\" takes a plan made by spk_plan");
    registry().erase(plan_id(mxGetField(args.prhs[2], 0, "spk_plan"), "spk_plan"));
    return mxCreateDoubleMatrix(0, 0, mxREAL);
  }
  if (name == "mexVersion") {
    expect_operands(args, 2, "mexVersion");
    const char* tag = kernel<decltype(::mexVersion)>(args.scheme, "mexVersion")();
    return mxCreateString(tag);
  }
  const int found = kernel_named(name);
  if (found < 0)
    refuse("spkernels:badArgument",
           format("spkernels_gateway: no kernel is named or described by '%s'", name.c_str()));
  // The operation that takes the kernel's operands, by what the kernel computes.
  const spk_kernel id = static_cast<spk_kernel>(found);
  const spk_kernel_desc& row = spk::kernel_rows[id];
  if (row.family == SPK_FAMILY_SOLVE) return solve(args, id);
  if (row.storage == SPK_STORAGE_SYMMETRIC) return symm_vec_mult(args, id);
  if (row.flags & SPK_KERNEL_MATRIX) return mat_mult(args, id);
  if (row.flags & SPK_KERNEL_SCALED) return vec_mult_add(args, id);
  if (row.flags & SPK_KERNEL_COMPLEX) return cmplx_vec_mult(args, id);
  return vec_mult(args, id);
}

// The spk_* function that calls a kernel, for messages about its arguments.
const char* user_function(const std::string& kernel) {
  const int found = kernel_named(kernel);
  if (found < 0) return "spk_mtimes";
  const spk_kernel_desc& row = spk::kernel_rows[found];
  if (row.family == SPK_FAMILY_SOLVE) return "spk_solve";
  if (row.storage == SPK_STORAGE_SYMMETRIC) return "spk_symm";
  if (row.flags & SPK_KERNEL_MATRIX) return "spk_matmat";
  if (row.flags & SPK_KERNEL_SCALED) return "spk_mtimes_add";
  return "spk_mtimes";
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 3 || !mxIsChar(prhs[0]) || !mxIsChar(prhs[1]))
    refuse("spkernels:badArgument",
           "spkernels_gateway: usage: spkernels_gateway(kernel, scheme, threads, operands...)");
  if (nlhs > 1)
    refuse("spkernels:badArgument", "spkernels_gateway: one output at most");
  const std::string name = text(prhs[0]), scheme = text(prhs[1]);
  if (!scheme.empty() && scheme != "fused" && scheme != "separate")
    refuse("spkernels:badArgument",
           format("spkernels_gateway: the scheme must be 'fused' or 'separate', not '%s'",
                  scheme.c_str()));
  const mxArray* t = prhs[2];
  if (!mxIsDouble(t) || mxIsComplex(t) || mxGetNumberOfElements(t) != 1 || mxGetScalar(t) < 0 ||
      mxGetScalar(t) != static_cast<double>(static_cast<int>(mxGetScalar(t))))
    refuse("spkernels:badArgument",
           "spkernels_gateway: the thread count must be a whole number, at least 1 (0: what "
           "OpenMP would use)");
  int threads = static_cast<int>(mxGetScalar(t));
  Scheme chosen = scheme == "separate" ? Scheme::separate : Scheme::fused;
  // Operands follow the thread count; a plan brings its own scheme and thread count.
  if (kernel_named(name) >= 0 && nrhs > 3 && is_plan(prhs[3])) {
    const char* where = user_function(name);
    const Entry& entry = entry_of(prhs[3], where);
    if (!scheme.empty() && chosen != entry.scheme)
      refuse("spkernels:badArgument",
             format("%s: the plan was made for the '%s' scheme, not '%s'", where,
                    entry.scheme == Scheme::fused ? "fused" : "separate", scheme.c_str()));
    if (threads != 0 && threads != entry.threads)
      refuse("spkernels:badArgument",
             format("%s: the plan was made for %d threads, not %d", where, entry.threads,
                    threads));
    chosen = entry.scheme;
    threads = entry.threads;
  }
  if (threads == 0) threads = std::max(1, omp_get_max_threads());
  // The kernel's operands at [2] on, without the thread count.
  std::vector<const mxArray*> operands(prhs, prhs + nrhs);
  operands.erase(operands.begin() + 2);
  const Args args{chosen, threads, nrhs - 1, operands.data()};
  plhs[0] = dispatch(name, args);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Octave's error raising does not return. Everything this call owns is released before
  // it, so only the text of the error is kept.
  static char id[64];
  static char message[2048];
  try {
    run(nlhs, plhs, nrhs, prhs);
    return;
  } catch (const Failure& failure) {
    std::snprintf(id, sizeof id, "%s", failure.id);
    std::snprintf(message, sizeof message, "%s", failure.message.c_str());
  } catch (const std::bad_alloc&) {
    std::snprintf(id, sizeof id, "spkernels:outOfMemory");
    std::snprintf(message, sizeof message, "spkernels_gateway: out of memory");
  }
  mexErrMsgIdAndTxt(id, "%s", message);
}
