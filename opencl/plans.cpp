// The gathered orders and level sets (plans.hpp). Every operand here has passed the checker.
#include "plans.hpp"

#include <algorithm>
#include <cstdint>

#include "device.hpp"

namespace spk::cl {

namespace {

// Levels of fewer rows than this go into serial runs: a launch costs more than a few rows.
constexpr int32_t kSerialBelow = 8;

// A gather made from a sweep that calls emit(row, pos, src) for every term in the sequential
// order: once to count each row's terms, once to place them, so each row keeps that order.
template <class Sweep>
Gather make_gather(int32_t rows, Sweep sweep) {
  Gather g;
  g.ptr.assign(std::size_t(rows) + 1, 0);
  int64_t total = 0;
  sweep([&](int32_t r, int32_t, int32_t) {
    ++g.ptr[std::size_t(r) + 1];
    ++total;
  });
  if (total > INT32_MAX)
    fail(SPK_ERR_CL_ARGUMENT, "OpenCL: the operand makes " + std::to_string(total) +
                                  " terms, more than 32-bit positions reach");
  for (int32_t r = 0; r < rows; ++r) g.ptr[r + 1] += g.ptr[r];
  g.pos.resize(std::size_t(total));
  g.src.resize(std::size_t(total));
  std::vector<int32_t> next(g.ptr.begin(), g.ptr.end() - 1);
  sweep([&](int32_t r, int32_t pos, int32_t src) {
    const int32_t e = next[r]++;
    g.pos[e] = pos;
    g.src[e] = src;
  });
  return g;
}

// Levels from each row's level (1 + the highest level of what it depends on), grouped in order
// of level, then cut into runs.
Levels group_levels(const std::vector<int32_t>& level) {
  Levels out;
  const int32_t n = int32_t(level.size());
  int32_t depth = 0;
  for (int32_t l : level) depth = std::max(depth, l + 1);
  std::vector<int32_t> start(std::size_t(depth) + 1, 0);
  for (int32_t l : level) ++start[l + 1];
  for (int32_t l = 0; l < depth; ++l) start[l + 1] += start[l];
  out.rows.resize(std::size_t(n));
  std::vector<int32_t> next(start.begin(), start.end() - 1);
  for (int32_t r = 0; r < n; ++r) out.rows[next[level[r]]++] = r;
  for (int32_t l = 0; l < depth; ++l) {
    const int32_t first = start[l], count = start[l + 1] - start[l];
    const bool serial = count < kSerialBelow;
    if (serial && !out.runs.empty() && out.runs.back().serial)
      out.runs.back().count += count;
    else
      out.runs.push_back({first, count, serial});
  }
  return out;
}

}  // namespace

Gather csc_product_gather(int32_t rows, int32_t n, const int32_t* Aind, const int32_t* Aptr) {
  return make_gather(rows, [&](auto emit) {
    for (int32_t j = 0; j < n; ++j)
      for (int32_t p = Aptr[j]; p < Aptr[j + 1]; ++p) emit(Aind[p], p, j);
  });
}

Gather symmetric_gather(int32_t n, int32_t m, const int32_t* Aind, const int32_t* Aptr) {
  return make_gather(m, [&](auto emit) {
    for (int32_t i = 0; i < n; ++i)
      for (int32_t q = Aptr[i]; q < Aptr[i + 1]; ++q) {
        const int32_t col = Aind[q];
        if (col < i) continue;
        if (col > i) emit(col, q, i);
        emit(i, q, col);
      }
  });
}

Levels csr_solve_levels(int32_t n, const int32_t* Aind, const int32_t* Aptr, bool lower) {
  std::vector<int32_t> level(std::size_t(n), 0);
  auto place = [&](int32_t i) {
    int32_t l = 0;
    // Lower: every entry but the diagonal; upper: every entry after the first.
    for (int32_t p = lower ? Aptr[i] : Aptr[i] + 1; p < Aptr[i + 1]; ++p)
      if (Aind[p] != i) l = std::max(l, level[Aind[p]] + 1);
    level[i] = l;
  };
  if (lower)
    for (int32_t i = 0; i < n; ++i) place(i);
  else
    for (int32_t i = n - 1; i >= 0; --i) place(i);
  return group_levels(level);
}

ColumnSolve csc_solve_plan(int32_t n, const int32_t* Aind, const int32_t* Aptr, bool lower) {
  ColumnSolve s;
  s.divisor.assign(std::size_t(n), -1);
  for (int32_t j = 0; j < n; ++j)
    if (Aptr[j] < Aptr[j + 1]) s.divisor[j] = lower ? Aptr[j] : Aptr[j + 1] - 1;
  // The updates of column j are its entries other than the divisor, in storage order.
  s.updates = make_gather(n, [&](auto emit) {
    for (int32_t t = 0; t < n; ++t) {
      const int32_t j = lower ? t : n - 1 - t;
      for (int32_t p = Aptr[j]; p < Aptr[j + 1]; ++p)
        if (p != s.divisor[j]) emit(Aind[p], p, j);
    }
  });
  std::vector<int32_t> level(std::size_t(n), 0);
  for (int32_t t = 0; t < n; ++t) {
    const int32_t r = lower ? t : n - 1 - t;
    int32_t l = 0;
    for (int32_t e = s.updates.ptr[r]; e < s.updates.ptr[r + 1]; ++e)
      l = std::max(l, level[s.updates.src[e]] + 1);
    level[r] = l;
  }
  s.levels = group_levels(level);
  return s;
}

}  // namespace spk::cl
