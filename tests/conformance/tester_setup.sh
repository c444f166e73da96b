# Shared set-up of the scripts that run Debian's reference BLAS test programs
# (package libblas64-test) with zeb preloaded. Sourced with these set:
#   label       the test's name, which starts each line it prints
#   library     path of libzeb.so
#   sanitizers  the build's ZEB_SANITIZE value
#   compiler    the C++ compiler, which knows where the sanitizer runtime is
# Leaves data_dir (the programs and their input files), an absolute library
# path, preload (what LD_PRELOAD must hold) and work (a temporary directory,
# removed at exit). Exits 77 (reported as skipped) when PROGRAM, the first
# argument, is not installed.

tester_program=${1:?tester_setup.sh needs the name of the program}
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
