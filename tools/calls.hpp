// One call of any kernel as data: its operands under the names of the kernels' parameter
// lists, and the three ways the host stand-in makes the call (through the operand checker,
// plainly, through the parallel layer's executor), each made from the table of the kernels.
#ifndef SPK_TOOLS_CALLS_HPP
#define SPK_TOOLS_CALLS_HPP

#include <cstdint>
#include <vector>

#include "compressed.hpp"
#include "spkernels/kernels.h"

struct spk_plan;

namespace spk::host {

// A kernel reads the fields its parameter list names and leaves the others alone: (m, n) of
// a vector product, (n, m) of a symmetric one, (m, n, k) of the matrix product, n of a solve,
// whatever their order in the list.
struct Operands {
  std::int32_t m = 0, n = 0, k = 0;
  double a = 0.0;
  std::int32_t spare = 0;
  const Compressed* A = nullptr;
  const std::vector<double>* B = nullptr;
  const std::vector<double>* BIm = nullptr;
  std::vector<double>* C = nullptr;
  std::vector<double>* CIm = nullptr;
};

// Checks the call of KERNEL with the operand checker (flags: SPK_CHECK_*) and, when every
// precondition holds, makes it through SYMBOL. Throws spk::operand_error, with nothing called,
// when the checker refuses it.
void call_checked(spk_kernel kernel, void* symbol, const Operands& o, unsigned flags);

// The call of KERNEL through SYMBOL, unchecked.
void call(spk_kernel kernel, void* symbol, const Operands& o);

// The dimensions a plan for KERNEL takes: those of its parameter list, in its order, then 0.
void plan_dimensions(spk_kernel kernel, const Operands& o, std::int32_t d[3]);

// The parallel layer's executor of KERNEL on PLAN; returns its code. Only in a build with the
// parallel layer (SPK_HOST_PARALLEL).
int call_parallel(spk_kernel kernel, const spk_plan* plan, const Operands& o);

}  // namespace spk::host

#endif  // SPK_TOOLS_CALLS_HPP
