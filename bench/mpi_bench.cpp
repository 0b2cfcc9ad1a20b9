// spk_mpi_bench: the distributed products on the large generated matrices, in one run under
// mpirun with 2 ranks: the product on one rank (a communicator of rank 0 alone), on both
// ranks, and the parallel layer's executor with 2 threads on one rank, beside the sequential
// kernel. Every output is compared bit for bit with the sequential kernel on the whole
// matrix. Rank 0 prints a Markdown table of medians and ratios and the ghost volume per rank.
//
//   mpirun --oversubscribe -np 2 build/bench/spk_mpi_bench [--quick] [--rounds N]
#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "matrices.hpp"
#include "parallel_entry.hpp"
#include "real_vec.hpp"
#include "spkernels/mpi.h"
#include "spkernels/parallel.h"
#include "symm_vec.hpp"
#include "table.hpp"

namespace {

using spk::bench::Csr;
using spk::bench::parallel_entry;

// The products the layer distributes: C = A B by rows, and by the upper triangle of a
// symmetric A.
constexpr spk_kernel kRows = spk::bench::plain_product(SPK_STORAGE_ROWS);
constexpr spk_kernel kSymmetric = spk::bench::plain_product(SPK_STORAGE_SYMMETRIC);
using Vec = std::vector<double>;

// The same median as the harness: sorts a copy and averages the two middle values for an even
// count.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// False on a length difference; any two NaNs count as equal, everything else must agree bit for
// bit.
bool same_bits(const Vec& a, const Vec& b) {
  if (a.size() != b.size()) return false;
  for (size_t t = 0; t < a.size(); ++t)
    if (!(std::isnan(a[t]) && std::isnan(b[t])) &&
        std::bit_cast<uint64_t>(a[t]) != std::bit_cast<uint64_t>(b[t]))
      return false;
  return true;
}

// The rows of this rank in a communicator of `size` ranks: an even split.
struct Rows {
  int64_t first, count;
};
Rows rows_of(int32_t n, int rank, int size) {
  // The products are taken in 64 bits so that n * rank cannot overflow; n = 5 on 2 ranks gives
  // rank 0 rows 0 to 1 and rank 1 rows 2 to 4.
  const int64_t a = int64_t(n) * rank / size, b = int64_t(n) * (rank + 1) / size;
  return {a, b - a};
}

// Times `call` over interleaved rounds on every rank of comm; the slowest rank's time counts.
template <class Call>
double time_on(MPI_Comm comm, int rounds, int reps, Call call) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    // Every rank of comm must make the same calls: the barrier lines up the starts and the
    // reduction needs all ranks.
    MPI_Barrier(comm);
    const double t0 = MPI_Wtime();
    for (int k = 0; k < reps; ++k) call();
    double dt = (MPI_Wtime() - t0) / reps, worst = 0;
    // Each rank's mean time per call becomes the largest on any rank, so every rank returns the
    // same median.
    MPI_Allreduce(&dt, &worst, 1, MPI_DOUBLE, MPI_MAX, comm);
    samples.push_back(worst);
  }
  return median(samples);
}

struct Line {
  std::string matrix, order;
  double sequential = 0, one_rank = 0, two_ranks = 0, threads = 0;
  long long ghosts[2] = {0, 0};
  bool identical = true;
};

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  bool quick = false;
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    // A later --rounds overrides the 3 rounds of --quick; a non-numeric count reads as 0 and
    // becomes 1.
    if (!std::strcmp(argv[i], "--quick")) quick = true, rounds = 3;
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else {
      // An unknown argument, or --rounds with no value, ends every rank with status 2.
      if (rank == 0) std::fprintf(stderr, "usage: spk_mpi_bench [--quick] [--rounds N]\n");
      MPI_Finalize();
      return 2;
    }
  }
  if (size != 2) {
    if (rank == 0) std::fprintf(stderr, "spk_mpi_bench runs with 2 ranks: mpirun -np 2\n");
    MPI_Finalize();
    return 2;
  }
  MPI_Comm alone;  // rank 0 by itself
  // Rank 1 passes MPI_UNDEFINED and gets MPI_COMM_NULL; rank 0 gets a communicator of itself
  // alone.
  MPI_Comm_split(MPI_COMM_WORLD, rank == 0 ? 0 : MPI_UNDEFINED, 0, &alone);

  std::vector<Line> lines;
  bool all_identical = true;
  for (int which = 0; which < 2; ++which) {
    const Csr g = which == 0 ? spk::bench::laplacian_2d(quick ? 100 : 1000)
                             : spk::bench::stencil_27(quick ? 20 : 100);
    const std::string name = which == 0 ? (quick ? "lap2d-100" : "lap2d-1000")
                                        : (quick ? "stencil27-20" : "stencil27-100");
    const int32_t n = g.rows;
    Vec x(static_cast<size_t>(n));
    // B comes from each index alone, so every rank builds the same whole vector without
    // communication.
    for (int32_t i = 0; i < n; ++i) x[size_t(i)] = spk::bench::hashed_value(uint64_t(i), 7, 3) - 1.0;
    for (int order : {SPK_MPI_ROWS, SPK_MPI_SYMMETRIC}) {
      Line line;
      line.matrix = name;
      line.order = order == SPK_MPI_ROWS ? "rows (CSR)" : "symmetric (CSRsymm)";
      // The sequential kernel on the whole matrix, on rank 0; the reference of every output.
      Vec whole(static_cast<size_t>(n));
      Csr upper;
      if (order == SPK_MPI_SYMMETRIC) {
        for (int32_t i = 0; i < n; ++i) {
          // Keeps entries with column at least the row, the upper triangle that the symmetric
          // order takes.
          for (int32_t p = g.ptr[size_t(i)]; p < g.ptr[size_t(i) + 1]; ++p)
            if (g.ind[size_t(p)] >= i) upper.ind.push_back(g.ind[size_t(p)]), upper.val.push_back(g.val[size_t(p)]);
          upper.ptr.push_back(int32_t(upper.ind.size()));
        }
        upper.rows = upper.cols = n;
      }
      const Csr& a = order == SPK_MPI_SYMMETRIC ? upper : g;
      auto sequential = [&] {
        if (order == SPK_MPI_ROWS)
          spk::csr_vec_mult<spk::Fused>(n, a.val.data(), a.ind.data(), a.ptr.data(), x.data(), whole.data());
        else
          spk::csr_symm_vec_mult<spk::Fused>(n, n, a.val.data(), a.ind.data(), a.ptr.data(), x.data(), whole.data());
      };
      if (rank == 0) {
        // Only rank 0 times this, on alone, whose collectives involve rank 0 alone; the timed
        // calls also leave the reference in whole.
        line.sequential = time_on(alone, rounds, 5, sequential);
        // The parallel layer's executor, 2 threads, on rank 0 alone.
        spk_plan* plan = nullptr;
        char message[256] = "";
        const spk_kernel kernel = order == SPK_MPI_ROWS ? kRows : kSymmetric;
        // On failure the message is printed and the threads time stays 0 in the table.
        if (spk_plan_create(&plan, kernel, SPK_SCHEME_FUSED, n, n, 0, a.ind.data(),
                            a.ind.size(), a.ptr.data(), a.ptr.size(), 2, 0, message,
                            sizeof message) == SPK_OK) {
          Vec y(static_cast<size_t>(n));
          auto run = [&] {
            if (order == SPK_MPI_ROWS)
              parallel_entry<kRows>::call(plan, n, n, a.val.data(), a.ind.data(), a.ptr.data(), x.data(), y.data());
            else
              parallel_entry<kSymmetric>::call(plan, n, n, a.val.data(), a.ind.data(), a.ptr.data(), x.data(), y.data());
          };
          line.threads = time_on(alone, rounds, 5, run);
          // Compared with whole, which the sequential timing above has already filled.
          line.identical = line.identical && same_bits(y, whole);
          spk_plan_destroy(plan);
        } else {
          std::fprintf(stderr, "spk_mpi_bench: no plan: %s\n", message);
        }
      }
      // The distributed product on a communicator of `ranks` ranks.
      auto distributed = [&](MPI_Comm comm, int ranks, double& seconds, long long* ghosts) {
        int r = 0;
        MPI_Comm_rank(comm, &r);
        const Rows mine = rows_of(n, r, ranks);
        std::vector<int64_t> ptr{0}, col;
        Vec val;
        // Each rank copies its own rows of a, with 64-bit row starts and the global column
        // indices.
        for (int64_t i = mine.first; i < mine.first + mine.count; ++i) {
          for (int32_t p = a.ptr[size_t(i)]; p < a.ptr[size_t(i) + 1]; ++p)
            col.push_back(a.ind[size_t(p)]), val.push_back(a.val[size_t(p)]);
          ptr.push_back(int64_t(col.size()));
        }
        spk_mpi_matrix* A = nullptr;
        char message[512] = "";
        if (spk_mpi_matrix_create(&A, comm, order, SPK_MPI_FUSED, n, mine.first, mine.count,
                                  ptr.data(), col.data(), val.data(), 1, message,
                                  sizeof message) != SPK_OK) {
          std::fprintf(stderr, "spk_mpi_bench: %s\n", message);
          // Aborting the whole world keeps the other rank from waiting forever in a collective.
          MPI_Abort(MPI_COMM_WORLD, 1);
        }
        Vec y(static_cast<size_t>(mine.count));
        // Each rank passes its own slice of B, starting at its first row.
        seconds = time_on(comm, rounds, 5, [&] { spk_mpi_matvec(A, x.data() + mine.first, y.data()); });
        int64_t received = 0;
        spk_mpi_matrix_info(A, nullptr, nullptr, &received, nullptr, nullptr, nullptr);
        if (r == 0) std::printf("  rank 0's local operand: %s\n", spk_mpi_matrix_layout(A));
        std::vector<long long> all(static_cast<size_t>(ranks));
        long long mine_ghosts = received;
        // Rank 0 of comm collects every rank's ghost count.
        MPI_Gather(&mine_ghosts, 1, MPI_LONG_LONG, all.data(), 1, MPI_LONG_LONG, 0, comm);
        std::vector<int> counts(static_cast<size_t>(ranks)), displs(static_cast<size_t>(ranks));
        for (int p = 0; p < ranks; ++p) {
          const Rows rp = rows_of(n, p, ranks);
          // The counts and offsets repeat rows_of for each rank, so Gatherv places each rank's
          // rows where the whole product has them.
          counts[size_t(p)] = int(rp.count), displs[size_t(p)] = int(rp.first);
        }
        Vec gathered(static_cast<size_t>(n));
        MPI_Gatherv(y.data(), int(mine.count), MPI_DOUBLE, gathered.data(), counts.data(),
                    displs.data(), MPI_DOUBLE, 0, comm);
        // Only rank 0 holds whole, so only rank 0 compares.
        if (r == 0) {
          line.identical = line.identical && same_bits(gathered, whole);
          if (ghosts) std::copy(all.begin(), all.end(), ghosts);
        }
        spk_mpi_matrix_destroy(A);
      };
      if (rank == 0) sequential();  // `whole` for the comparisons
      // Meanwhile rank 1 goes straight to the next line and waits in its collectives on
      // MPI_COMM_WORLD until rank 0 arrives.
      if (rank == 0) distributed(alone, 1, line.one_rank, nullptr);
      distributed(MPI_COMM_WORLD, 2, line.two_ranks, line.ghosts);
      all_identical = all_identical && line.identical;
      lines.push_back(line);
    }
  }
  if (rank == 0) {
    std::printf("| matrix | order | sequential kernel | 1 rank | 2 ranks | 2 threads (executor) | "
                "2 ranks / 1 rank | ghosts per rank | bits |\n|---|---|---:|---:|---:|---:|---:|---|---|\n");
    for (const Line& l : lines)
      std::printf("| %s | %s | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.2f | %lld, %lld | %s |\n",
                  l.matrix.c_str(), l.order.c_str(), l.sequential * 1e3, l.one_rank * 1e3,
                  l.two_ranks * 1e3, l.threads * 1e3, l.one_rank / l.two_ranks, l.ghosts[0],
                  l.ghosts[1], l.identical ? "identical" : "DIFFER");
  }
  // Only rank 0 holds a communicator to free.
  if (alone != MPI_COMM_NULL) MPI_Comm_free(&alone);
  MPI_Finalize();
  // Status 3 on any difference; line.identical changes only on rank 0, so rank 1 always returns 0.
  return all_identical ? 0 : 3;
}
