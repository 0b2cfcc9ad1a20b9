// The calls of calls.hpp: one case per row of the table of the kernels, each passing the
// operands under the names its parameter list gives them.
#include "calls.hpp"

#include <string_view>

#include "spkernels/check.h"
#include "spkernels/check.hpp"
#include "spkernels/kernel_table.hpp"
#ifdef SPK_HOST_PARALLEL
#include "spkernels/parallel.h"
#endif

namespace spk::host {

namespace {

// An absent operand (a null pointer in Operands) becomes a null data pointer and a length of 0,
// and nothing is dereferenced.
const double* data_of(const std::vector<double>* v) { return v ? v->data() : nullptr; }
double* data_of(std::vector<double>* v) { return v ? v->data() : nullptr; }
std::size_t size_of(const std::vector<double>* v) { return v ? v->size() : 0; }

}  // namespace

// The operands under the parameter names of kernel_table.hpp (and the lengths the checker
// takes beside each array).
#define SPK_HOST_UNPACK(o)                                                                   \
  [[maybe_unused]] const std::int32_t m = o.m, n = o.n, k = o.k, spare = o.spare;            \
  [[maybe_unused]] const double a = o.a;                                                     \
  [[maybe_unused]] const double *Aval = o.A->Aval.data(), *AvalIm = o.A->AvalIm.data();      \
  [[maybe_unused]] const std::int32_t *Aind = o.A->Aind.data(), *Aptr = o.A->Aptr.data();    \
  [[maybe_unused]] const double *B = data_of(o.B), *BIm = data_of(o.BIm);                    \
  [[maybe_unused]] double *C = data_of(o.C), *CIm = data_of(o.CIm);                          \
  [[maybe_unused]] const std::size_t Aval_len = o.A->Aval.size(),                            \
                                     AvalIm_len = o.A->AvalIm.size(),                        \
                                     Aind_len = o.A->Aind.size(), Aptr_len = o.A->Aptr.size(), \
                                     B_len = size_of(o.B), BIm_len = size_of(o.BIm),         \
                                     C_len = size_of(o.C), CIm_len = size_of(o.CIm)

void call_checked(spk_kernel kernel, void* symbol, const Operands& o, unsigned flags) {
  char message[512] = "";
  const std::size_t message_size = sizeof message;
  // Stays an error code if the switch has no case for kernel, so an unknown kernel is refused and
  // never called.
  int code = SPK_ERR_KERNEL;
  {
    SPK_HOST_UNPACK(o);
    // Each case is generated from one row of kernels.def. It calls that kernel's checker with the
    // argument list of its signature's SPK_CHECK_ARGS macro, built from the names unpacked above
    // and from message, message_size and flags.
    switch (kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  case SPK_##NAME:                                                    \
    code = spk_check_##NAME##_double(SPK_CHECK_ARGS_##SIG);           \
    break;
#include "spkernels/kernels.def"
    }
  }
  // The checker's text goes into the exception, and the kernel itself is called only after SPK_OK.
  if (code != SPK_OK) throw spk::operand_error(code, message);
  call(kernel, symbol, o);
}

void call(spk_kernel kernel, void* symbol, const Operands& o) {
  SPK_HOST_UNPACK(o);
  // Each case, generated from a kernels.def row, casts the symbol to the function type of the
  // row's signature and calls it. A kernel with no case returns without a call.
  switch (kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL)                        \
  case SPK_##NAME:                                                                           \
    return reinterpret_cast<spk::kernel_fn<spk::signature::SIG>*>(symbol)(SPK_ARGS_##SIG);
#include "spkernels/kernels.def"
  }
}

// Reads the first row.dims space-separated names of the row's params text and takes each from the
// operand of that name; any name other than m or n means k. For example, params beginning "n m"
// with dims 2 give d = {o.n, o.m, 0}.
void plan_dimensions(spk_kernel kernel, const Operands& o, std::int32_t d[3]) {
  const spk_kernel_desc& row = spk::kernel_rows[kernel];
  const std::string_view params = row.params;
  std::size_t at = 0;
  for (int t = 0; t < 3; ++t) {
    // Every slot is written, so slots past row.dims are 0 whatever d held before.
    d[t] = 0;
    if (t >= row.dims) continue;
    const std::size_t end = params.find(' ', at);
    const std::string_view name = params.substr(at, end - at);
    d[t] = name == "m" ? o.m : name == "n" ? o.n : o.k;
    at = end + 1;
  }
}

#ifdef SPK_HOST_PARALLEL
int call_parallel(spk_kernel kernel, const spk_plan* plan, const Operands& o) {
  SPK_HOST_UNPACK(o);
  switch (kernel) {
#define SPK_KERNEL(NAME, FAMILY, STORAGE, TRIANGLE, SIG, FLAGS, CALL) \
  case SPK_##NAME:                                                    \
    return spk_parallel_##NAME(plan, SPK_ARGS_##SIG);
#include "spkernels/kernels.def"
  }
  // Reached only for a kernel with no generated case.
  return SPK_ERR_PLAN_ARGUMENT;
}
#endif

}  // namespace spk::host
