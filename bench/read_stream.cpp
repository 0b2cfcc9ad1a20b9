// The streaming ceiling for bench/solvers.py, as bench/harness.cpp measures it for spk_bench: a
// read-only stream of 8-byte words, each thread summing four interleaved streams of its own
// part, best of five passes. Exported from the benchmark's control module.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

// GB/s reading `words` 8-byte words on `threads` threads; 0 for a bad argument.
extern "C" __attribute__((visibility("default"))) double spk_bench_read_stream(int threads,
                                                                               int64_t words) {
  if (threads < 1 || words < 4 * int64_t{threads}) return 0.0;
  std::vector<uint64_t> x(static_cast<size_t>(words));
  for (int64_t t = 0; t < words; ++t) x[size_t(t)] = uint64_t(t & 7);
  double best = 0.0;
  volatile uint64_t sink = 0;
  for (int pass = 0; pass < 5; ++pass) {
    uint64_t sum = 0;
    int64_t read = 0;
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads) reduction(+ : sum, read)
    {
      const int64_t part = words / omp_get_num_threads(), q = part / 4;
      const uint64_t *x0 = x.data() + omp_get_thread_num() * part, *x1 = x0 + q, *x2 = x1 + q,
                     *x3 = x2 + q;
      for (int64_t t = 0; t < q; ++t) sum += x0[t] + x1[t] + x2[t] + x3[t];
      read += 4 * q;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    sink = sink + sum;
    best = std::max(best, 8.0 * double(read) / took.count() * 1e-9);
  }
  return best;
}
