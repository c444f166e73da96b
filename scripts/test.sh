#!/usr/bin/env bash
# Builds the library and its tests and runs them all.
#   scripts/test.sh                 release build in build/
#   ZEB_SANITIZE=address,undefined BUILD_DIR=build-asan scripts/test.sh
#   scripts/test.sh --packages      prints the packages it installs
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything the tests use, so that a fresh machine runs the same tests as
# continuous integration instead of skipping some: the reference LAPACK and
# BLAS that the LAPACK tests compare with, the reference BLAS and CBLAS
# testers, gfortran for the Fortran callers, valgrind for the leak check,
# and the packages that run the emulated AVX-512 processor on which the
# avx512 kernels are tested when this machine lacks AVX-512. A test that
# skips for want of a package names it as "(apt-get install PACKAGE)";
# the test_command_installs_test_packages test checks that it is listed here.
test_packages=(liblapack64-3 libblas64-3 libblas64-test gfortran valgrind
  libclang-rt-14-dev bochs bochsbios vgabios bochs-term binutils gcc libc6-dev cpio xz-utils
  perl procps)
if [ "${1:-}" = --packages ]; then
  exec scripts/install-deps.sh --print "${test_packages[@]}"
fi
scripts/install-deps.sh "${test_packages[@]}"
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DZEB_SANITIZE="${ZEB_SANITIZE:-}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
