// The C interface (spkernels/opencl.h). Every call is made from the table of the kernels: the
// check is the kernel's own, and what runs on the device is chosen from the kernel's row (its
// family, storage, triangle and kind), never from a list of kernels kept here.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device.hpp"
#include "plans.hpp"
#include "spkernels/kernel_table.hpp"
#include "testing.h"

using namespace spk::cl;

namespace {

// A compressed operand as the checker and the device kernels read it.
struct Operand {
  // Each pointer is paired with its length in elements. A real operand has AvalIm null and
  // AvalIm_len 0; the checker and the uploads read only the lengths given here.
  const double* Aval = nullptr;
  std::size_t Aval_len = 0;
  const double* AvalIm = nullptr;
  std::size_t AvalIm_len = 0;
  const int32_t* Aind = nullptr;
  std::size_t Aind_len = 0;
  const int32_t* Aptr = nullptr;
  std::size_t Aptr_len = 0;
};

// The rest of a call: the kernel, its dimensions in its own order, the scale and the dense
// arrays.
struct Dense {
  // d holds the dimensions in the order the kernel's own parameter list names them, and dims_of
  // turns them into m, n and k. C is writable because execute copies results into it; the
  // check-only path const_casts the caller's arrays and never writes them.
  spk_kernel kernel;
  int32_t d[3] = {0, 0, 0};
  double a = 0.0;
  const double* B = nullptr;
  std::size_t B_len = 0;
  const double* BIm = nullptr;
  std::size_t BIm_len = 0;
  double* C = nullptr;
  std::size_t C_len = 0;
  double* CIm = nullptr;
  std::size_t CIm_len = 0;
  // Passed to the checker unchanged; its SPK_CHECK_ZERO_DIVISOR bit is also part of the key under
  // which run_call remembers a passed check.
  unsigned flags = 0;
};

// The dimensions by name, from the names the kernel's parameter list gives its leading ones.
struct Dims {
  int32_t m = 0, n = 0, k = 0;
};

// Walks the kernel's parameter list, which starts with the names of its leading dimensions
// separated by spaces, and stores d[t] under the t-th name; any name other than m or n lands in k.
// For example, params starting "n m" with row.dims 2 and d {5, 3, 0} give n = 5, m = 3, k = 0.
Dims dims_of(const spk_kernel_desc& row, const int32_t (&d)[3]) {
  Dims x;
  std::string_view params = row.params;
  for (int32_t t = 0; t < row.dims; ++t) {
    const std::size_t end = params.find(' ');
    const std::string_view name = params.substr(0, end);
    (name == "m" ? x.m : name == "n" ? x.n : x.k) = d[t];
    params.remove_prefix(end + 1);
  }
  return x;
}

// What a call reads and writes, as the checker asks of it: the compressed vectors it reads, the
// elements of B and of C, and whether C is read.
struct Shape {
  int32_t vectors = 0;
  std::size_t b_read = 0, outputs = 0;
  bool reads_c = false;
};

// Counts what a call touches, from the family and storage. Solves read and write n elements.
// Matrix products read (n-1)*m + k elements of B; for example m 4, n 2, k 3 gives 7, and they
// write m*n. Column products read n and write m, and still write m when n is 0 if the kernel
// clears C. Row products read m and write n, and the remaining storage reads m and writes m. With
// no columns (n <= 0), a product reads nothing.
Shape shape_of(const spk_kernel_desc& row, const Dims& x) {
  Shape s;
  const bool any = x.n > 0;
  if (row.family == SPK_FAMILY_SOLVE) {
    s.vectors = x.n;
    s.b_read = s.outputs = std::size_t(std::max(x.n, 0));
  } else if (row.flags & SPK_KERNEL_MATRIX) {
    s.vectors = any ? x.k : 0;
    s.b_read = any && x.k > 0 ? std::size_t(x.n - 1) * std::size_t(x.m) + std::size_t(x.k) : 0;
    s.outputs = any ? std::size_t(x.m) * std::size_t(x.n) : 0;
  } else if (row.storage == SPK_STORAGE_COLUMNS) {
    s.vectors = x.n;
    s.b_read = any ? std::size_t(x.n) : 0;
    s.outputs = any || (row.flags & SPK_KERNEL_CLEARS) ? std::size_t(x.m) : 0;
  } else if (row.storage == SPK_STORAGE_ROWS) {
    s.vectors = x.n;
    s.b_read = any ? std::size_t(x.m) : 0;
    s.outputs = std::size_t(x.n);
  } else {
    s.vectors = x.n;
    s.b_read = any ? std::size_t(x.m) : 0;
    s.outputs = std::size_t(x.m);
  }
  // Only scaled kernels accumulate into C, so only they need C's old contents on the device.
  s.reads_c = row.flags & SPK_KERNEL_SCALED;
  return s;
}

// The kernel's check, on the operand and the dense arrays.
int check_call(const Operand& A, const Dense& c, char* message, std::size_t message_size) {
  // The range is checked first because kernel_row and the checker switch both index the table by
  // this number.
  if (int(c.kernel) < 0 || int(c.kernel) >= SPK_KERNEL_COUNT) {
    if (message && message_size) std::snprintf(message, message_size, "no kernel has number %d", int(c.kernel));
    return SPK_ERR_KERNEL;
  }
  const Dims x = dims_of(spk::kernel_row(c.kernel), c.d);
  // The SPK_CHECK_ARGS_ macros expand to these exact local names, so they must keep them; spare is
  // always passed as 0.
  const int32_t m = x.m, n = x.n, k = x.k, spare = 0;
  const double a = c.a;
  const double *Aval = A.Aval, *AvalIm = A.AvalIm, *B = c.B, *BIm = c.BIm;
  const double *C = c.C, *CIm = c.CIm;
  const int32_t *Aind = A.Aind, *Aptr = A.Aptr;
  const std::size_t Aval_len = A.Aval_len, AvalIm_len = A.AvalIm_len, Aind_len = A.Aind_len,
                    Aptr_len = A.Aptr_len, B_len = c.B_len, BIm_len = c.BIm_len,
                    C_len = c.C_len, CIm_len = c.CIm_len;
  const unsigned flags = c.flags;
  // One case per row of kernels.def, each calling that kernel's own checker with the arguments its
  // signature takes.
  switch (c.kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  case SPK_##NAME:                                                    \
    return spk_check_##NAME##_double(SPK_CHECK_ARGS_##SIG);
#include "spkernels/kernels.def"
  }
  // Reached only if no row of the table matched the kernel.
  return SPK_ERR_KERNEL;
}

// The text is cut to message_size by snprintf, and a null or zero-sized buffer gets nothing. The
// code is returned so that callers can write `return report(...)`.
int report(char* message, std::size_t message_size, int code, const std::string& text) {
  if (message && message_size) std::snprintf(message, message_size, "%s", text.c_str());
  return code;
}

bool known_scheme(spk_cl_scheme scheme) {
  return scheme == SPK_CL_SEPARATE || scheme == SPK_CL_FUSED;
}

// Runs f, turning a Failure or an allocation failure into its code and message, followed by
// `outcome` (what the failure left behind).
constexpr const char* kNothingWritten = "; nothing was written";

// Keeps exceptions from crossing the C interface. A Failure keeps its own code, with its message
// followed by outcome; a host allocation failure becomes SPK_ERR_CL_DEVICE.
template <class F>
int guarded(char* message, std::size_t message_size, const char* outcome, F f) {
  try {
    return f();
  } catch (const Failure& e) {
    return report(message, message_size, e.code, e.message + outcome);
  } catch (const std::bad_alloc&) {
    return report(message, message_size, SPK_ERR_CL_DEVICE,
                  std::string("out of host memory for the copies") + outcome);
  }
}

// An operand of `count` vectors that passes every check of a kernel's family: empty vectors
// for a product, the identity for a solve. Checked in the matrix's place once the checker has
// passed it for a kernel and dimensions, it leaves the checker only the dense arrays to judge,
// which it judges exactly as with the matrix (their lengths come from the dimensions, and
// neither operand shares storage with the caller's arrays).
struct StandIn {
  // For a product of count vectors, Aptr is count+1 zeros and Aind and Aval stay empty. For a
  // solve it is the identity diagonal. For example, count 3 gives Aptr {0,1,2,3}, Aind {0,1,2} and
  // Aval {1,1,1}.
  std::vector<int32_t> Aptr, Aind;
  std::vector<double> Aval;
  StandIn(bool solve, int32_t count) : Aptr(std::size_t(count) + 1, 0) {
    if (!solve) return;
    for (int32_t j = 0; j < count; ++j) Aptr[j + 1] = j + 1;
    // Since Aptr[j] == j here, its first count entries are exactly the diagonal's indices.
    Aind.assign(Aptr.begin(), Aptr.end() - 1);
    Aval.assign(std::size_t(count), 1.0);
  }
  Operand operand() const {
    return {Aval.data(), Aval.size(), nullptr, 0, Aind.data(), Aind.size(), Aptr.data(),
            Aptr.size()};
  }
};

// What a kernel's device code needs of the structure, made at its first call and kept.
struct Prepared {
  // ptr, pos and src come from a Gather (the products and the column solve's updates), divisor
  // only from the column solve, and rows and runs from level sets. The runs stay on the host
  // because execute launches one kernel per run.
  Buffer ptr, pos, src, divisor, rows;
  std::vector<Levels::Run> runs;
};

}  // namespace

// The device is not owned: destroy takes its lock, so a matrix is destroyed before its device is
// closed.
struct spk_cl_matrix {
  spk_cl_device* device = nullptr;
  spk_cl_scheme scheme = SPK_CL_FUSED;
  // The host's view of the operand (for the checks and the plans): the matrix's own copies, or
  // for a single call the caller's arrays.
  Operand host;
  // zeros is as long as Aval. It serves as the imaginary parts when a complex kernel runs on a
  // matrix made without AvalIm, both for the check and as the device's dAvalIm.
  std::vector<double> Aval, AvalIm, zeros;
  std::vector<int32_t> Aind, Aptr;
  bool has_im = false;
  // Set while set_values rewrites the values and cleared only when it finishes, so a failed
  // refresh leaves the matrix refusing every call until values are set again.
  bool values_lost = false;
  Buffer dAval, dAvalIm, dAind, dAptr;
  // Keyed by prepare's (kind, count, extent), so one plan serves every kernel and dimension set
  // that share them.
  std::map<std::array<int32_t, 3>, std::unique_ptr<Prepared>> prepared;
  // The calls (kernel, m, n, k, zero divisors checked) the checker has passed on the operand as
  // it now is (new values forget them), and the stand-in operands of later such calls.
  std::set<std::array<int32_t, 5>> passed;
  std::map<std::pair<bool, int32_t>, StandIn> stand_ins;
};

namespace {

// The device copy of the structure and values.
void upload(spk_cl_matrix& M) {
  // Each buffer is sized from the host lengths and filled from the host arrays. The imaginary
  // parts go up only for a matrix that has them; execute fills dAvalIm with zeros for the others
  // when it first needs it.
  spk_cl_device& dev = *M.device;
  const Operand& h = M.host;
  M.dAptr = dev.buffer(h.Aptr_len * sizeof(int32_t), h.Aptr, "Aptr");
  M.dAind = dev.buffer(h.Aind_len * sizeof(int32_t), h.Aind, "Aind");
  M.dAval = dev.buffer(h.Aval_len * sizeof(double), h.Aval, "Aval");
  if (M.has_im) M.dAvalIm = dev.buffer(h.AvalIm_len * sizeof(double), h.AvalIm, "AvalIm");
}

Buffer int_buffer(spk_cl_device& dev, const std::vector<int32_t>& v, const char* what) {
  return dev.buffer(v.size() * sizeof(int32_t), v.data(), what);
}

// The gathered terms of a product, or a solve's plan, for these dimensions.
Prepared& prepare(spk_cl_matrix& M, const spk_kernel_desc& row, const Dims& x) {
  // Builds at most once per key. kind packs family, storage and triangle (for example family 1,
  // storage 2, triangle 0 gives 24), count is the number of compressed vectors and extent is m for
  // products and 0 for solves. The flags are not in the key, so the real, complex and scaled
  // products of one storage share one gathered order.
  const bool solve = row.family == SPK_FAMILY_SOLVE;
  const bool lower = row.triangle == SPK_TRIANGLE_LOWER;
  const int32_t kind = int32_t(row.family) * 16 + int32_t(row.storage) * 4 + int32_t(row.triangle);
  const int32_t count = solve ? x.n : (row.flags & SPK_KERNEL_MATRIX) ? x.k : x.n;
  const int32_t extent = solve ? 0 : x.m;
  const std::array<int32_t, 3> key = {kind, count, extent};
  // operator[] inserts an empty slot. The slot is filled only after every buffer is made, so if
  // building throws, the next call builds again.
  std::unique_ptr<Prepared>& slot = M.prepared[key];
  if (slot) return *slot;
  spk_cl_device& dev = *M.device;
  const int32_t *Aind = M.host.Aind, *Aptr = M.host.Aptr;
  auto p = std::make_unique<Prepared>();
  auto keep_gather = [&](const Gather& g) {
    p->ptr = int_buffer(dev, g.ptr, "the gathered order");
    p->pos = int_buffer(dev, g.pos, "the gathered order");
    p->src = int_buffer(dev, g.src, "the gathered order");
  };
  auto keep_levels = [&](const Levels& l) {
    p->rows = int_buffer(dev, l.rows, "the level sets");
    p->runs = l.runs;
  };
  // Row solves need only level sets. Column solves also need the gathered updates and the
  // positions of their divisors. Column and symmetric products need a gathered order. Row products
  // never reach here, because execute launches them straight from the matrix.
  if (solve && row.storage == SPK_STORAGE_ROWS) {
    keep_levels(csr_solve_levels(count, Aind, Aptr, lower));
  } else if (solve) {
    const ColumnSolve s = csc_solve_plan(count, Aind, Aptr, lower);
    keep_gather(s.updates);
    p->divisor = int_buffer(dev, s.divisor, "the divisors' positions");
    keep_levels(s.levels);
  } else if (row.storage == SPK_STORAGE_COLUMNS) {
    keep_gather(csc_product_gather(extent, count, Aind, Aptr));
  } else if (row.storage == SPK_STORAGE_SYMMETRIC) {
    keep_gather(symmetric_gather(count, extent, Aind, Aptr));
  }
  slot = std::move(p);
  return *slot;
}

// Whether execute below has device code for a row of the table: each kind of product of each
// storage, the real solves. A row of another kind does not compile until it has.
constexpr bool has_device_code(const spk_kernel_desc& row) {
  // A row's kind is its complex, scaled and matrix bits. Through the static_assert below, adding a
  // row to kernels.def that this list does not cover stops the build instead of failing at run
  // time.
  const unsigned kind = row.flags & (SPK_KERNEL_COMPLEX | SPK_KERNEL_SCALED | SPK_KERNEL_MATRIX);
  if (row.family == SPK_FAMILY_SOLVE) return kind == 0;
  if (row.storage == SPK_STORAGE_COLUMNS)
    return kind == 0 || kind == SPK_KERNEL_COMPLEX || kind == SPK_KERNEL_SCALED ||
           kind == SPK_KERNEL_MATRIX;
  if (row.storage == SPK_STORAGE_ROWS)
    return kind == 0 || kind == SPK_KERNEL_COMPLEX || kind == SPK_KERNEL_SCALED;
  return kind == 0 || kind == SPK_KERNEL_COMPLEX;
}
static_assert(std::all_of(spk::kernel_rows.begin(), spk::kernel_rows.end(), has_device_code),
              "a kernel of kernels.def has no device code in the OpenCL back end");

// The device work of a checked call, its results copied into the caller's arrays only once all
// of it has succeeded.
int execute(spk_cl_matrix& M, const Dense& c) {
  // Every device step can throw a Failure, which the caller's guarded turns into a code. Nothing
  // reaches the caller's C until every launch and read has succeeded.
  spk_cl_device& dev = *M.device;
  const spk_kernel_desc& row = spk::kernel_row(c.kernel);
  const Dims x = dims_of(row, c.d);
  const Shape s = shape_of(row, x);
  const bool cmplx = row.flags & SPK_KERNEL_COMPLEX;
  Program& P = dev.program(M.scheme);
  // A complex call on a real matrix uploads zeros as the imaginary parts once. They stay until
  // set_values drops them.
  if (cmplx && !M.has_im && !M.dAvalIm.get()) {
    if (M.zeros.size() != M.host.Aval_len) M.zeros.assign(M.host.Aval_len, 0.0);
    M.dAvalIm = dev.buffer(M.zeros.size() * sizeof(double), M.zeros.data(), "AvalIm");
  }
  const Buffer& AvalIm = M.dAvalIm;
  // Sizes come from shape_of, so the device sees only the part of B and C the kernel touches.
  const std::size_t b_bytes = s.b_read * sizeof(double), c_bytes = s.outputs * sizeof(double);
  const Buffer B = dev.buffer(b_bytes, c.B, "B");
  // C starts from the caller's contents only for scaled kernels, which add into it; the others get
  // a buffer with no host data.
  const Buffer C = dev.buffer(c_bytes, s.reads_c ? c.C : nullptr, "C");
  // Real calls get zero-byte imaginary buffers, so the launches below take one argument list per
  // entry whatever the kind.
  const Buffer BIm = dev.buffer(cmplx ? b_bytes : 0, cmplx ? c.BIm : nullptr, "BIm");
  const Buffer CIm = dev.buffer(cmplx ? c_bytes : 0, nullptr, "CIm");
  const cl_int m = x.m, n = x.n;
  const cl_double a = c.a;
  // Row products run one work item per output element and need no prepared plan.
  if (row.family == SPK_FAMILY_PRODUCT && row.storage == SPK_STORAGE_ROWS) {
    if (cmplx)
      dev.launch(P, Entry::csr_rows_cmplx, s.outputs, 0,
                 {n, M.dAval, AvalIm, M.dAind, M.dAptr, B, BIm, C, CIm});
    else if (row.flags & SPK_KERNEL_SCALED)
      dev.launch(P, Entry::csr_rows_add, s.outputs, 0, {n, a, M.dAval, M.dAind, M.dAptr, B, C});
    else
      dev.launch(P, Entry::csr_rows, s.outputs, 0, {n, M.dAval, M.dAind, M.dAptr, B, C});
  } else if (row.family == SPK_FAMILY_PRODUCT && s.outputs > 0) {
    // Skipped when outputs is 0, so no plan is built for an empty product.
    const Prepared& g = prepare(M, row, x);
    // The matrix product runs on an m by n grid of work items.
    if (row.flags & SPK_KERNEL_MATRIX)
      dev.launch(P, Entry::gather_mat, std::size_t(m), std::size_t(n),
                 {m, n, g.ptr, g.pos, g.src, M.dAval, B, C});
    else if (cmplx)
      dev.launch(P, Entry::gather_cmplx, s.outputs, 0,
                 {m, g.ptr, g.pos, g.src, M.dAval, AvalIm, B, BIm, C, CIm});
    else if (row.flags & SPK_KERNEL_SCALED)
      dev.launch(P, Entry::gather_add, s.outputs, 0, {m, a, g.ptr, g.pos, g.src, M.dAval, B, C});
    else
      dev.launch(P, Entry::gather, s.outputs, 0, {m, g.ptr, g.pos, g.src, M.dAval, B, C});
  } else if (row.family == SPK_FAMILY_SOLVE && n > 0) {
    // The runs are launched in order, one per level, because a level's rows depend on those solved
    // in earlier ones. A serial run gives one work item all of its count rows; any other run gives
    // one item per row.
    const Prepared& l = prepare(M, row, x);
    const cl_int lower = row.triangle == SPK_TRIANGLE_LOWER;
    for (const Levels::Run& run : l.runs) {
      const cl_int first = run.first, count = run.count, serial = run.serial;
      const std::size_t items = run.serial ? 1 : std::size_t(run.count);
      if (row.storage == SPK_STORAGE_ROWS)
        dev.launch(P, Entry::csr_solve, items, 0,
                   {l.rows, first, count, serial, lower, M.dAval, M.dAind, M.dAptr, B, C});
      else
        dev.launch(P, Entry::csc_solve, items, 0,
                   {l.rows, first, count, serial, l.ptr, l.pos, l.src, l.divisor, M.dAval, B, C});
    }
  }
  // Waits for every launch before reading, so a device failure surfaces here before any result is
  // read.
  dev.finish();
  // The results go to host copies first, so a failed read leaves the caller's C and CIm as they
  // were.
  std::vector<double> out(s.outputs), out_im(cmplx ? s.outputs : 0);
  dev.read(C, out.data(), c_bytes, "C");
  if (cmplx) dev.read(CIm, out_im.data(), c_bytes, "CIm");
  // A call with no outputs copies nothing, so C may then be null.
  if (c_bytes) std::memcpy(c.C, out.data(), c_bytes);
  if (cmplx && c_bytes) std::memcpy(c.CIm, out_im.data(), c_bytes);
  return SPK_OK;
}

// The whole of a call on a matrix: checked on the matrix's arrays, then run.
int run_call(spk_cl_matrix* M, const Dense& c, bool run, char* message, std::size_t message_size) {
  // The device lock is held from the check through the run, so the matrix's caches and values do
  // not change during the call.
  if (!M) return report(message, message_size, SPK_ERR_CL_ARGUMENT, "the matrix is NULL");
  std::lock_guard<std::recursive_mutex> hold(M->device->lock);
  if (M->values_lost)
    return report(message, message_size, SPK_ERR_CL_ARGUMENT,
                  "the matrix's values were lost by a failed refresh: set them again first");
  // A copy, so that its imaginary parts or the whole operand can be replaced for this check alone.
  Operand checked = M->host;
  // A complex kernel on a real matrix is checked with zero imaginary parts as long as Aval,
  // matching what execute uploads.
  if (int(c.kernel) >= 0 && int(c.kernel) < SPK_KERNEL_COUNT && spk::is_complex(c.kernel) &&
      !M->has_im) {
    if (M->zeros.size() != M->host.Aval_len)
      M->zeros.assign(M->host.Aval_len, 0.0);  // zero imaginary parts, as long as the values
    checked.AvalIm = M->zeros.data();
    checked.AvalIm_len = M->zeros.size();
  }
  // The structure and values are checked at the first call of a kernel and dimensions; later
  // calls check their dense arrays, against a stand-in operand.
  bool known = false;
  std::array<int32_t, 5> verdict{};
  // An out-of-range kernel leaves verdict all zero and known false; check_call then reports it.
  if (int(c.kernel) >= 0 && int(c.kernel) < SPK_KERNEL_COUNT) {
    const spk_kernel_desc& row = spk::kernel_row(c.kernel);
    const Dims x = dims_of(row, c.d);
    verdict = {int32_t(c.kernel), x.m, x.n, x.k, int32_t(c.flags & SPK_CHECK_ZERO_DIVISOR)};
    known = M->passed.count(verdict) > 0;
    const int32_t count = shape_of(row, x).vectors;
    // Only for calls that read some vectors. With count 0 the matrix's own operand is checked,
    // which is as cheap.
    if (known && count > 0) {
      try {
        const auto key = std::make_pair(row.family == SPK_FAMILY_SOLVE, count);
        auto found = M->stand_ins.find(key);
        if (found == M->stand_ins.end())
          found = M->stand_ins.emplace(key, StandIn(key.first, count)).first;
        checked = found->second.operand();
      } catch (const std::bad_alloc&) {
        known = false;  // no room for the stand-in: the whole check, as at the first call
      }
    }
  }
  // A failing check returns the checker's code and message, and nothing is recorded or run.
  if (int code = check_call(checked, c, message, message_size)) return code;
  if (!known) {
    try {
      // Inserting a verdict already present changes nothing.
      M->passed.insert(verdict);
    } catch (const std::bad_alloc&) {
      // not recorded: the next call is checked whole
    }
  }
  // spk_cl_matrix_check ends here, having written nothing.
  if (!run) return SPK_OK;
  return guarded(message, message_size, kNothingWritten, [&] { return execute(*M, c); });
}

// One call made on a matrix that lives for the call: the caller's arrays, as far as the kernel
// reads them, copied to the device.
int one_shot(spk_cl_device* device, spk_cl_scheme scheme, const Operand& A, const Dense& c,
             char* message, std::size_t message_size) {
  // Unlike a matrix call, each one-shot call checks the caller's whole arrays, before the device
  // lock is taken.
  if (!device) return report(message, message_size, SPK_ERR_CL_ARGUMENT, "the device is NULL");
  if (!known_scheme(scheme))
    return report(message, message_size, SPK_ERR_CL_ARGUMENT,
                  "scheme " + std::to_string(int(scheme)) + " is neither SPK_CL_SEPARATE (0) "
                  "nor SPK_CL_FUSED (1)");
  if (int code = check_call(A, c, message, message_size)) return code;
  std::lock_guard<std::recursive_mutex> hold(device->lock);
  return guarded(message, message_size, kNothingWritten, [&] {
    const spk_kernel_desc& row = spk::kernel_row(c.kernel);
    const Shape s = shape_of(row, dims_of(row, c.d));
    // A matrix that lives only for this call: its buffers and plans are released when the lambda
    // returns, on success or on a throw.
    spk_cl_matrix M;
    M.device = device;
    M.scheme = scheme;
    // Only the prefix the kernel reads is uploaded: stored is the end of its last vector. For
    // example, 3 vectors with Aptr {0,2,2,5,...} give 5 stored values and 4 pointers. With no
    // vectors, host stays empty and the uploads are zero-length.
    if (s.vectors > 0) {
      const std::size_t stored = std::size_t(A.Aptr[s.vectors]);
      M.host = {A.Aval, stored, A.AvalIm, (row.flags & SPK_KERNEL_COMPLEX) ? stored : 0,
                A.Aind, stored, A.Aptr, std::size_t(s.vectors) + 1};
      // AvalIm is uploaded only for complex kernels; for the others it is ignored.
      M.has_im = row.flags & SPK_KERNEL_COMPLEX;
    }
    upload(M);
    return execute(M, c);
  });
}

}  // namespace

// ---- The C interface ---------------------------------------------------------------------------

extern "C" {

SPK_CL_API int32_t spk_cl_device_count(void) { return int32_t(all_devices().size()); }

// An index outside the devices found returns SPK_ERR_CL_NO_DEVICE, and desc is left as it was.
SPK_CL_API int spk_cl_device_describe(int32_t index, spk_cl_device_desc* desc) {
  if (!desc) return SPK_ERR_CL_ARGUMENT;
  const auto devices = all_devices();
  if (index < 0 || index >= int32_t(devices.size())) return SPK_ERR_CL_NO_DEVICE;
  *desc = describe(devices[std::size_t(index)].first, devices[std::size_t(index)].second);
  return SPK_OK;
}

// *device is cleared first, so it is null after any failure. On success the caller owns the device
// and frees it with spk_cl_device_close.
SPK_CL_API int spk_cl_device_open(spk_cl_device** device, int32_t index, char* message,
                                  size_t message_size) {
  if (!device) return report(message, message_size, SPK_ERR_CL_ARGUMENT, "device is NULL");
  *device = nullptr;
  return guarded(message, message_size, "", [&] {
    *device = open_device(index).release();
    return SPK_OK;
  });
}

SPK_CL_API void spk_cl_device_close(spk_cl_device* device) { delete device; }

SPK_CL_API int spk_cl_device_info(const spk_cl_device* device, spk_cl_device_desc* desc) {
  if (!device || !desc) return SPK_ERR_CL_ARGUMENT;
  *desc = device->desc;
  return SPK_OK;
}

// Makes the same program(scheme) call that execute makes before its launches, so a build failure
// can be met here, ahead of the first kernel call.
SPK_CL_API int spk_cl_device_prepare(spk_cl_device* device, spk_cl_scheme scheme, char* message,
                                     size_t message_size) {
  if (!device || !known_scheme(scheme))
    return report(message, message_size, SPK_ERR_CL_ARGUMENT, "a NULL device or unknown scheme");
  std::lock_guard<std::recursive_mutex> hold(device->lock);
  return guarded(message, message_size, "", [&] {
    device->program(scheme);
    return SPK_OK;
  });
}

// The OpenCL codes are named here; every other code is named by the checker's own table.
SPK_CL_API const char* spk_cl_error_name(int code) {
  switch (code) {
    case SPK_ERR_CL_NO_DEVICE: return "SPK_ERR_CL_NO_DEVICE";
    case SPK_ERR_CL_BUILD: return "SPK_ERR_CL_BUILD";
    case SPK_ERR_CL_DEVICE: return "SPK_ERR_CL_DEVICE";
    case SPK_ERR_CL_ARGUMENT: return "SPK_ERR_CL_ARGUMENT";
    default: return spk_check_error_name(code);
  }
}

// The checks run in this order: matrix, device, scheme, each array null with a nonzero length
// (SPK_ERR_NULL), then AvalIm's length. The structure itself is not judged here but at the first
// run of each kernel and dimension set.
SPK_CL_API int spk_cl_matrix_create(spk_cl_matrix** matrix, spk_cl_device* device,
                                    spk_cl_scheme scheme, const double* Aval, size_t Aval_len,
                                    const double* AvalIm, size_t AvalIm_len, const int32_t* Aind,
                                    size_t Aind_len, const int32_t* Aptr, size_t Aptr_len,
                                    char* message, size_t message_size) {
  if (!matrix) return report(message, message_size, SPK_ERR_CL_ARGUMENT, "matrix is NULL");
  *matrix = nullptr;
  if (!device) return report(message, message_size, SPK_ERR_CL_ARGUMENT, "the device is NULL");
  if (!known_scheme(scheme))
    return report(message, message_size, SPK_ERR_CL_ARGUMENT,
                  "scheme " + std::to_string(int(scheme)) + " is neither SPK_CL_SEPARATE (0) "
                  "nor SPK_CL_FUSED (1)");
  const std::pair<const void*, std::size_t> arrays[] = {
      {Aval, Aval_len}, {AvalIm, AvalIm_len}, {Aind, Aind_len}, {Aptr, Aptr_len}};
  const char* names[] = {"Aval", "AvalIm", "Aind", "Aptr"};
  for (int t = 0; t < 4; ++t)
    if (!arrays[t].first && arrays[t].second)
      return report(message, message_size, SPK_ERR_NULL,
                    std::string(names[t]) + " is NULL but its length is " +
                        std::to_string(arrays[t].second));
  if (AvalIm_len && AvalIm_len != Aval_len)
    return report(message, message_size, SPK_ERR_CL_ARGUMENT,
                  "AvalIm_len = " + std::to_string(AvalIm_len) + " but Aval_len = " +
                      std::to_string(Aval_len) + ": AvalIm must be as long as Aval, or absent");
  std::lock_guard<std::recursive_mutex> hold(device->lock);
  // The arrays are copied into the matrix, so the caller may free or change its own after this
  // returns.
  return guarded(message, message_size, "; no matrix was made", [&] {
    auto M = std::make_unique<spk_cl_matrix>();
    M->device = device;
    M->scheme = scheme;
    M->Aval.assign(Aval, Aval + Aval_len);
    M->Aind.assign(Aind, Aind + Aind_len);
    M->Aptr.assign(Aptr, Aptr + Aptr_len);
    // A zero AvalIm_len makes a real matrix, whose complex calls use zero imaginary parts.
    M->has_im = AvalIm_len > 0;
    if (M->has_im) M->AvalIm.assign(AvalIm, AvalIm + AvalIm_len);
    // host points at the matrix's own vectors. set_values keeps their sizes, so these pointers
    // stay valid.
    M->host = {M->Aval.data(), Aval_len, M->has_im ? M->AvalIm.data() : nullptr, AvalIm_len,
               M->Aind.data(), Aind_len, M->Aptr.data(), Aptr_len};
    upload(*M);
    *matrix = M.release();
    return SPK_OK;
  });
}

SPK_CL_API void spk_cl_matrix_destroy(spk_cl_matrix* matrix) {
  if (!matrix) return;
  // Deleting releases device buffers, so it happens under the device's lock, like every other use
  // of them.
  std::lock_guard<std::recursive_mutex> hold(matrix->device->lock);
  delete matrix;
}

// The count of values is fixed by the structure given at creation. AvalIm must match it or be
// empty, and empty means zero imaginary parts from then on.
SPK_CL_API int spk_cl_matrix_set_values(spk_cl_matrix* matrix, const double* Aval,
                                        size_t Aval_len, const double* AvalIm, size_t AvalIm_len,
                                        char* message, size_t message_size) {
  if (!matrix) return report(message, message_size, SPK_ERR_CL_ARGUMENT, "the matrix is NULL");
  spk_cl_matrix& M = *matrix;
  if (Aval_len != M.Aval.size() || (AvalIm_len && AvalIm_len != Aval_len))
    return report(message, message_size, SPK_ERR_CL_ARGUMENT,
                  "the matrix holds " + std::to_string(M.Aval.size()) + " values; Aval_len = " +
                      std::to_string(Aval_len) + ", AvalIm_len = " + std::to_string(AvalIm_len) +
                      " (AvalIm as long as Aval, or 0 for zero imaginary parts)");
  if ((!Aval && Aval_len) || (!AvalIm && AvalIm_len))
    return report(message, message_size, SPK_ERR_NULL, "Aval or AvalIm is NULL with a length");
  std::lock_guard<std::recursive_mutex> hold(M.device->lock);
  return guarded(message, message_size,
                 "; the matrix has no values until they are set again", [&] {
    spk_cl_device& dev = *M.device;
    // Set before the first write: if any write or copy throws, the flag stays set and run_call
    // refuses the matrix until a later set_values succeeds.
    M.values_lost = true;
    dev.write(M.dAval, Aval, Aval_len * sizeof(double), "Aval");
    if (AvalIm_len) {
      // A new buffer is made when the matrix had no imaginary parts of its own, so that the zeros
      // buffer is replaced rather than written into.
      if (!M.has_im || !M.dAvalIm.get())
        M.dAvalIm = dev.buffer(AvalIm_len * sizeof(double), AvalIm, "AvalIm");
      else
        dev.write(M.dAvalIm, AvalIm, AvalIm_len * sizeof(double), "AvalIm");
    } else if (M.has_im) {
      // The matrix becomes real again; its old imaginary buffer is dropped.
      M.dAvalIm = Buffer();  // zeros are made again at the next complex call
    }
    // Checks already passed judged the old values, so every kernel and dimension set is checked
    // whole again.
    M.passed.clear();  // a zero divisor is a fault of the values
    // The host copies are updated after the device writes; the vectors keep their sizes, so host's
    // lengths for Aval stay right.
    M.Aval.assign(Aval, Aval + Aval_len);
    M.has_im = AvalIm_len > 0;
    M.AvalIm.assign(AvalIm, AvalIm + AvalIm_len);
    M.host.Aval = M.Aval.data();
    M.host.AvalIm = M.has_im ? M.AvalIm.data() : nullptr;
    M.host.AvalIm_len = AvalIm_len;
    M.values_lost = false;
    return SPK_OK;
  });
}

// d0, d1 and d2 are the dimensions in the order the kernel's parameter list names them; unused
// ones are ignored by dims_of.
SPK_CL_API int spk_cl_matrix_run(spk_cl_matrix* matrix, spk_kernel kernel, int32_t d0,
                                 int32_t d1, int32_t d2, double a, const double* B, size_t B_len,
                                 const double* BIm, size_t BIm_len, double* C, size_t C_len,
                                 double* CIm, size_t CIm_len, unsigned flags, char* message,
                                 size_t message_size) {
  const Dense c{kernel, {d0, d1, d2}, a, B, B_len, BIm, BIm_len, C, C_len, CIm, CIm_len, flags};
  return run_call(matrix, c, true, message, message_size);
}

SPK_CL_API int spk_cl_matrix_check(spk_cl_matrix* matrix, spk_kernel kernel, int32_t d0,
                                   int32_t d1, int32_t d2, double a, const double* B,
                                   size_t B_len, const double* BIm, size_t BIm_len,
                                   const double* C, size_t C_len, const double* CIm,
                                   size_t CIm_len, unsigned flags, char* message,
                                   size_t message_size) {
  // The const_cast only fits the arrays into Dense; with run false, run_call never reaches
  // execute, so they are not written.
  const Dense c{kernel, {d0, d1, d2}, a, B, B_len, BIm, BIm_len, const_cast<double*>(C), C_len,
                const_cast<double*>(CIm), CIm_len, flags};
  return run_call(matrix, c, false, message, message_size);
}

// Passes the count to the testing hook's fail_after, which makes a later step fail.
SPK_CL_API void spk_cl_test_fail_after(long count) { fail_after(count); }

// The calls of one kernel, one per row of the table. Each signature's parameters are packed
// into the operand and the dense arrays.
#define SPK_CL_PACK_VEC                                                                       \
  const Operand A{Aval, Aval_len, nullptr, 0, Aind, Aind_len, Aptr, Aptr_len};                \
  const Dense c{kernel, {m, n, 0}, 0.0, B, B_len, nullptr, 0, C, C_len, nullptr, 0, flags};
// These macros map each signature's parameters onto an Operand and a Dense. Only the _ADD form
// carries the scale a; the others pass 0.0.
#define SPK_CL_PACK_VEC_ADD                                                                   \
  const Operand A{Aval, Aval_len, nullptr, 0, Aind, Aind_len, Aptr, Aptr_len};                \
  const Dense c{kernel, {m, n, 0}, a, B, B_len, nullptr, 0, C, C_len, nullptr, 0, flags};
#define SPK_CL_PACK_CMPLX                                                                     \
  const Operand A{Aval, Aval_len, AvalIm, AvalIm_len, Aind, Aind_len, Aptr, Aptr_len};        \
  const Dense c{kernel, {m, n, 0}, 0.0, B, B_len, BIm, BIm_len, C, C_len, CIm, CIm_len, flags};
// Symmetric signatures take n before m, and dims_of reads the names from the parameter list, so
// the dimensions are packed in that order.
#define SPK_CL_PACK_SYMM                                                                      \
  const Operand A{Aval, Aval_len, nullptr, 0, Aind, Aind_len, Aptr, Aptr_len};                \
  const Dense c{kernel, {n, m, 0}, 0.0, B, B_len, nullptr, 0, C, C_len, nullptr, 0, flags};
#define SPK_CL_PACK_SYMM_CMPLX                                                                \
  const Operand A{Aval, Aval_len, AvalIm, AvalIm_len, Aind, Aind_len, Aptr, Aptr_len};        \
  const Dense c{kernel, {n, m, 0}, 0.0, B, B_len, BIm, BIm_len, C, C_len, CIm, CIm_len, flags};
// The matrix signature's spare parameter is not packed; the checker is given 0 for it.
#define SPK_CL_PACK_MAT                                                                       \
  (void)spare;                                                                                \
  const Operand A{Aval, Aval_len, nullptr, 0, Aind, Aind_len, Aptr, Aptr_len};                \
  const Dense c{kernel, {m, n, k}, 0.0, B, B_len, nullptr, 0, C, C_len, nullptr, 0, flags};
// A solve has the single dimension n; the other two slots are 0.
#define SPK_CL_PACK_SOLVE                                                                     \
  const Operand A{Aval, Aval_len, nullptr, 0, Aind, Aind_len, Aptr, Aptr_len};                \
  const Dense c{kernel, {n, 0, 0}, 0.0, B, B_len, nullptr, 0, C, C_len, nullptr, 0, flags};

// Each row of kernels.def, included at the end, becomes an exported spk_cl_ function. It packs its
// arguments by signature and makes one one-shot call on the given device and scheme.
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)                     \
  SPK_CL_API int spk_cl_##NAME(spk_cl_device* device, spk_cl_scheme scheme,              \
                               SPK_CL_PARAMS_##SIG) {                                    \
    const spk_kernel kernel = SPK_##NAME;                                                 \
    SPK_CL_PACK_##SIG return one_shot(device, scheme, A, c, message, message_size);       \
  }

// The _OF forms take the names of the two leading dimensions, so the product and symmetric
// signatures differ only in their order.
#define SPK_CL_PARAMS_VEC_OF(D0, D1)                                                        \
  int32_t D0, int32_t D1, const double *Aval, size_t Aval_len, const int32_t *Aind,         \
      size_t Aind_len, const int32_t *Aptr, size_t Aptr_len, const double *B, size_t B_len, \
      double *C, size_t C_len, unsigned flags, char *message, size_t message_size
#define SPK_CL_PARAMS_VEC SPK_CL_PARAMS_VEC_OF(m, n)
#define SPK_CL_PARAMS_SYMM SPK_CL_PARAMS_VEC_OF(n, m)
#define SPK_CL_PARAMS_VEC_ADD                                                               \
  int32_t m, int32_t n, double a, const double *Aval, size_t Aval_len, const int32_t *Aind, \
      size_t Aind_len, const int32_t *Aptr, size_t Aptr_len, const double *B, size_t B_len, \
      double *C, size_t C_len, unsigned flags, char *message, size_t message_size
#define SPK_CL_PARAMS_CMPLX_OF(D0, D1)                                                     \
  int32_t D0, int32_t D1, const double *Aval, size_t Aval_len, const double *AvalIm,       \
      size_t AvalIm_len, const int32_t *Aind, size_t Aind_len, const int32_t *Aptr,        \
      size_t Aptr_len, const double *B, size_t B_len, const double *BIm, size_t BIm_len,   \
      double *C, size_t C_len, double *CIm, size_t CIm_len, unsigned flags, char *message, \
      size_t message_size
#define SPK_CL_PARAMS_CMPLX SPK_CL_PARAMS_CMPLX_OF(m, n)
#define SPK_CL_PARAMS_SYMM_CMPLX SPK_CL_PARAMS_CMPLX_OF(n, m)
// The matrix signature has a spare parameter after B_len. It is accepted and not packed.
#define SPK_CL_PARAMS_MAT                                                                    \
  int32_t m, int32_t n, int32_t k, const double *Aval, size_t Aval_len, const int32_t *Aind, \
      size_t Aind_len, const int32_t *Aptr, size_t Aptr_len, const double *B, size_t B_len,  \
      int32_t spare, double *C, size_t C_len, unsigned flags, char *message,                 \
      size_t message_size
// A solve takes only n and writes C of length n.
#define SPK_CL_PARAMS_SOLVE                                                                 \
  int32_t n, const double *Aval, size_t Aval_len, const int32_t *Aind, size_t Aind_len,     \
      const int32_t *Aptr, size_t Aptr_len, const double *B, size_t B_len, double *C,       \
      size_t C_len, unsigned flags, char *message, size_t message_size

#include "spkernels/kernels.def"

}  // extern "C"
