// What the device kernels need beyond a checked operand's arrays, made on the host once per
// structure: the gathered order of the terms each output element receives, and the level sets
// of the solves.
#ifndef SPK_OPENCL_PLANS_HPP
#define SPK_OPENCL_PLANS_HPP

#include <cstdint>
#include <vector>

namespace spk::cl {

// For each output element r, the terms it receives, e = ptr[r] .. ptr[r + 1] - 1: the value at
// position pos[e] times the input element src[e], in the order the sequential kernel applies
// them.
struct Gather {
  std::vector<int32_t> ptr, pos, src;
};

// The column-compressed products' scatter (column j ascending, its positions in storage order,
// each to row Aind[p]) for `rows` output rows and n columns.
Gather csc_product_gather(int32_t rows, int32_t n, const int32_t* Aind, const int32_t* Aptr);
// The symmetric products' updates over m output rows from n stored rows: row i's entries from
// the diagonal on, in storage order, an upper one first updating its mirror C[col] with B[i],
// then C[i] with B[col]; entries left of the diagonal are passed over.
Gather symmetric_gather(int32_t n, int32_t m, const int32_t* Aind, const int32_t* Aptr);

// The rows of a solve by levels: rows[] lists them so that each depends only on rows listed
// before it, in runs launched one after the other. A run is one level solved row by row in
// parallel, or (serial) a stretch of small levels that one work-item solves in list order,
// which costs less than a launch per level.
struct Levels {
  struct Run {
    int32_t first, count;
    bool serial;
  };
  std::vector<int32_t> rows;
  std::vector<Run> runs;
};

// A row-compressed solve: each row's other entries are the rows it depends on.
Levels csr_solve_levels(int32_t n, const int32_t* Aind, const int32_t* Aptr, bool lower);

// A column-compressed solve as a gather: row r takes the updates of the columns that reach it
// in the order of the sequential sweep (ascending columns for the lower solve, descending for
// the upper), then divides by its own column's divisor, at position divisor[r] (-1: none).
struct ColumnSolve {
  Gather updates;
  std::vector<int32_t> divisor;
  Levels levels;
};
ColumnSolve csc_solve_plan(int32_t n, const int32_t* Aind, const int32_t* Aptr, bool lower);

}  // namespace spk::cl

#endif  // SPK_OPENCL_PLANS_HPP
