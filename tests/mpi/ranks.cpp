/*
 * Test helpers for MPI runs: the rank and size of the world communicator, the ranks chosen to be
 * at fault, and a check that every rank reports the same refusal. expect_agreed gathers messages
 * from all ranks, so every rank must call it at the same point.
 */
#include "ranks.hpp"

#include <mpi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "spkernels/mpi.h"

namespace spk::test {

int rank_of() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int size_of() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// Rank 0, the middle rank and the last, in ascending order, so unique drops repeats: one rank
// gives {0}, two give {0, 1}.
std::vector<int> culprits() {
  const int ranks = size_of();
  std::vector<int> all = {0, ranks / 2, ranks - 1};
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

int named(Blame blame, int bad) { return blame == kDiffers && size_of() == 2 ? 1 : bad; }

void expect_agreed(const std::string& what, int got, int code, const std::string& message,
                   int rank, const char* says) {
  EXPECT_EQ(got, code) << what << ": " << message;
  char mine[512] = "";
  std::snprintf(mine, sizeof mine, "%s", message.c_str());
  // Each message is cut to 511 characters and gathered in fixed 512-byte slots, so rank p's copy
  // starts at offset 512 * p.
  std::vector<char> all(sizeof mine * size_t(size_of()));
  MPI_Allgather(mine, sizeof mine, MPI_CHAR, all.data(), sizeof mine, MPI_CHAR, MPI_COMM_WORLD);
  for (int p = 0; p < size_of(); ++p)
    EXPECT_STREQ(&all[sizeof mine * size_t(p)], mine) << what << ": rank " << p << "'s message";
  const std::string from = "rank " + std::to_string(rank) + ": ";
  // rfind from position 0 only matches a prefix: the message must start with "rank N: ".
  EXPECT_EQ(message.rfind(from, 0), 0u) << what << ": " << message;
  EXPECT_NE(message.find(says), std::string::npos) << what << ": " << message;
  EXPECT_STREQ(spk_mpi_last_message(), mine) << what;
}

}  // namespace spk::test

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Only rank 0 prints the progress; every rank reports its failures, and the exit code is the
  // worst of every rank's.
  if (spk::test::rank_of() != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    // The other ranks still report failures through the listeners that remain; only the default
    // printer is removed.
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new ::testing::EmptyTestEventListener);
  }
  const int result = RUN_ALL_TESTS();
  int worst = 0;
  // A nonzero result from any rank becomes the exit code of every rank.
  MPI_Allreduce(&result, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return worst;
}
