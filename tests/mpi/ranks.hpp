// What every MPI test program shares: its rank and the rank count, the ranks that take turns
// at getting an argument wrong alone, and the check that every rank then failed alike. The
// programs' main (ranks.cpp) runs the tests on every rank and prints from rank 0 only.
#ifndef SPK_TESTS_MPI_RANKS_HPP
#define SPK_TESTS_MPI_RANKS_HPP

#include <string>
#include <vector>

namespace spk::test {

int rank_of();  // in MPI_COMM_WORLD
int size_of();

// The first rank, one in the middle, the last (each once).
std::vector<int> culprits();

// A rank's own mistake is named by that rank; a value the ranks differ on names the lowest
// rank that differs from most ranks, which between two ranks is rank 1.
enum Blame { kOwn, kDiffers };
int named(Blame blame, int bad);

// Every rank returned `code` and the same message, also spk_mpi_last_message(), which names
// `rank` as the one at fault and says `says`.
void expect_agreed(const std::string& what, int got, int code, const std::string& message,
                   int rank, const char* says);

}  // namespace spk::test

#endif  // SPK_TESTS_MPI_RANKS_HPP
