// The table of the kernels as the benchmark walks it: every row at compile time, a kernel by
// its exported name, and the kernel of a kind the benchmark singles out.
#ifndef SPK_BENCH_TABLE_HPP
#define SPK_BENCH_TABLE_HPP

#include <string_view>
#include <type_traits>
#include <utility>

#include "spkernels/kernel_table.hpp"

namespace spk::bench {

template <spk_kernel K>
using KernelConstant = std::integral_constant<spk_kernel, K>;

// f(KernelConstant<K>{}) for every kernel K, in the order of the table.
template <class F>
void for_each_kernel(F&& f) {
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (f(KernelConstant<spk_kernel(K)>{}), ...);
  }(std::make_index_sequence<SPK_KERNEL_COUNT>{});
}

// The kernel whose exported name is `name`, or -1.
inline int kernel_named(std::string_view name) {
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k)
    if (name == spk::kernel_rows[k].name) return k;
  return -1;
}

inline bool is_solve(std::string_view name) {
  const int k = kernel_named(name);
  return k >= 0 && spk::is_solve(spk_kernel(k));
}

// A product of one column: every product but the matrix product.
inline bool is_vector_product(std::string_view name) {
  const int k = kernel_named(name);
  return k >= 0 && spk::kernel_rows[k].family == SPK_FAMILY_PRODUCT &&
         !(spk::kernel_rows[k].flags & SPK_KERNEL_MATRIX);
}

// The plain real product C = A B of a storage: no imaginary parts, no scalar, one column.
constexpr spk_kernel plain_product(spk_storage storage) {
  for (int k = 0; k < SPK_KERNEL_COUNT; ++k) {
    const spk_kernel_desc& row = spk::kernel_rows[k];
    if (row.family == SPK_FAMILY_PRODUCT && row.storage == storage &&
        !(row.flags & (SPK_KERNEL_COMPLEX | SPK_KERNEL_SCALED | SPK_KERNEL_MATRIX)))
      return spk_kernel(k);
  }
  throw "no plain real product of this storage in the table";
}

}  // namespace spk::bench

#endif  // SPK_BENCH_TABLE_HPP
