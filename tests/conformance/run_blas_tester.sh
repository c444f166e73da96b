#!/usr/bin/env bash
# External conformance of SGEMM: the reference BLAS Level 3 test program that
# Debian ships in libblas64-test (the ILP64 build, xblat3s) runs with zeb
# preloaded, so that each of its SGEMM calls reaches zeb's sgemm_ while the
# tester computes its own reference results. SGEMM must pass both the
# computational tests and the tests of error exits; for the latter the
# tester defines its own XERBLA, which receives zeb's reports by ordinary
# symbol interposition and checks the routine name and the position.
#
#   run_blas_tester.sh LIBZEB [SANITIZERS] [COMPILER]
#
# SANITIZERS is the build's ZEB_SANITIZE value: with address sanitizing the
# sanitizer runtime (found through COMPILER) is preloaded first, as the
# runtime requires. Two runs: the shipped input file with the other routines
# switched off, then the same with larger sizes (up to the tester's limit of
# 65). Every call is traced to a file, and the run only counts when the
# trace shows that zeb's SGEMM did the work.
#
# Exits 0 when both runs pass, 1 when one fails, 77 (reported as skipped)
# when the tester is not installed.
set -uo pipefail
source "$(dirname "$0")/tester_setup.sh" xblat3s blas_tester_sgemm "$@"
tester=$data_dir/xblat3s
shipped_input=$data_dir/sblat3.in

# The shipped input with every routine but SGEMM switched off.
sgemm_only() {
  sed -E 's/^(SSYMM |STRMM |STRSM |SSYRK |SSYR2K) T/\1 F/' "$shipped_input"
}

# The same with larger sizes: around the kernels' vector widths and depth
# groups, up to the tester's largest matrix (65).
larger_sizes() {
  sgemm_only | awk '
    /NUMBER OF VALUES OF N/ { print "9                 NUMBER OF VALUES OF N"; next }
    /VALUES OF N/ { print "0 1 2 4 7 16 17 33 65 VALUES OF N"; next }
    { print }'
}

failures=0
# run LABEL INPUT_PRODUCER
run() {
  local label=$1 run_dir=$work/$1
  mkdir -p "$run_dir"
  "$2" >"$run_dir/input"
  (cd "$run_dir" &&
    ZEB_VERBOSE=1 ZEB_VERBOSE_OUTPUT_FILE="$run_dir/trace" LD_PRELOAD="$preload" \
      "$tester" <input >stdout 2>stderr)
  local status=$?
  # The input file's first line names the summary file.
  local summary
  summary=$(sed -n "1s/^'\\([^']*\\)'.*/\\1/p" "$run_dir/input")
  local report=$run_dir/${summary:-sblat3.out}
  [ -f "$report" ] || report=$run_dir/stdout
  local traced=0
  [ -f "$run_dir/trace" ] && traced=$(grep -c 'SGEMM(' "$run_dir/trace")
  local verdict=passed
  grep -q 'SGEMM  PASSED THE TESTS OF ERROR-EXITS' "$report" || verdict=failed
  grep -q 'SGEMM  PASSED THE COMPUTATIONAL TESTS' "$report" || verdict=failed
  [ "$status" -eq 0 ] || verdict=failed
  [ "$traced" -gt 0 ] || verdict="failed (no call reached zeb's SGEMM)"
  echo "blas_tester_sgemm: $label: $verdict, exit status $status, $traced SGEMM calls traced"
  grep -E 'SGEMM|FATAL|FAIL|ERROR' "$report" | sed 's/^/    /'
  if [ "$verdict" != passed ]; then
    failures=$((failures + 1))
    echo "---- $report"
    cat "$report"
    echo "---- stderr"
    cat "$run_dir/stderr"
  fi
}

run shipped-sizes sgemm_only
run larger-sizes larger_sizes

if [ "$failures" -ne 0 ]; then
  echo "blas_tester_sgemm: $failures run(s) failed"
  exit 1
fi
echo "blas_tester_sgemm: SGEMM passed the reference tester's computational and error-exit tests"
exit 0
