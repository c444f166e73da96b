#!/usr/bin/env bash
# Builds the library and its tests and runs them all.
#   scripts/test.sh                 release build in build/
#   ZEB_SANITIZE=address,undefined BUILD_DIR=build-asan scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything the tests use: the reference LAPACK and BLAS that the LAPACK
# tests compare with, the reference BLAS tester, gfortran for the Fortran
# callers, and the packages that run the emulated AVX-512 processor on which
# the avx512 kernels are tested when this machine lacks AVX-512.
scripts/install-deps.sh liblapack64-3 libblas64-3 libblas64-test gfortran \
  libclang-rt-14-dev bochs bochsbios vgabios bochs-term binutils cpio xz-utils perl procps
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DZEB_SANITIZE="${ZEB_SANITIZE:-}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
