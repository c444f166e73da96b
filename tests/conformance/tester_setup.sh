# Shared set-up of the scripts that run Debian's reference BLAS test programs
# (package libblas64-test) with zeb preloaded. Sourced as
#   source tester_setup.sh PROGRAM LABEL LIBZEB [SANITIZERS] [COMPILER]
# PROGRAM is the tester's file name, LABEL the test's name (which starts each
# line it prints), SANITIZERS the build's ZEB_SANITIZE value and COMPILER the
# C++ compiler, which knows where the sanitizer runtime is. Leaves label,
# data_dir (the programs and their input files), library (absolute), preload
# (what LD_PRELOAD must hold) and work (a temporary directory, removed at
# exit). Exits 77 (reported as skipped) when PROGRAM is not installed.
set -uo pipefail

tester_program=${1:?usage: tester_setup.sh PROGRAM LABEL LIBZEB [SANITIZERS] [COMPILER]}
label=${2:?the label of the test}
library=${3:?usage: $label LIBZEB [SANITIZERS] [COMPILER]}
sanitizers=${4:-}
compiler=${5:-c++}
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
data_dir=/usr/lib/${multiarch}/blas64
if [ ! -x "$data_dir/$tester_program" ]; then
  echo "$label: skipped: $data_dir/$tester_program not found (apt-get install libblas64-test)"
  exit 77
fi
if [ ! -f "$library" ]; then
  echo "$label: library not found: $library"
  exit 1
fi
# The tester runs in a directory of its own.
library=$(realpath "$library")

preload=$library
if [[ ",$sanitizers," == *",address,"* ]]; then
  runtime=$("$compiler" -print-file-name=libasan.so)
  preload="$runtime $preload"
  # The tester and the Fortran runtime are not instrumented; their
  # allocations at exit are not ours to report.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
