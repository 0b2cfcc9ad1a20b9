// The distributed matrix: row blocks, ghost exchange, and the local kernels under one rounding
// scheme. Every product keeps the order of operations of the single-process kernel on the
// whole matrix: each output element belongs to one rank, which gives it exactly the terms, in
// exactly the order, that the single-process kernel would; only where its operands come from
// changes (a ghost value arrives by message instead of being read from a shared vector).
#include "spkernels/mpi.h"

#include <omp.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "distributed.hpp"
#include "jacobi.hpp"
#include "real_vec.hpp"
#include "spkernels/arith.hpp"
#include "spkernels/krylov.h"
#if defined(SPK_MPI_WITH_PARALLEL)
#include "spkernels/parallel.h"
#endif

namespace spk::mpi {

// ---- Errors agreed by every rank -----------------------------------------------------------

Failure fail(int code, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return {code, text};
}

std::string show_number(int64_t v) { return std::to_string(v); }

std::string show_order(int64_t v) {
  return v == SPK_MPI_ROWS ? "SPK_MPI_ROWS (\"csr\")"
         : v == SPK_MPI_COLUMNS ? "SPK_MPI_COLUMNS (\"csc\")"
         : v == SPK_MPI_SYMMETRIC ? "SPK_MPI_SYMMETRIC (\"symmetric\")" : std::to_string(v);
}

std::string show_scheme(int64_t v) {
  return v == SPK_MPI_SEPARATE ? "SPK_MPI_SEPARATE (\"separate\")"
         : v == SPK_MPI_FUSED ? "SPK_MPI_FUSED (\"fused\")" : std::to_string(v);
}

// The ranks differ on option o (values[p * count + at] is rank p's): the value most ranks give
// is taken as meant (among equally common ones, that of the lowest rank), and the lowest rank
// that gives another is at fault.
Failure differ(const Option& o, const std::vector<int64_t>& values, int count, int at) {
  const int size = int(values.size()) / count;
  auto value = [&](int p) { return values[size_t(p) * size_t(count) + size_t(at)]; };
  std::map<int64_t, std::pair<int, int>> seen;  // value: how many ranks give it, the first
  for (int p = 0; p < size; ++p) {
    auto [it, added] = seen.try_emplace(value(p), 0, p);
    ++it->second.first;
  }
  int meant = 0;
  for (const auto& [v, tally] : seen) {
    const auto& best = seen.at(value(meant));
    if (tally.first > best.first || (tally.first == best.first && tally.second < meant)) meant = tally.second;
  }
  int wrong = 0;
  while (value(wrong) == value(meant)) ++wrong;
  return fail(o.code, "rank %d: %s = %s where rank %d gives %s: %s", wrong, o.name,
              o.show(value(wrong)).c_str(), meant, o.show(value(meant)).c_str(), o.rule);
}

// The one collective that opens a call: every rank passes what it found in its own arguments
// and the options every rank must give alike, and all return the same verdict. A rank's own
// finding comes first: the one of the lowest rank that has one, prefixed with that rank; then
// the first option the ranks differ on. One allreduce decides; only an error costs more (the
// message's broadcast, or every rank's options gathered to name the one at fault).
Failure agree(MPI_Comm comm, const Failure& mine, const Option* options, int count) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  // Minima of the finding rank, of every option and of its complement (~v = -v - 1, whose
  // minimum is ~max): the ranks agree where the minimum is ~ of the complement's minimum.
  int64_t word[1 + 2 * kMaxOptions], least[1 + 2 * kMaxOptions];
  word[0] = mine.code != SPK_OK ? rank : size;
  for (int o = 0; o < count; ++o) word[1 + 2 * o] = options[o].value, word[2 + 2 * o] = ~options[o].value;
  if (!ok(MPI_Allreduce(word, least, 1 + 2 * count, MPI_INT64_T, MPI_MIN, comm)))
    return {SPK_ERR_MPI_COMM, "MPI_Allreduce failed while agreeing on the arguments"};
  const int first = int(least[0]);
  if (first < size) {
    struct {
      int code;
      char text[480];
    } shared{};
    if (rank == first) {
      shared.code = mine.code;
      std::snprintf(shared.text, sizeof shared.text, "rank %d: %s", rank, mine.message.c_str());
    }
    if (!ok(MPI_Bcast(&shared, sizeof shared, MPI_BYTE, first, comm)))
      return {SPK_ERR_MPI_COMM, "MPI_Bcast failed while agreeing on an error"};
    return {shared.code, shared.text};
  }
  int at = 0;
  while (at < count && least[1 + 2 * at] == ~least[2 + 2 * at]) ++at;
  if (at == count) return {};
  std::vector<int64_t> values(size_t(size) * size_t(count));
  int64_t given[kMaxOptions];
  for (int o = 0; o < count; ++o) given[o] = options[o].value;
  if (!ok(MPI_Allgather(given, count, MPI_INT64_T, values.data(), count, MPI_INT64_T, comm)))
    return {SPK_ERR_MPI_COMM, "MPI_Allgather failed while agreeing on the options"};
  return differ(options[at], values, count, at);
}

// The message of the last call on this thread, and a binding's refusal of the next one.
thread_local std::string last_message;
thread_local Failure refusal;

Failure take_refusal() {
  Failure f = refusal;
  refusal = {};
  return f;
}

int report(const Failure& f, char* message, size_t size) {
  last_message = f.message;
  if (message && size > 0) std::snprintf(message, size, "%s", f.message.c_str());
  return f.code;
}

}  // namespace spk::mpi

// ---- The matrix ----------------------------------------------------------------------------

namespace {

using namespace spk::mpi;
using Matrix = spk_mpi_matrix;

int thread_count(int threads) { return threads > 0 ? threads : omp_get_max_threads(); }

// Splits rows 0 .. n - 1 into `parts` runs of about equal stored entries.
std::vector<int32_t> split_rows(const std::vector<int64_t>& ptr, int32_t n, int parts) {
  std::vector<int32_t> bounds(size_t(parts) + 1, n);
  bounds[0] = 0;
  const int64_t total = ptr[size_t(n)];
  int32_t r = 0;
  for (int p = 1; p < parts; ++p) {
    const int64_t goal = total * p / parts;
    while (r < n && ptr[size_t(r)] < goal) ++r;
    bounds[size_t(p)] = std::max(r, bounds[size_t(p) - 1]);
  }
  return bounds;
}

// Checks this rank's block; the layout across ranks is checked once every rank has passed.
Failure check_block(int order, int scheme, int64_t rows, int64_t first_row, int64_t local_rows,
                    const int64_t* Aptr, const int64_t* Acol, const double* Aval) {
  if (order < SPK_MPI_ROWS || order > SPK_MPI_SYMMETRIC)
    return fail(SPK_ERR_MPI_ARGUMENT, "order = %d is none of SPK_MPI_ROWS, SPK_MPI_COLUMNS, "
                "SPK_MPI_SYMMETRIC", order);
  if (scheme != SPK_MPI_SEPARATE && scheme != SPK_MPI_FUSED)
    return fail(SPK_ERR_MPI_ARGUMENT, "scheme = %d is neither SPK_MPI_SEPARATE nor SPK_MPI_FUSED",
                scheme);
  if (rows < 0 || local_rows < 0 || first_row < 0)
    return fail(SPK_ERR_DIMENSION, "rows = %lld, first_row = %lld, local_rows = %lld: none may "
                "be negative", (long long)rows, (long long)first_row, (long long)local_rows);
  if (local_rows > INT32_MAX - 1)
    return fail(SPK_ERR_DIMENSION, "local_rows = %lld: a rank holds at most 2^31 - 2 rows",
                (long long)local_rows);
  if (!Aptr) return fail(SPK_ERR_NULL, "Aptr is null: it holds local_rows + 1 start positions");
  if (Aptr[0] != 0)
    return fail(SPK_ERR_APTR, "Aptr[0] = %lld: start positions begin at 0", (long long)Aptr[0]);
  for (int64_t i = 0; i < local_rows; ++i)
    if (Aptr[i + 1] < Aptr[i])
      return fail(SPK_ERR_APTR, "Aptr[%lld] = %lld is less than Aptr[%lld] = %lld: start "
                  "positions must not decrease", (long long)(i + 1), (long long)Aptr[i + 1],
                  (long long)i, (long long)Aptr[i]);
  const int64_t stored = Aptr[local_rows];
  if (stored > INT32_MAX)
    return fail(SPK_ERR_DIMENSION, "Aptr[%lld] = %lld: a rank holds at most 2^31 - 1 stored "
                "entries", (long long)local_rows, (long long)stored);
  if (stored > 0 && (!Acol || !Aval))
    return fail(SPK_ERR_NULL, "%s is null but the block stores %lld entries",
                !Acol ? "Acol" : "Aval", (long long)stored);
  for (int64_t p = 0; p < stored; ++p)
    if (Acol[p] < 0 || Acol[p] >= rows)
      return fail(SPK_ERR_INDEX, "Acol[%lld] = %lld is outside 0 .. %lld: column indices lie "
                  "in the matrix", (long long)p, (long long)Acol[p], (long long)(rows - 1));
  return {};
}

// Every rank's first row and row count, checked to tile 0 .. rows - 1 in rank order (the
// ranks have agreed on rows).
Failure check_split(MPI_Comm comm, int64_t rows, int64_t first_row, int64_t local_rows,
                    std::vector<int64_t>& offsets) {
  int size = 1;
  MPI_Comm_size(comm, &size);
  const int64_t mine[2] = {first_row, local_rows};
  std::vector<int64_t> all(size_t(2) * size);
  if (!ok(MPI_Allgather(mine, 2, MPI_INT64_T, all.data(), 2, MPI_INT64_T, comm)))
    return fail(SPK_ERR_MPI_COMM, "MPI_Allgather of the row blocks failed");
  offsets.assign(size_t(size) + 1, 0);
  int64_t next = 0;
  for (int p = 0; p < size; ++p) {
    const int64_t* b = &all[size_t(2) * p];
    if (b[0] != next)
      return fail(SPK_ERR_MPI_SPLIT, "rank %d starts at row %lld, but the rows before it end at "
                  "%lld: the blocks must follow each other in rank order", p, (long long)b[0],
                  (long long)next);
    offsets[size_t(p)] = next;
    next += b[1];
  }
  offsets[size_t(size)] = next;
  if (next != rows)
    return fail(SPK_ERR_MPI_SPLIT, "the blocks hold %lld rows in all, the matrix %lld: every "
                "row must belong to one rank", (long long)next, (long long)rows);
  return {};
}

int owner_of(const std::vector<int64_t>& offsets, int64_t row) {
  return int(std::upper_bound(offsets.begin(), offsets.end(), row) - offsets.begin()) - 1;
}

// The mirrored terms of the symmetric order: for every stored entry (i, col) with col > i,
// the element col takes B[i] * value. Each is sent to the rank that owns col; every rank then
// lists its elements' mirrored terms in ascending i and storage order (the ranks hold
// ascending rows, and each packs its own in row and storage order).
Failure route_mirrors(Matrix& A, const std::vector<int64_t>& offsets, const int64_t* Aptr,
                      const int64_t* Acol, const double* Aval,
                      std::vector<int64_t>& mirror_row, std::vector<int64_t>& mirror_from) {
  int size = 1, rank = 0;
  MPI_Comm_size(A.comm, &size);
  MPI_Comm_rank(A.comm, &rank);
  std::vector<int> counts(size_t(size), 0);
  for (int64_t i = 0; i < A.rows; ++i)
    for (int64_t p = Aptr[i]; p < Aptr[i + 1]; ++p)
      if (Acol[p] > A.first + i) ++counts[size_t(owner_of(offsets, Acol[p]))];
  std::vector<int> displs(size_t(size) + 1, 0);
  for (int p = 0; p < size; ++p) displs[size_t(p) + 1] = displs[size_t(p)] + counts[size_t(p)];
  std::vector<int64_t> send_pairs(size_t(2) * size_t(displs[size_t(size)]));
  std::vector<double> send_values(size_t(displs[size_t(size)]));
  std::vector<int> fill(displs.begin(), displs.end() - 1);
  for (int64_t i = 0; i < A.rows; ++i)
    for (int64_t p = Aptr[i]; p < Aptr[i + 1]; ++p)
      if (Acol[p] > A.first + i) {
        const int at = fill[size_t(owner_of(offsets, Acol[p]))]++;
        send_pairs[size_t(2) * at] = Acol[p];
        send_pairs[size_t(2) * at + 1] = A.first + i;
        send_values[size_t(at)] = Aval[p];
      }
  std::vector<int> recv_counts(static_cast<size_t>(size));
  if (!ok(MPI_Alltoall(counts.data(), 1, MPI_INT, recv_counts.data(), 1, MPI_INT, A.comm)))
    return fail(SPK_ERR_MPI_COMM, "MPI_Alltoall of the mirrored entry counts failed");
  std::vector<int> recv_displs(size_t(size) + 1, 0);
  for (int p = 0; p < size; ++p)
    recv_displs[size_t(p) + 1] = recv_displs[size_t(p)] + recv_counts[size_t(p)];
  const size_t received = size_t(recv_displs[size_t(size)]);
  std::vector<int64_t> pairs(2 * received);
  std::vector<double> values(received);
  auto twice = [](std::vector<int> v) {
    for (int& x : v) x *= 2;
    return v;
  };
  if (!ok(MPI_Alltoallv(send_pairs.data(), twice(counts).data(), twice(displs).data(),
                        MPI_INT64_T, pairs.data(), twice(recv_counts).data(),
                        twice(recv_displs).data(), MPI_INT64_T, A.comm)) ||
      !ok(MPI_Alltoallv(send_values.data(), counts.data(), displs.data(), MPI_DOUBLE,
                        values.data(), recv_counts.data(), recv_displs.data(), MPI_DOUBLE,
                        A.comm)))
    return fail(SPK_ERR_MPI_COMM, "MPI_Alltoallv of the mirrored entries failed");
  // A stable counting sort by element keeps the order of arrival within each element.
  A.mirror_ptr.assign(size_t(A.rows) + 1, 0);
  for (size_t t = 0; t < received; ++t) ++A.mirror_ptr[size_t(pairs[2 * t] - A.first) + 1];
  for (int64_t r = 0; r < A.rows; ++r) A.mirror_ptr[size_t(r) + 1] += A.mirror_ptr[size_t(r)];
  std::vector<int32_t> at(A.mirror_ptr.begin(), A.mirror_ptr.end() - 1);
  A.mirror_val.resize(received);
  mirror_from.resize(received);
  mirror_row.resize(received);
  for (size_t t = 0; t < received; ++t) {
    const int32_t to = at[size_t(pairs[2 * t] - A.first)]++;
    mirror_from[size_t(to)] = pairs[2 * t + 1];
    A.mirror_val[size_t(to)] = values[t];
  }
  return {};
}

// The touched columns, their local numbers, and the exchange that brings the ghosts.
Failure build_exchange(Matrix& A, const std::vector<int64_t>& offsets,
                       std::vector<int64_t>& columns) {
  int size = 1, rank = 0;
  MPI_Comm_size(A.comm, &size);
  MPI_Comm_rank(A.comm, &rank);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  if (columns.size() > size_t(INT32_MAX))
    return fail(SPK_ERR_DIMENSION, "the block touches %zu columns: at most 2^31 - 1",
                columns.size());
  A.touched = int32_t(columns.size());
  const int64_t own_end = A.first + A.rows;
  A.own_begin = int32_t(std::lower_bound(columns.begin(), columns.end(), A.first) - columns.begin());
  const int32_t own_stop =
      int32_t(std::lower_bound(columns.begin(), columns.end(), own_end) - columns.begin());
  A.own.clear();
  for (int32_t t = A.own_begin; t < own_stop; ++t) A.own.push_back(int32_t(columns[size_t(t)] - A.first));

  // What this rank asks of each other rank: its ghosts there, ascending.
  std::vector<int> ask(size_t(size), 0), ask_displs(size_t(size) + 1, 0);
  for (int32_t t = 0; t < A.touched; ++t)
    if (t < A.own_begin || t >= own_stop) ++ask[size_t(owner_of(offsets, columns[size_t(t)]))];
  for (int p = 0; p < size; ++p) ask_displs[size_t(p) + 1] = ask_displs[size_t(p)] + ask[size_t(p)];
  std::vector<int64_t> asked_columns;
  for (int32_t t = 0; t < A.touched; ++t)
    if (t < A.own_begin || t >= own_stop) asked_columns.push_back(columns[size_t(t)]);
  std::vector<int> give(static_cast<size_t>(size));
  if (!ok(MPI_Alltoall(ask.data(), 1, MPI_INT, give.data(), 1, MPI_INT, A.comm)))
    return fail(SPK_ERR_MPI_COMM, "MPI_Alltoall of the ghost counts failed");
  std::vector<int> give_displs(size_t(size) + 1, 0);
  for (int p = 0; p < size; ++p) give_displs[size_t(p) + 1] = give_displs[size_t(p)] + give[size_t(p)];
  std::vector<int64_t> given(size_t(give_displs[size_t(size)]));
  if (!ok(MPI_Alltoallv(asked_columns.data(), ask.data(), ask_displs.data(), MPI_INT64_T,
                        given.data(), give.data(), give_displs.data(), MPI_INT64_T, A.comm)))
    return fail(SPK_ERR_MPI_COMM, "MPI_Alltoallv of the ghost lists failed");

  // Sources ascending: the ghosts of lower ranks fill the touched columns before the own
  // ones, those of higher ranks after them, each in ascending order.
  A.sources.clear(), A.recv_counts.clear(), A.recv_displs.clear();
  A.destinations.clear(), A.send_counts.clear(), A.send_displs.clear(), A.send_rows.clear();
  int32_t position = 0;
  for (int p = 0; p < size; ++p) {
    if (p == rank) position = own_stop;
    if (ask[size_t(p)] == 0) continue;
    A.sources.push_back(p);
    A.recv_counts.push_back(ask[size_t(p)]);
    A.recv_displs.push_back(position);
    position += ask[size_t(p)];
  }
  for (int p = 0; p < size; ++p) {
    if (give[size_t(p)] == 0) continue;
    A.destinations.push_back(p);
    A.send_counts.push_back(give[size_t(p)]);
    A.send_displs.push_back(int(A.send_rows.size()));
    for (int t = give_displs[size_t(p)]; t < give_displs[size_t(p) + 1]; ++t)
      A.send_rows.push_back(int32_t(given[size_t(t)] - A.first));
  }
  if (!ok(MPI_Dist_graph_create_adjacent(A.comm, int(A.sources.size()), A.sources.data(),
                                         MPI_UNWEIGHTED, int(A.destinations.size()),
                                         A.destinations.data(), MPI_UNWEIGHTED, MPI_INFO_NULL,
                                         0, &A.graph)))
    return fail(SPK_ERR_MPI_COMM, "MPI_Dist_graph_create_adjacent failed");
  MPI_Comm_set_errhandler(A.graph, MPI_ERRORS_RETURN);
  return {};
}

int32_t local_column(const std::vector<int64_t>& columns, int64_t global) {
  return int32_t(std::lower_bound(columns.begin(), columns.end(), global) - columns.begin());
}

// The local operand of each order, one block per thread.
void build_blocks(Matrix& A, const int64_t* Aptr, const int64_t* Acol, const double* Aval,
                  const std::vector<int64_t>& columns) {
  const int32_t n = int32_t(A.rows);
  const std::vector<int64_t> ptr(Aptr, Aptr + n + 1);
  int parts = std::max(1, std::min(thread_count(A.threads), std::max(n, 1)));
#if defined(SPK_MPI_WITH_PARALLEL)
  // The parallel layer splits the row and column orders itself: one local operand.
  if (A.order != SPK_MPI_SYMMETRIC) parts = 1;
#endif
  const std::vector<int32_t> bounds = split_rows(ptr, n, parts);
  A.blocks.assign(size_t(parts), {});
  for (int b = 0; b < parts; ++b) {
    Matrix::Block& block = A.blocks[size_t(b)];
    block.first_row = bounds[size_t(b)];
    block.rows = bounds[size_t(b) + 1] - bounds[size_t(b)];
    if (A.order == SPK_MPI_COLUMNS) {
      // Column-compressed over the touched columns, the rows of this block renumbered from
      // 0: rows ascending within a column, duplicates in storage order.
      block.ptr.assign(size_t(A.touched) + 1, 0);
      for (int32_t i = block.first_row; i < bounds[size_t(b) + 1]; ++i)
        for (int64_t p = Aptr[i]; p < Aptr[i + 1]; ++p) ++block.ptr[size_t(local_column(columns, Acol[p])) + 1];
      for (int32_t c = 0; c < A.touched; ++c) block.ptr[size_t(c) + 1] += block.ptr[size_t(c)];
      std::vector<int32_t> at(block.ptr.begin(), block.ptr.end() - 1);
      block.ind.resize(size_t(block.ptr.back()));
      block.val.resize(size_t(block.ptr.back()));
      for (int32_t i = block.first_row; i < bounds[size_t(b) + 1]; ++i)
        for (int64_t p = Aptr[i]; p < Aptr[i + 1]; ++p) {
          const int32_t to = at[size_t(local_column(columns, Acol[p]))]++;
          block.ind[size_t(to)] = i - block.first_row;
          block.val[size_t(to)] = Aval[p];
        }
      continue;
    }
    // Row-compressed from position 0; the symmetric order keeps the diagonal and upper
    // entries only (those below the diagonal are passed over).
    block.ptr.assign(1, 0);
    for (int32_t i = block.first_row; i < bounds[size_t(b) + 1]; ++i) {
      for (int64_t p = Aptr[i]; p < Aptr[i + 1]; ++p) {
        if (A.order == SPK_MPI_SYMMETRIC && Acol[p] < A.first + i) continue;
        block.ind.push_back(local_column(columns, Acol[p]));
        block.val.push_back(Aval[p]);
      }
      block.ptr.push_back(int32_t(block.ind.size()));
    }
  }
}

// The parallel layer's plans for the row and column orders: inside a rank the executors split
// the local product over the rank's threads, with the sequential kernel's bits. The local
// operand is the matrix's own copy, so its plans may hold it compressed (SPK_PLAN_COMPRESS):
// the layer keeps the plain layout where that does not pay.
void make_plans(Matrix& A) {
#if defined(SPK_MPI_WITH_PARALLEL)
  if (A.order == SPK_MPI_SYMMETRIC || A.blocks.size() != 1) return;
  const Matrix::Block& b = A.blocks[0];
  const spk_scheme scheme = A.scheme == SPK_MPI_FUSED ? SPK_SCHEME_FUSED : SPK_SCHEME_SEPARATE;
  const bool rows = A.order == SPK_MPI_ROWS;
  auto plan = [&](spk_kernel kernel) {
    spk_plan* made = nullptr;
    if (spk_plan_create(&made, kernel, scheme, rows ? A.touched : b.rows, rows ? b.rows : A.touched,
                        0, b.ind.data(), b.ind.size(), b.ptr.data(), b.ptr.size(), A.threads,
                        SPK_PLAN_COMPRESS, nullptr, 0) != SPK_OK)
      return static_cast<spk_plan*>(nullptr);
    return made;
  };
  A.product_plan = plan(rows ? SPK_CSR_VecMult_CAB : SPK_CSC_VecMult_CAB);
  if (rows) A.add_plan = plan(SPK_CSR_VecMult_CaABC);
#else
  (void)A;
#endif
}

}  // namespace

extern "C" int spk_mpi_matrix_create(spk_mpi_matrix** matrix, MPI_Comm comm, int order,
                                     int scheme, int64_t rows, int64_t first_row,
                                     int64_t local_rows, const int64_t* Aptr,
                                     const int64_t* Acol, const double* Aval, int threads,
                                     char* message, size_t message_size) {
  if (matrix) *matrix = nullptr;
  Failure found = take_refusal();
  if (comm == MPI_COMM_NULL)
    return report(fail(SPK_ERR_MPI_ARGUMENT, "comm is MPI_COMM_NULL"), message, message_size);
  if (!found.code)
    found = !matrix ? fail(SPK_ERR_MPI_ARGUMENT, "matrix is null: nowhere to put it")
            : threads < 0 ? fail(SPK_ERR_MPI_ARGUMENT, "threads = %d is negative", threads)
            : check_block(order, scheme, rows, first_row, local_rows, Aptr, Acol, Aval);
  Matrix* A = found.code ? nullptr : new (std::nothrow) Matrix;
  if (!found.code && !A) found = fail(SPK_ERR_MPI_MEMORY, "no memory for the matrix");
  if (A) {
    // Jacobi's divisors, for the solvers, while the rows are in the caller's order.
    try {
      A->diagonal.resize(size_t(local_rows));
      A->zero_diagonal = spk::krylov::sum_diagonal(local_rows, first_row, Aptr, Acol, Aval,
                                                   A->diagonal.data(), &A->zero_diagonal_stored);
    } catch (const std::bad_alloc&) {
      found = fail(SPK_ERR_MPI_MEMORY, "no memory for the matrix's diagonal");
    }
  }
  const Option options[] = {
      {"order", order, SPK_ERR_MPI_ARGUMENT, "every rank must make the matrix for the same order",
       show_order},
      {"scheme", scheme, SPK_ERR_MPI_ARGUMENT, "every rank must give the same rounding scheme",
       show_scheme},
      {"rows", rows, SPK_ERR_MPI_SPLIT, "every rank must give the same global order", show_number}};
  found = agree(comm, found, options, 3);
  std::vector<int64_t> offsets;
  if (!found.code) found = agree(comm, check_split(comm, rows, first_row, local_rows, offsets));
  if (found.code) {
    delete A;
    return report(found, message, message_size);
  }
  A->order = order;
  A->scheme = scheme;
  A->threads = threads;
  A->first = first_row;
  A->rows = local_rows;
  A->global_rows = rows;
  A->stored = Aptr[local_rows];
  try {
    if (!ok(MPI_Comm_dup(comm, &A->comm))) {
      delete A;
      return report(fail(SPK_ERR_MPI_COMM, "MPI_Comm_dup failed"), message, message_size);
    }
    MPI_Comm_set_errhandler(A->comm, MPI_ERRORS_RETURN);
    std::vector<int64_t> columns;
    for (int64_t i = 0; i < local_rows; ++i)
      for (int64_t p = Aptr[i]; p < Aptr[i + 1]; ++p)
        if (order != SPK_MPI_SYMMETRIC || Acol[p] >= first_row + i) columns.push_back(Acol[p]);
    std::vector<int64_t> mirror_row, mirror_from;
    if (order == SPK_MPI_SYMMETRIC) {
      found = agree(A->comm, route_mirrors(*A, offsets, Aptr, Acol, Aval, mirror_row, mirror_from));
      columns.insert(columns.end(), mirror_from.begin(), mirror_from.end());
      A->stored += int64_t(mirror_from.size());
    }
    if (!found.code) found = agree(A->comm, build_exchange(*A, offsets, columns));
    if (!found.code) {
      build_blocks(*A, Aptr, Acol, Aval, columns);
      make_plans(*A);
      A->mirror_ind.resize(mirror_from.size());
      for (size_t t = 0; t < mirror_from.size(); ++t)
        A->mirror_ind[t] = local_column(columns, mirror_from[t]);
    }
  } catch (const std::bad_alloc&) {
    found = fail(SPK_ERR_MPI_MEMORY, "no memory for the matrix's structures");
  }
  found = agree(comm, found);
  if (found.code) {
    spk_mpi_matrix_destroy(A);
    return report(found, message, message_size);
  }
  last_message.clear();
  *matrix = A;
  return SPK_OK;
}

extern "C" void spk_mpi_matrix_destroy(spk_mpi_matrix* matrix) {
  if (!matrix) return;
#if defined(SPK_MPI_WITH_PARALLEL)
  spk_plan_destroy(matrix->product_plan);
  spk_plan_destroy(matrix->add_plan);
#endif
  if (matrix->graph != MPI_COMM_NULL) MPI_Comm_free(&matrix->graph);
  if (matrix->comm != MPI_COMM_NULL) MPI_Comm_free(&matrix->comm);
  delete matrix;
}

namespace {

// Gathers the touched columns of k dense columns into w.ext: the own ones copied, the ghosts
// exchanged (records travel k values to a column).
int exchange(const Matrix& A, int32_t k, const double* X, int64_t ldx, Workspace& w) {
  const size_t touched = size_t(A.touched);
  for (size_t t = 0; t < A.send_rows.size(); ++t)
    for (int32_t j = 0; j < k; ++j) w.packed[t * size_t(k) + size_t(j)] = X[A.send_rows[t] + j * ldx];
  if (!ok(MPI_Neighbor_alltoallv(w.packed.data(), w.send_counts.data(), w.send_displs.data(),
                                 MPI_DOUBLE, w.arrived.data(), w.recv_counts.data(),
                                 w.recv_displs.data(), MPI_DOUBLE, A.graph)))
    return SPK_ERR_MPI_COMM;
  for (size_t s = 0; s < A.sources.size(); ++s)
    for (int c = 0; c < A.recv_counts[s]; ++c) {
      const size_t t = size_t(A.recv_displs[s] + c);
      for (int32_t j = 0; j < k; ++j) w.ext[t + touched * size_t(j)] = w.arrived[t * size_t(k) + size_t(j)];
    }
  for (size_t t = 0; t < A.own.size(); ++t)
    for (int32_t j = 0; j < k; ++j)
      w.ext[size_t(A.own_begin) + t + touched * size_t(j)] = X[A.own[t] + j * ldx];
  return SPK_OK;
}

// The local product of one dense column under the scheme: each block on its own thread.
template <class Arith>
void local_product(const Matrix& A, bool add, double alpha, const double* x_ext, double* y) {
#if defined(SPK_MPI_WITH_PARALLEL)
  const spk_plan* plan = add ? A.add_plan : A.product_plan;
  if (plan) {
    const Matrix::Block& b = A.blocks[0];
    const int32_t m = A.order == SPK_MPI_ROWS ? A.touched : b.rows;
    const int32_t n = A.order == SPK_MPI_ROWS ? b.rows : A.touched;
    int code;
    if (A.order == SPK_MPI_COLUMNS)
      code = spk_parallel_CSC_VecMult_CAB(plan, m, n, b.val.data(), b.ind.data(), b.ptr.data(), x_ext, y);
    else if (add)
      code = spk_parallel_CSR_VecMult_CaABC(plan, m, n, alpha, b.val.data(), b.ind.data(),
                                            b.ptr.data(), x_ext, y);
    else
      code = spk_parallel_CSR_VecMult_CAB(plan, m, n, b.val.data(), b.ind.data(), b.ptr.data(), x_ext, y);
    if (code == SPK_OK) return;  // otherwise nothing was written: the template runs below
  }
#endif
  const int parts = int(A.blocks.size());
#pragma omp parallel for num_threads(parts) schedule(static, 1) if (parts > 1)
  for (int b = 0; b < parts; ++b) {
    const Matrix::Block& block = A.blocks[size_t(b)];
    double* out = y + block.first_row;
    if (A.order == SPK_MPI_ROWS) {
      if (add)
        spk::csr_vec_mult_add<Arith>(block.rows, alpha, block.val.data(), block.ind.data(),
                                     block.ptr.data(), x_ext, out);
      else
        spk::csr_vec_mult<Arith>(block.rows, block.val.data(), block.ind.data(), block.ptr.data(),
                                 x_ext, out);
    } else if (A.order == SPK_MPI_COLUMNS) {
      spk::csc_vec_mult<Arith>(block.rows, A.touched, block.val.data(), block.ind.data(),
                               block.ptr.data(), x_ext, out);
    } else {
      // A gather per element: first the mirrored terms of the rows above, then the row's own
      // diagonal and upper terms in storage order, each fused or not exactly as the
      // symmetric kernel's update of that element.
      for (int32_t r = 0; r < block.rows; ++r) {
        const int32_t row = block.first_row + r;
        double sum = 0.0;
        for (int32_t t = A.mirror_ptr[size_t(row)]; t < A.mirror_ptr[size_t(row) + 1]; ++t)
          sum = Arith::madd(x_ext[A.mirror_ind[size_t(t)]], A.mirror_val[size_t(t)], sum);
        for (int32_t q = block.ptr[size_t(r)]; q < block.ptr[size_t(r) + 1]; ++q)
          sum = Arith::madd(x_ext[block.ind[size_t(q)]], block.val[size_t(q)], sum);
        out[r] = sum;
      }
    }
  }
}

// The three products, as the ranks compare them and the messages name them.
enum Call { kMatvec, kMatvecAdd, kMatmat };

std::string show_call(int64_t call) {
  return call == kMatvec ? "spk_mpi_matvec" : call == kMatvecAdd ? "spk_mpi_matvec_add" : "spk_mpi_matmat";
}

// What this rank can find wrong in its own arguments of a product.
Failure check_call(const Matrix& A, int call, int32_t k, const double* X, int64_t ldx,
                   const double* Y, int64_t ldy) {
  const bool columns = call == kMatmat;
  if (call == kMatvecAdd && A.order != SPK_MPI_ROWS)
    return fail(SPK_ERR_MPI_ORDER, "spk_mpi_matvec_add is defined for SPK_MPI_ROWS only, not "
                "for %s", show_order(A.order).c_str());
  if (k < 0) return fail(SPK_ERR_MPI_ARGUMENT, "k = %d is negative", int(k));
  if (ldx < A.rows || ldy < A.rows)
    return fail(SPK_ERR_MPI_ARGUMENT, "%s = %lld is less than the block's %lld rows",
                ldx < A.rows ? "ldx" : "ldy", (long long)(ldx < A.rows ? ldx : ldy),
                (long long)A.rows);
  if (A.rows > 0 && (!X || !Y))
    return fail(SPK_ERR_MPI_ARGUMENT, "%s is null but the block holds %lld rows",
                !X ? (columns ? "X_local" : "x_local") : (columns ? "Y_local" : "y_local"),
                (long long)A.rows);
  return {};
}

int product(const Matrix* A, int call, double alpha, int32_t k, const double* X, int64_t ldx,
            double* Y, int64_t ldy) {
  Failure found = take_refusal();
  // Without a matrix there is no communicator to agree on: only this rank can say so.
  if (!A) return report(fail(SPK_ERR_MPI_ARGUMENT, "matrix is null"));
  if (!found.code) found = check_call(*A, call, k, X, ldx, Y, ldy);
  Workspace w;
  if (!found.code) {
    try {
      w.allocate(*A, k);
    } catch (const std::bad_alloc&) {
      found = fail(SPK_ERR_MPI_MEMORY, "no memory for the product's buffers (k = %d)", int(k));
    }
  }
  const Option options[] = {
      {"product", call, SPK_ERR_MPI_ARGUMENT, "every rank must call the same product", show_call},
      {"k", k, SPK_ERR_MPI_ARGUMENT, "every rank must multiply the same number of columns",
       show_number}};
  found = agree(A->comm, found, options, 2);
  if (found.code) return report(found);
  last_message.clear();
  if (k == 0) return SPK_OK;
  const bool add = call == kMatvecAdd;
  if (const int code = exchange(*A, k, X, ldx, w))
    return report(fail(code, "MPI_Neighbor_alltoallv of the ghost values failed"));
  for (int32_t j = 0; j < k && add; ++j)
    std::copy(Y + j * ldy, Y + j * ldy + A->rows, w.result.begin() + j * A->rows);
  for (int32_t j = 0; j < k; ++j) {
    const double* x = w.ext.data() + size_t(A->touched) * size_t(j);
    double* y = w.result.data() + size_t(A->rows) * size_t(j);
    if (A->scheme == SPK_MPI_FUSED) local_product<spk::Fused>(*A, add, alpha, x, y);
    else local_product<spk::Separate>(*A, add, alpha, x, y);
  }
  for (int32_t j = 0; j < k; ++j)
    std::copy(w.result.begin() + j * A->rows, w.result.begin() + (j + 1) * A->rows, Y + j * ldy);
  return SPK_OK;
}

}  // namespace

int spk::mpi::multiply(const Matrix& A, Workspace& w, const double* x, double* y) {
  if (const int code = exchange(A, 1, x, A.rows, w)) return code;
  if (A.scheme == SPK_MPI_FUSED)
    local_product<spk::Fused>(A, false, 0.0, w.ext.data(), y);
  else
    local_product<spk::Separate>(A, false, 0.0, w.ext.data(), y);
  return SPK_OK;
}

extern "C" int spk_mpi_matvec(const spk_mpi_matrix* matrix, const double* x_local,
                              double* y_local) {
  return product(matrix, kMatvec, 0.0, 1, x_local, matrix ? matrix->rows : 0, y_local,
                 matrix ? matrix->rows : 0);
}

extern "C" int spk_mpi_matvec_add(const spk_mpi_matrix* matrix, double alpha,
                                  const double* x_local, double* y_local) {
  return product(matrix, kMatvecAdd, alpha, 1, x_local, matrix ? matrix->rows : 0, y_local,
                 matrix ? matrix->rows : 0);
}

extern "C" int spk_mpi_matmat(const spk_mpi_matrix* matrix, int32_t k, const double* X_local,
                              int64_t ldx, double* Y_local, int64_t ldy) {
  return product(matrix, kMatmat, 0.0, k, X_local, ldx, Y_local, ldy);
}

// ---- The exact dot product and norm --------------------------------------------------------

namespace spk::mpi {

// MPI_Allreduce's operation on exact accumulators: into += from, exactly, for each of count.
void merge_accumulators(void* from, void* into, int* count, MPI_Datatype*) {
  for (int k = 0; k < *count; ++k)
    spk_exact_acc_merge(static_cast<spk_exact_acc*>(into) + k,
                        static_cast<const spk_exact_acc*>(from) + k);
}

}  // namespace spk::mpi

namespace {

Failure check_dot(int64_t n, const double* x, const double* y, const double* result) {
  if (n < 0) return fail(SPK_ERR_DIMENSION, "n_local = %lld is negative", (long long)n);
  if (n > 0 && (!x || !y))
    return fail(SPK_ERR_MPI_ARGUMENT, "%s is null but n_local = %lld", !x ? "x_local" : "y_local",
                (long long)n);
  if (!result) return fail(SPK_ERR_MPI_ARGUMENT, "result is null");
  return {};
}

}  // namespace

namespace {

// The sum over every rank of x_local[i] * y_local[i], exact, merged across the ranks and
// finished once (rounded, or its square root): what spk_mpi_dot and spk_mpi_norm share.
int merged_sum(MPI_Comm comm, int64_t n_local, const double* x_local, const double* y_local,
               double* result, double (*finish)(const spk_exact_acc*)) {
  Failure found = take_refusal();
  if (!found.code) found = check_dot(n_local, x_local, y_local, result);
  MergeOp merge;
  if (!found.code && !merge.made)
    found = fail(SPK_ERR_MPI_COMM, "the MPI datatype or operation of the merge could not be made");
  found = agree(comm, found);
  if (found.code) {
    if (result) *result = std::numeric_limits<double>::quiet_NaN();
    return report(found);
  }
  last_message.clear();
  spk_exact_acc mine, total;
  spk_exact_acc_clear(&mine);
  spk_exact_acc_add_dot(&mine, 0, n_local, x_local, y_local);  // checked above
  if (!ok(MPI_Allreduce(&mine, &total, 1, merge.words, merge.op, comm))) {
    *result = std::numeric_limits<double>::quiet_NaN();
    return report(fail(SPK_ERR_MPI_COMM, "MPI_Allreduce of the exact accumulators failed"));
  }
  *result = finish(&total);
  return SPK_OK;
}

}  // namespace

extern "C" int spk_mpi_dot(MPI_Comm comm, int64_t n_local, const double* x_local,
                           const double* y_local, double* result) {
  return merged_sum(comm, n_local, x_local, y_local, result, spk_exact_acc_round);
}

extern "C" int spk_mpi_norm(MPI_Comm comm, int64_t n_local, const double* x_local,
                            double* result) {
  return merged_sum(comm, n_local, x_local, x_local, result, spk_exact_acc_sqrt);
}

extern "C" const char* spk_mpi_last_message(void) { return last_message.c_str(); }

extern "C" void spk_mpi_refuse_next_call(int code, const char* message) {
  refusal = {code, code == SPK_OK ? "" : message ? message : ""};
}

extern "C" void spk_mpi_matrix_info(const spk_mpi_matrix* matrix, int64_t* local_rows,
                                    int64_t* local_stored, int64_t* ghosts_received,
                                    int64_t* values_sent, int* sources, int* destinations) {
  if (!matrix) return;
  int64_t received = 0;
  for (int c : matrix->recv_counts) received += c;
  if (local_rows) *local_rows = matrix->rows;
  if (local_stored) *local_stored = matrix->stored;
  if (ghosts_received) *ghosts_received = received;
  if (values_sent) *values_sent = int64_t(matrix->send_rows.size());
  if (sources) *sources = int(matrix->sources.size());
  if (destinations) *destinations = int(matrix->destinations.size());
}

extern "C" const char* spk_mpi_matrix_layout(const spk_mpi_matrix* matrix) {
  if (!matrix) return "no matrix";
#if defined(SPK_MPI_WITH_PARALLEL)
  if (matrix->product_plan) return spk_plan_layout(matrix->product_plan);
#endif
  return "plain: the rank's blocks, run by the kernel template (no plan of the parallel layer)";
}

extern "C" const char* spk_mpi_error_name(int code) {
  switch (code) {
    case SPK_ERR_MPI_SPLIT: return "SPK_ERR_MPI_SPLIT";
    case SPK_ERR_MPI_ORDER: return "SPK_ERR_MPI_ORDER";
    case SPK_ERR_MPI_ARGUMENT: return "SPK_ERR_MPI_ARGUMENT";
    case SPK_ERR_MPI_COMM: return "SPK_ERR_MPI_COMM";
    case SPK_ERR_MPI_MEMORY: return "SPK_ERR_MPI_MEMORY";
    // The checker's codes, named here so that this library needs nothing but MPI.
    case SPK_OK: return "SPK_OK";
    case SPK_ERR_DIMENSION: return "SPK_ERR_DIMENSION";
    case SPK_ERR_APTR: return "SPK_ERR_APTR";
    case SPK_ERR_INDEX: return "SPK_ERR_INDEX";
    case SPK_ERR_NULL: return "SPK_ERR_NULL";
    case SPK_ERR_OVERLAP: return "SPK_ERR_OVERLAP";
    case SPK_ERR_ZERO_DIVISOR: return "SPK_ERR_ZERO_DIVISOR";
    // The solvers' codes (spkernels/solvers.h).
    case SPK_ERR_SOLVER_ARGUMENT: return "SPK_ERR_SOLVER_ARGUMENT";
    case SPK_ERR_SOLVER_MEMORY: return "SPK_ERR_SOLVER_MEMORY";
    default: return "unknown";
  }
}
