#!/usr/bin/env bash
# Every test: the default build and its test suite, then each further stage.
set -euo pipefail
cd "$(dirname "$0")/.."
# Octave for the gateway tests; the peers and gnuplot for the benchmark's bit check; pip,
# venv, build, setuptools and wheel for the Python package; OpenMPI and mpi4py for the MPI layer;
# OpenCL's headers and loader, and PoCL to run the OpenCL back end's tests on the CPU
scripts/install-deps.sh octave liboctave-dev libeigen3-dev libsuitesparse-dev librsb-dev gnuplot-nox \
  python3-pip python3-venv python3-build python3-setuptools python3-wheel \
  openmpi-bin libopenmpi-dev python3-mpi4py \
  ocl-icd-opencl-dev opencl-c-headers pocl-opencl-icd clinfo
cmake --workflow --preset test
scripts/stage-python-package.sh --no-install   # pip install . into a fresh venv, tests, a wheel
scripts/stage-software-fma.sh                  # the fused scheme without the instruction
scripts/stage-sanitizers.sh                    # the suite under ASan+UBSan, threads under TSan
SPK_FUZZ_SECONDS=${SPK_FUZZ_SECONDS:-30} scripts/stage-fuzz.sh
scripts/stage-cross.sh                         # i386 and big-endian PowerPC
