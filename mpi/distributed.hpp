// What the layer's two sources share: the distributed matrix, the agreement that opens every
// collective call, and one product on the local rows with its buffers. distributed.cpp makes
// the matrix and multiplies it; solvers.cpp runs the Krylov methods over it.
#ifndef SPKERNELS_MPI_DISTRIBUTED_HPP
#define SPKERNELS_MPI_DISTRIBUTED_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spkernels/krylov.h"
#include "spkernels/mpi.h"
#if defined(SPK_MPI_WITH_PARALLEL)
#include "spkernels/parallel.h"
#endif

// ---- The matrix ----------------------------------------------------------------------------

struct spk_mpi_matrix {
  MPI_Comm comm = MPI_COMM_NULL;   // a duplicate of the caller's, errors returned
  MPI_Comm graph = MPI_COMM_NULL;  // the neighbours of the ghost exchange
  int order = SPK_MPI_ROWS, scheme = SPK_MPI_SEPARATE, threads = 0;
  int64_t first = 0, rows = 0;  // the global rows first .. first + rows - 1
  int64_t global_rows = 0;      // the matrix's order
  int64_t stored = 0;

  // The touched columns in ascending global order: ghosts from lower ranks, then the own
  // columns at [own_begin, own_begin + own.size()), then ghosts from higher ranks. own[t] is
  // the local row of the t-th own touched column.
  int32_t touched = 0, own_begin = 0;
  std::vector<int32_t> own;
  // The exchange, in the graph's neighbour order: what each source sends lands at its
  // displacement in the touched columns; send_rows are the local rows packed for each
  // destination in turn.
  std::vector<int> sources, recv_counts, recv_displs;
  std::vector<int> destinations, send_counts, send_displs;
  std::vector<int32_t> send_rows;

  // Rows and symmetric: row-compressed, columns renumbered; one block per thread, each with
  // positions from 0 (the value cursor of the row kernels starts there).
  struct Block {
    int32_t first_row = 0, rows = 0;
    std::vector<int32_t> ptr, ind;
    std::vector<double> val;
  };
  std::vector<Block> blocks;
  // Symmetric: the mirrored terms of each local row, in the order the element takes them.
  std::vector<int32_t> mirror_ptr, mirror_ind;
  std::vector<double> mirror_val;
  // Jacobi's divisors: each local row's stored diagonal entries summed in storage order from
  // +0.0, as the single-process solvers take them; up to the first that sums to zero, which is
  // local row zero_diagonal (-1: none), storing a diagonal entry or not.
  std::vector<double> diagonal;
  int64_t zero_diagonal = -1;
  bool zero_diagonal_stored = false;
#if defined(SPK_MPI_WITH_PARALLEL)
  // Rows and columns: the parallel layer's plans for the one local operand (null where a plan
  // could not be made: the kernel template then runs on the calling thread).
  spk_plan* product_plan = nullptr;
  spk_plan* add_plan = nullptr;
#endif
};

namespace spk::mpi {

// ---- Errors agreed by every rank -----------------------------------------------------------

// What a rank found wrong, or what the ranks agreed on (code SPK_OK: nothing).
struct Failure {
  int code = SPK_OK;
  std::string message;
};

__attribute__((format(printf, 2, 3))) Failure fail(int code, const char* format, ...);

inline bool ok(int mpi_status) { return mpi_status == MPI_SUCCESS; }

// An option of a collective call that every rank must give alike, and what the message says
// when the ranks differ on it.
struct Option {
  const char* name;
  int64_t value;
  int code;          // the error when the ranks differ
  const char* rule;  // what every rank must do
  std::string (*show)(int64_t);
};

// The most options a call agrees on.
constexpr int kMaxOptions = 10;

std::string show_number(int64_t v);
std::string show_order(int64_t v);
std::string show_scheme(int64_t v);

// The one collective that opens a call: every rank passes what it found in its own arguments
// and the options every rank must give alike, and all return the same verdict.
Failure agree(MPI_Comm comm, const Failure& mine, const Option* options = nullptr,
              int count = 0);

// A binding's refusal of this call (spk_mpi_refuse_next_call), taken once.
Failure take_refusal();

// Records f as the message of this call (spk_mpi_last_message) and writes it into the
// caller's buffer, if any; returns its code.
int report(const Failure& f, char* message = nullptr, size_t size = 0);

// ---- One product on the local rows ---------------------------------------------------------

// The buffers of one product of k columns, all allocated before the ranks agree to go on, so
// that no rank can fail alone once the exchange has begun.
struct Workspace {
  std::vector<double> ext;       // the touched columns, column-major, A.touched rows by k
  std::vector<double> packed;    // the values sent, k to a row
  std::vector<double> arrived;   // the values received, k to a ghost
  std::vector<double> result;    // the output, formed apart (Y may be X; an error writes nothing)
  std::vector<int> send_counts, send_displs, recv_counts, recv_displs;  // times k

  void allocate(const spk_mpi_matrix& A, int32_t k) {
    const size_t touched = size_t(A.touched);
    ext.assign(touched * size_t(k), 0.0);
    packed.resize(A.send_rows.size() * size_t(k));
    arrived.resize(touched * size_t(k));
    result.resize(size_t(A.rows) * size_t(k));
    auto times_k = [k](const std::vector<int>& v, std::vector<int>& w) {
      w = v;
      for (int& x : w) x *= k;
    };
    times_k(A.send_counts, send_counts), times_k(A.send_displs, send_displs);
    times_k(A.recv_counts, recv_counts), times_k(A.recv_displs, recv_displs);
  }
};

// y = A x on the local rows, the ghost values exchanged first; w allocated for k = 1. Called
// by every rank at once, with no agreement first (the caller's has been made): SPK_OK, or
// SPK_ERR_MPI_COMM when the exchange failed.
int multiply(const spk_mpi_matrix& A, Workspace& w, const double* x, double* y);

// ---- Merging exact accumulators ------------------------------------------------------------

// MPI_Allreduce's operation on exact accumulators: into += from, exactly, for each of count.
void merge_accumulators(void* from, void* into, int* count, MPI_Datatype*);

// The accumulator's words as one MPI datatype, and the merge as an operation.
struct MergeOp {
  MPI_Datatype words = MPI_DATATYPE_NULL;
  MPI_Op op = MPI_OP_NULL;
  bool made = false;
  MergeOp() {
    made = ok(MPI_Type_contiguous(SPK_EXACT_ACC_WORDS, MPI_INT64_T, &words)) &&
           ok(MPI_Type_commit(&words)) && ok(MPI_Op_create(merge_accumulators, 1, &op));
  }
  ~MergeOp() {
    if (op != MPI_OP_NULL) MPI_Op_free(&op);
    if (words != MPI_DATATYPE_NULL) MPI_Type_free(&words);
  }
};

}  // namespace spk::mpi

#endif  // SPKERNELS_MPI_DISTRIBUTED_HPP
