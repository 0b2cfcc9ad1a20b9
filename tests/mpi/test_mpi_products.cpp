// The distributed products against the single-process kernels on the whole matrix, bit for
// bit, in both schemes, for whatever number of ranks mpirun starts (the tests run with 1 to 4)
// and for several splits of the rows: even, uneven, with empty blocks, all on one rank. Every
// rank builds the same global operand from the same seed, takes its block, and compares the
// gathered result with the kernel it computes on the whole matrix itself. A mistake of one
// rank alone (the first, a middle one, the last) must fail the call on every rank alike.
#include <mpi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compressed.hpp"
#include "matrix_market.hpp"
#include "ranks.hpp"
#include "real_vec.hpp"
#include "spkernels/mpi.h"
#include "support/bits.hpp"
#include "support/operands.hpp"
#include "support/schemes.hpp"
#include "symm_vec.hpp"

namespace {

using namespace spk::test;

// A global row-compressed operand: Aptr from 0, column indices below rows.
struct Global {
  int32_t rows = 0;
  std::vector<int32_t> ptr, ind;
  std::vector<double> val;
};

Global random_global(std::uint64_t seed, int32_t rows, int32_t per_row) {
  Rng rng(seed);
  Shape shape;
  shape.vectors = rows;
  shape.extent = rows;
  shape.max_per_vector = per_row;
  const Operand a = random_operand(rng, shape);  // empty rows, duplicates, unsorted, specials
  return {rows, a.Aptr, a.Aind, a.Aval};
}

// The first row of every rank: named splits of `rows` over `ranks`.
std::vector<std::vector<int64_t>> splits(int32_t rows, int ranks, std::uint64_t seed) {
  std::vector<std::vector<int64_t>> all;
  std::vector<int64_t> even(size_t(ranks) + 1), first_empty(size_t(ranks) + 1),
      one_rank(size_t(ranks) + 1, rows), random(size_t(ranks) + 1);
  for (int p = 0; p <= ranks; ++p) even[size_t(p)] = int64_t(rows) * p / ranks;
  // rank 0 holds nothing (where there is another rank to hold the rows), the last rank most
  for (int p = 1; p < ranks; ++p)
    first_empty[size_t(p)] = int64_t(rows) * (p - 1) * (p - 1) / ((ranks - 1) * (ranks - 1));
  first_empty[size_t(ranks)] = rows;
  one_rank[0] = 0;
  if (ranks > 1) std::fill(one_rank.begin() + 1, one_rank.end() - 1, int64_t(rows / 3));
  Rng rng(seed);
  random[0] = 0;
  random[size_t(ranks)] = rows;
  for (int p = 1; p < ranks; ++p) random[size_t(p)] = int64_t(rng() % (rows + 1));
  std::sort(random.begin(), random.end());
  all = {even, first_empty, one_rank, random};
  return all;
}

// A rank's block of the global operand, with 64-bit global indices.
struct Block {
  int64_t first = 0, rows = 0;
  std::vector<int64_t> ptr, col;
  std::vector<double> val;
};

Block block_of(const Global& g, const std::vector<int64_t>& starts, int rank) {
  Block b;
  b.first = starts[size_t(rank)];
  b.rows = starts[size_t(rank) + 1] - b.first;
  b.ptr.push_back(0);
  for (int64_t i = b.first; i < b.first + b.rows; ++i) {
    for (int32_t p = g.ptr[size_t(i)]; p < g.ptr[size_t(i) + 1]; ++p) {
      b.col.push_back(g.ind[size_t(p)]);
      b.val.push_back(g.val[size_t(p)]);
    }
    b.ptr.push_back(int64_t(b.col.size()));
  }
  return b;
}

// The column-compressed form of the global operand: rows ascending within a column,
// duplicates in storage order.
Global to_columns(const Global& g) {
  Global c;
  c.rows = g.rows;
  c.ptr.assign(size_t(g.rows) + 1, 0);
  for (int32_t j : g.ind) ++c.ptr[size_t(j) + 1];
  for (int32_t j = 0; j < g.rows; ++j) c.ptr[size_t(j) + 1] += c.ptr[size_t(j)];
  std::vector<int32_t> at(c.ptr.begin(), c.ptr.end() - 1);
  c.ind.resize(g.ind.size());
  c.val.resize(g.val.size());
  for (int32_t i = 0; i < g.rows; ++i)
    for (int32_t p = g.ptr[size_t(i)]; p < g.ptr[size_t(i) + 1]; ++p) {
      const int32_t to = at[size_t(g.ind[size_t(p)])]++;
      c.ind[size_t(to)] = i;
      c.val[size_t(to)] = g.val[size_t(p)];
    }
  return c;
}

// The single-process kernel of an order on the whole matrix, one dense column.
template <class Arith>
Vec whole(int order, const Global& g, const Global& columns, const Vec& x, bool add,
          double alpha, const Vec& y0) {
  Vec y = add ? y0 : Vec(size_t(g.rows));
  const int32_t n = g.rows;
  if (order == SPK_MPI_ROWS && add)
    spk::csr_vec_mult_add<Arith>(n, alpha, g.val.data(), g.ind.data(), g.ptr.data(), x.data(), y.data());
  else if (order == SPK_MPI_ROWS)
    spk::csr_vec_mult<Arith>(n, g.val.data(), g.ind.data(), g.ptr.data(), x.data(), y.data());
  else if (order == SPK_MPI_COLUMNS)
    spk::csc_vec_mult<Arith>(n, n, columns.val.data(), columns.ind.data(), columns.ptr.data(),
                             x.data(), y.data());
  else
    spk::csr_symm_vec_mult<Arith>(n, n, g.val.data(), g.ind.data(), g.ptr.data(), x.data(), y.data());
  return y;
}

// Gathers every rank's rows of a local column into the global one, on every rank.
Vec gather(const Vec& local, const std::vector<int64_t>& starts) {
  const int ranks = size_of();
  std::vector<int> counts(static_cast<size_t>(ranks)), displs(static_cast<size_t>(ranks));
  for (int p = 0; p < ranks; ++p) {
    counts[size_t(p)] = int(starts[size_t(p) + 1] - starts[size_t(p)]);
    displs[size_t(p)] = int(starts[size_t(p)]);
  }
  Vec all(size_t(starts.back()));
  MPI_Allgatherv(local.data(), int(local.size()), MPI_DOUBLE, all.data(), counts.data(),
                 displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  return all;
}

const char* order_name(int order) {
  return order == SPK_MPI_ROWS ? "rows" : order == SPK_MPI_COLUMNS ? "columns" : "symmetric";
}

// Every product of every order on one global operand, for each split and thread count.
template <class Arith>
void check_operand(const Global& g, std::uint64_t seed, const std::string& what) {
  const int rank = rank_of(), ranks = size_of();
  const int scheme = is_fused<Arith> ? SPK_MPI_FUSED : SPK_MPI_SEPARATE;
  const Global columns = to_columns(g);
  Rng rng(seed);
  const int32_t k = 3;
  const Vec X = random_vector(rng, size_t(g.rows) * k), Y0 = random_vector(rng, size_t(g.rows));
  const double alpha = -0.75;
  for (const std::vector<int64_t>& starts : splits(g.rows, ranks, seed)) {
    const Block b = block_of(g, starts, rank);
    for (int order : {SPK_MPI_ROWS, SPK_MPI_COLUMNS, SPK_MPI_SYMMETRIC})
      for (int threads : {1, 3}) {
        const std::string where = what + ", " + order_name(order) + ", threads " +
                                  std::to_string(threads) + ", rows from " +
                                  std::to_string(b.first) + " (" + std::to_string(b.rows) + ")";
        spk_mpi_matrix* A = nullptr;
        char message[512] = "";
        ASSERT_EQ(spk_mpi_matrix_create(&A, MPI_COMM_WORLD, order, scheme, g.rows, b.first, b.rows,
                                        b.ptr.data(), b.col.data(), b.val.data(), threads, message,
                                        sizeof message),
                  SPK_OK)
            << where << ": " << message;
        // k columns at once, each against the single-process kernel on that column.
        Vec Xl(size_t(b.rows) * k), Yl(size_t(b.rows) * k, -1.0);
        for (int32_t j = 0; j < k; ++j)
          std::copy_n(X.begin() + j * g.rows + b.first, b.rows, Xl.begin() + j * b.rows);
        ASSERT_EQ(spk_mpi_matmat(A, k, Xl.data(), b.rows, Yl.data(), b.rows), SPK_OK) << where;
        for (int32_t j = 0; j < k; ++j) {
          const Vec x(X.begin() + j * g.rows, X.begin() + (j + 1) * g.rows);
          const Vec got = gather(Vec(Yl.begin() + j * b.rows, Yl.begin() + (j + 1) * b.rows), starts);
          EXPECT_TRUE(same_bits(got, whole<Arith>(order, g, columns, x, false, 0, {})))
              << where << ", column " << j;
        }
        // One column, and the accumulating product where the order has one.
        const Vec x(X.begin(), X.begin() + g.rows);
        Vec y(size_t(b.rows));
        ASSERT_EQ(spk_mpi_matvec(A, Xl.data(), y.data()), SPK_OK) << where;
        EXPECT_TRUE(same_bits(gather(y, starts), whole<Arith>(order, g, columns, x, false, 0, {})))
            << where << ", matvec";
        std::copy_n(Y0.begin() + b.first, b.rows, y.begin());
        const int added = spk_mpi_matvec_add(A, alpha, Xl.data(), y.data());
        if (order == SPK_MPI_ROWS) {
          ASSERT_EQ(added, SPK_OK) << where;
          EXPECT_TRUE(same_bits(gather(y, starts), whole<Arith>(order, g, columns, x, true, alpha, Y0)))
              << where << ", matvec_add";
        } else {
          EXPECT_EQ(added, SPK_ERR_MPI_ORDER) << where;
        }
        spk_mpi_matrix_destroy(A);
      }
  }
}

template <class Arith>
class MpiProducts : public ::testing::Test {};
TYPED_TEST_SUITE(MpiProducts, Schemes, SchemeName);

TYPED_TEST(MpiProducts, RandomOperandsMatchTheWholeMatrix) {
  const struct {
    int32_t rows, per_row;
  } shapes[] = {{1, 3}, {7, 4}, {40, 6}, {301, 12}};
  for (const auto& s : shapes) {
    const std::uint64_t seed = 0x3a11u + std::uint64_t(s.rows);
    check_operand<TypeParam>(random_global(seed, s.rows, s.per_row), seed,
                             seed_note(seed) + ", " + std::to_string(s.rows) + " rows");
  }
}

TYPED_TEST(MpiProducts, RealMatricesMatchTheWholeMatrix) {
  const std::string folder = SPK_MATRICES_DIR;
  for (const char* name : {"494_bus.mtx", "Erdos971.mtx", "west0479.mtx"}) {
    spk::host::CoordMatrix a;
    try {
      a = spk::host::read_matrix_market(folder + "/" + name);
    } catch (const spk::host::MatrixMarketError& e) {
      GTEST_SKIP() << "the real matrices are absent (" << e.what() << ")";
    }
    const spk::host::Compressed c = spk::host::compress(a, spk::host::Layout::by_rows, false, "test");
    check_operand<TypeParam>(Global{c.vectors, c.Aptr, c.Aind, c.Aval}, 0x5eed, name);
  }
}

// The 2D Laplacian of an n x n grid with random values, by rows.
Global laplacian_global(int32_t n, std::uint64_t seed) {
  Global g;
  g.rows = n * n;
  g.ptr.push_back(0);
  Rng rng(seed);
  for (int32_t i = 0; i < g.rows; ++i) {
    const int32_t x = i % n;
    for (int32_t j : {i - n, x > 0 ? i - 1 : -1, i, x + 1 < n ? i + 1 : -1, i + n})
      if (j >= 0 && j < g.rows) {
        g.ind.push_back(j);
        g.val.push_back(random_value(rng));
      }
    g.ptr.push_back(int32_t(g.ind.size()));
  }
  return g;
}

// Each rank's local operand past 2^20 stored entries (a 2D Laplacian of 4.5 million entries,
// split evenly over up to four ranks) is read compressed by its plans (the matrix holds its own
// copy), with the bits of the whole matrix's kernel.
TYPED_TEST(MpiProducts, LocalOperandsAreReadCompressedWhereThatPays) {
  using Arith = TypeParam;
  const int rank = rank_of(), ranks = size_of();
  const int scheme = is_fused<Arith> ? SPK_MPI_FUSED : SPK_MPI_SEPARATE;
  const Global g = laplacian_global(950, 0x1a9);
  const Global columns = to_columns(g);
  std::vector<int64_t> even(size_t(ranks) + 1);
  for (int p = 0; p <= ranks; ++p) even[size_t(p)] = int64_t(g.rows) * p / ranks;
  const Block b = block_of(g, even, rank);
  Rng rng(77);
  const Vec x = random_vector(rng, size_t(g.rows)), y0 = random_vector(rng, size_t(g.rows));
  const Vec xl(x.begin() + b.first, x.begin() + b.first + b.rows);
  for (int order : {SPK_MPI_ROWS, SPK_MPI_COLUMNS})
    for (int threads : {1, 2}) {
      const std::string where = std::string(order_name(order)) + ", threads " +
                                std::to_string(threads) + ", rank " + std::to_string(rank);
      spk_mpi_matrix* A = nullptr;
      char message[512] = "";
      ASSERT_EQ(spk_mpi_matrix_create(&A, MPI_COMM_WORLD, order, scheme, g.rows, b.first, b.rows,
                                      b.ptr.data(), b.col.data(), b.val.data(), threads, message,
                                      sizeof message),
                SPK_OK)
          << where << ": " << message;
      const std::string layout = spk_mpi_matrix_layout(A);
      EXPECT_EQ(layout.rfind("compressed: index bytes", 0), 0u) << where << ": " << layout;
      Vec y(size_t(b.rows));
      ASSERT_EQ(spk_mpi_matvec(A, xl.data(), y.data()), SPK_OK) << where;
      EXPECT_TRUE(same_bits(gather(y, even), whole<Arith>(order, g, columns, x, false, 0, {})))
          << where << ", matvec";
      if (order == SPK_MPI_ROWS) {
        std::copy_n(y0.begin() + b.first, b.rows, y.begin());
        ASSERT_EQ(spk_mpi_matvec_add(A, 0.5, xl.data(), y.data()), SPK_OK) << where;
        EXPECT_TRUE(same_bits(gather(y, even), whole<Arith>(order, g, columns, x, true, 0.5, y0)))
            << where << ", matvec_add";
      }
      spk_mpi_matrix_destroy(A);
    }
}

// ---- One rank's mistake: every rank fails alike -------------------------------------------

struct CreateArgs {
  int order = SPK_MPI_ROWS, scheme = SPK_MPI_FUSED;
  int64_t rows = 0;
  Block block;
};

// A mistake of one rank when the matrix is made: `spoil` changes that rank's arguments.
struct CreateCase {
  const char* what;
  Blame blame;
  int code;
  const char* says;
  void (*spoil)(CreateArgs&);
};

const CreateCase kCreateCases[] = {
    {"a column outside the matrix", kOwn, SPK_ERR_INDEX, "column indices lie in the matrix",
     [](CreateArgs& a) {
       a.block.col.push_back(a.rows + 5);
       a.block.val.push_back(1.0);
       ++a.block.ptr.back();
     }},
    {"Aptr from 1", kOwn, SPK_ERR_APTR, "start positions begin at 0",
     [](CreateArgs& a) { a.block.ptr[0] = 1; }},
    {"refused by a binding", kOwn, SPK_ERR_MPI_ARGUMENT, "x has dtype float32",
     [](CreateArgs&) { spk_mpi_refuse_next_call(SPK_ERR_MPI_ARGUMENT, "x has dtype float32"); }},
    {"an order out of range", kOwn, SPK_ERR_MPI_ARGUMENT,
     "order = 7 is none of SPK_MPI_ROWS, SPK_MPI_COLUMNS, SPK_MPI_SYMMETRIC",
     [](CreateArgs& a) { a.order = 7; }},
    {"a scheme out of range", kOwn, SPK_ERR_MPI_ARGUMENT,
     "scheme = -1 is neither SPK_MPI_SEPARATE nor SPK_MPI_FUSED",
     [](CreateArgs& a) { a.scheme = -1; }},
    {"the symmetric order", kDiffers, SPK_ERR_MPI_ARGUMENT,
     "every rank must make the matrix for the same order",
     [](CreateArgs& a) { a.order = SPK_MPI_SYMMETRIC; }},
    {"the column order", kDiffers, SPK_ERR_MPI_ARGUMENT,
     "every rank must make the matrix for the same order",
     [](CreateArgs& a) { a.order = SPK_MPI_COLUMNS; }},
    {"the separate scheme", kDiffers, SPK_ERR_MPI_ARGUMENT,
     "every rank must give the same rounding scheme",
     [](CreateArgs& a) { a.scheme = SPK_MPI_SEPARATE; }},
    {"a larger global order", kDiffers, SPK_ERR_MPI_SPLIT,
     "every rank must give the same global order", [](CreateArgs& a) { ++a.rows; }},
};

// One rank's mistake in making the matrix fails the call on every rank with one message, and
// nothing is made.
TEST(MpiErrors, OneRanksMistakeInMakingTheMatrixFailsEveryRankAlike) {
  const int rank = rank_of();
  const Global g = random_global(7, 20, 4);
  const Block b = block_of(g, splits(g.rows, size_of(), 7)[0], rank);
  for (const CreateCase& c : kCreateCases)
    for (int bad : culprits()) {
      if (c.blame == kDiffers && size_of() == 1) continue;  // one rank cannot differ
      CreateArgs args{SPK_MPI_ROWS, SPK_MPI_FUSED, g.rows, b};
      if (rank == bad) c.spoil(args);
      spk_mpi_matrix* A = reinterpret_cast<spk_mpi_matrix*>(&args);  // must come back null
      char message[512] = "";
      const int code = spk_mpi_matrix_create(&A, MPI_COMM_WORLD, args.order, args.scheme,
                                             args.rows, args.block.first, args.block.rows,
                                             args.block.ptr.data(), args.block.col.data(),
                                             args.block.val.data(), 1, message, sizeof message);
      const std::string what = std::string(c.what) + " on rank " + std::to_string(bad);
      expect_agreed(what, code, c.code, message, named(c.blame, bad), c.says);
      EXPECT_EQ(A, nullptr) << what;
    }
  // Blocks that do not tile one matrix: every rank sees the whole layout, so the first one
  // reports it, naming the rank whose block is out of place.
  const bool alone = size_of() == 1;
  spk_mpi_matrix* A = nullptr;
  char message[512] = "";
  const int code = spk_mpi_matrix_create(&A, MPI_COMM_WORLD, SPK_MPI_ROWS, SPK_MPI_FUSED, g.rows,
                                         rank == size_of() - 1 ? b.first + 1 : b.first, b.rows,
                                         b.ptr.data(), b.col.data(), b.val.data(), 1, message,
                                         sizeof message);
  const std::string at_fault = alone ? "rank 0 starts at row 1"
                                     : "rank " + std::to_string(size_of() - 1) + " starts at row";
  expect_agreed("a gap before the last block", code, SPK_ERR_MPI_SPLIT, message, 0, at_fault.c_str());
}

// A mistake of one rank in a product, on a matrix of the row order: `call` makes the product,
// spoilt on the rank at fault, writing into y (k columns of the local rows).
struct ProductCase {
  const char* what;
  Blame blame;
  int code;
  const char* says;
  int (*call)(spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t rows);
};

const ProductCase kProductCases[] = {
    {"k = 2 against k = 1", kDiffers, SPK_ERR_MPI_ARGUMENT,
     "every rank must multiply the same number of columns",
     [](spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t rows) {
       return spk_mpi_matmat(A, spoilt ? 2 : 1, x.data(), rows, y.data(), rows);
     }},
    {"spk_mpi_matmat against spk_mpi_matvec", kDiffers, SPK_ERR_MPI_ARGUMENT,
     "every rank must call the same product",
     [](spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t rows) {
       return spoilt ? spk_mpi_matmat(A, 1, x.data(), rows, y.data(), rows)
                     : spk_mpi_matvec(A, x.data(), y.data());
     }},
    {"spk_mpi_matvec_add against spk_mpi_matvec", kDiffers, SPK_ERR_MPI_ARGUMENT,
     "every rank must call the same product",
     [](spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t) {
       return spoilt ? spk_mpi_matvec_add(A, 2.0, x.data(), y.data())
                     : spk_mpi_matvec(A, x.data(), y.data());
     }},
    {"a null x", kOwn, SPK_ERR_MPI_ARGUMENT, "x_local is null but the block holds",
     [](spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t) {
       return spk_mpi_matvec(A, spoilt ? nullptr : x.data(), y.data());
     }},
    {"ldx short of the rows", kOwn, SPK_ERR_MPI_ARGUMENT, "is less than the block's",
     [](spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t rows) {
       return spk_mpi_matmat(A, 1, x.data(), spoilt ? rows - 1 : rows, y.data(), rows);
     }},
    {"k = -1", kOwn, SPK_ERR_MPI_ARGUMENT, "k = -1 is negative",
     [](spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t rows) {
       return spk_mpi_matmat(A, spoilt ? -1 : 1, x.data(), rows, y.data(), rows);
     }},
    {"refused by a binding", kOwn, SPK_ERR_MPI_ARGUMENT, "y has dtype float32",
     [](spk_mpi_matrix* A, bool spoilt, const Vec& x, Vec& y, int64_t) {
       if (spoilt) spk_mpi_refuse_next_call(SPK_ERR_MPI_ARGUMENT, "y has dtype float32");
       return spk_mpi_matvec(A, x.data(), y.data());
     }},
};

// One rank's mistake in a product fails it on every rank with one message, before anything is
// exchanged: no output is written, and the matrix multiplies as before afterwards.
TEST(MpiErrors, OneRanksMistakeInAProductFailsEveryRankAlike) {
  const int rank = rank_of();
  const Global g = random_global(11, 20, 4);
  const std::vector<int64_t> starts = splits(g.rows, size_of(), 11)[0];  // every block holds rows
  const Block b = block_of(g, starts, rank);
  spk_mpi_matrix* A = nullptr;
  char message[512] = "";
  ASSERT_EQ(spk_mpi_matrix_create(&A, MPI_COMM_WORLD, SPK_MPI_ROWS, SPK_MPI_FUSED, g.rows, b.first,
                                  b.rows, b.ptr.data(), b.col.data(), b.val.data(), 1, message,
                                  sizeof message),
            SPK_OK)
      << message;
  Rng rng(11);
  const Vec x = random_vector(rng, size_t(g.rows) * 2);
  const Vec xl(x.begin() + b.first, x.begin() + b.first + 2 * b.rows);  // room for k = 2
  for (const ProductCase& c : kProductCases)
    for (int bad : culprits()) {
      if (c.blame == kDiffers && size_of() == 1) continue;
      Vec y(size_t(b.rows) * 2, -7.0);
      const int code = c.call(A, rank == bad, xl, y, b.rows);
      const std::string what = std::string(c.what) + " on rank " + std::to_string(bad);
      expect_agreed(what, code, c.code, spk_mpi_last_message(), named(c.blame, bad), c.says);
      EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](double v) { return v == -7.0; })) << what;
    }
  Vec y(size_t(b.rows));
  ASSERT_EQ(spk_mpi_matvec(A, xl.data(), y.data()), SPK_OK) << spk_mpi_last_message();
  EXPECT_STREQ(spk_mpi_last_message(), "");
  const Vec whole_x(x.begin(), x.begin() + g.rows);
  EXPECT_TRUE(same_bits(gather(y, starts), whole<spk::Fused>(SPK_MPI_ROWS, g, g, whole_x, false, 0, {})));
  spk_mpi_matrix_destroy(A);
}

}  // namespace
