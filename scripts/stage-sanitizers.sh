#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), the
# parallel layer's tests among them; the threads test under ThreadSanitizer (build-tsan); and
# the parallel layer's tests under ThreadSanitizer with clang and LLVM's OpenMP runtime
# (build-tsan-omp). The bundles are built plain: a sanitizer runtime cannot be linked into them;
# everything else is instrumented. Any report stops the run and fails the stage.
#
# Why a second compiler for the parallel layer: GCC's libgomp synchronises its threads with
# futexes and atomics that ThreadSanitizer does not see, so every hand-over between the thread
# that opens a parallel region and its workers (and every barrier of a level schedule) is
# reported as a race. LLVM's libomp with its Archer tool (libarcher.so, loaded through
# OMP_TOOL_LIBRARIES) tells ThreadSanitizer about each of them; the races that remain to be
# reported are the code's own. ignore_noninstrumented_modules=1 keeps the runtime's internal
# accesses out of the reports, as Archer asks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang libclang-rt-14-dev libomp-14-dev
jobs="${SPK_JOBS:-2}"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPK_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== ThreadSanitizer: the threads test"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPK_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target test_threads
ctest --test-dir build-tsan -R '^Threads\.' --output-on-failure

echo "== ThreadSanitizer: the parallel layer (clang, libomp with Archer)"
cmake -S . -B build-tsan-omp -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPK_SANITIZE=thread \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSPK_BUILD_BENCH=OFF
cmake --build build-tsan-omp -j "$jobs" --target test_parallel
archer="$(dirname "$(readlink -f "$(command -v clang)")")/../lib/libarcher.so"
[ -f "$archer" ] || { echo "libarcher.so not found beside clang ($archer)" >&2; exit 1; }
TSAN_OPTIONS="$TSAN_OPTIONS:ignore_noninstrumented_modules=1" OMP_TOOL_LIBRARIES="$archer" \
  ctest --test-dir build-tsan-omp -R '^Parallel' --output-on-failure
