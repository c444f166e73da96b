#!/usr/bin/env bash
# External conformance of cblas_sgemm: the reference CBLAS Level 3 test
# program of Debian's libblas64-test (xscblat3) runs with zeb preloaded, so
# that its cblas_sgemm calls reach zeb while it computes its own reference
# results, in both storage orders.
#
#   run_cblas_tester.sh LIBZEB [SANITIZERS] [COMPILER]
#
# The program defines its own cblas_xerbla with the standard CBLAS argument
# list, so it runs to its end only when zeb's CBLAS routines report errors
# without calling that symbol. Its global state lives in the reference BLAS
# library it was linked with, which is therefore put first on the library
# path; zeb, preloaded, still provides every routine it calls.
#
# The computational tests must pass in both layouts. The tests of error
# exits cannot pass as such: zeb reports a rejected CBLAS call through its
# error-handler chain, which ends in the program's own xerbla_, a handler
# meant for Fortran-style reports. That handler prefixes "cblas_" to the
# first six letters of the name it gets ("cblas_sgemm" becomes
# "cblas_cblas_") and counts one more position for the storage-order
# argument that a Fortran routine lacks. The script records every case that
# differs and requires each one to be exactly that: the name so mangled and
# the position one more than the tester expected, i.e. zeb reported the
# position the tester expected, in the CBLAS argument list.
#
# Exits 0 on success, 1 on a failure, 77 (reported as skipped) when the
# tester or the reference BLAS is not installed.
set -uo pipefail
source "$(dirname "$0")/tester_setup.sh" xscblat3 cblas_tester_sgemm "$@"
tester=$data_dir/xscblat3
if [ ! -f "$data_dir/sin3" ] || [ ! -f "$data_dir/libblas64.so.3" ]; then
  echo "$label: skipped: $data_dir/sin3 or the reference libblas64.so.3 is missing" \
    "(apt-get install libblas64-test libblas64-3)"
  exit 77
fi

# The shipped input with every routine but cblas_sgemm switched off and
# sizes up to the tester's largest matrix (65), in both layouts.
awk '
  /^cblas_s(symm|trmm|trsm|syrk|syr2k) / { sub(/ T /, " F "); print; next }
  /NUMBER OF VALUES OF N/ { print "9                 NUMBER OF VALUES OF N"; next }
  /VALUES OF N/ { print "0 1 2 3 5 9 16 33 65 VALUES OF N"; next }
  { print }' "$data_dir/sin3" >"$work/input"

(cd "$work" &&
  ZEB_VERBOSE=1 ZEB_VERBOSE_OUTPUT_FILE="$work/trace" LD_LIBRARY_PATH="$data_dir" \
    LD_PRELOAD="$preload" "$tester" <input >stdout 2>stderr)
status=$?
report=$work/stdout
traced=0
[ -f "$work/trace" ] && traced=$(grep -c 'SGEMM(' "$work/trace")

problems=()
[ "$status" -eq 0 ] || problems+=("exit status $status")
grep -q 'END OF TESTS' "$report" || problems+=("the tester did not reach its end")
for layout in COLUMN-MAJOR ROW-MAJOR; do
  grep -Eq "cblas_sgemm +PASSED THE $layout +COMPUTATIONAL TESTS" "$report" ||
    problems+=("the $layout computational tests did not pass")
done
[ "$traced" -gt 0 ] || problems+=("no call reached zeb's SGEMM")

# Each error-exit case the tester counts as failed, as "received expected",
# followed by the name its handler received.
cases=$(awk '
  /XERBLA WAS CALLED WITH SRNAME = / { name = $0; sub(/.*SRNAME = </, "", name); sub(/>.*/, "", name) }
  /XERBLA WAS CALLED WITH INFO = / { received = $8 }
  /NOT DETECTED BY cblas_sgemm/ {
    print (received == "" ? "none" : received), $7, (name == "" ? "none" : name)
    received = ""; name = ""
  }' "$report")
count=$(printf '%s\n' "$cases" | grep -c .)
[ "$count" -gt 0 ] || problems+=("no error-exit case reached the tester's handler")
unexpected=$(printf '%s\n' "$cases" | awk 'NF && !($1 == $2 + 1 && $3 == "cblas_cblas_")')
[ -z "$unexpected" ] || problems+=("error exits that differ otherwise (received expected name): $unexpected")

echo "$label: exit status $status, $traced SGEMM calls traced"
grep -E 'cblas_sgemm.*(PASSED|FAILED)' "$report" | sed 's/^/    /'
echo "$label: $count error-exit cases reached the tester's Fortran-style handler" \
  "(cases, position it received, position it expected, name it received):"
printf '%s\n' "$cases" | sort | uniq -c | sort -k3,3n -k2,2n | sed 's/^/    /'
if [ ${#problems[@]} -ne 0 ]; then
  printf "$label: failed: %s\n" "${problems[@]}"
  echo "---- stdout"
  cat "$report"
  echo "---- stderr"
  cat "$work/stderr"
  exit 1
fi
echo "$label: cblas_sgemm passed the computational tests in both layouts and reported" \
  "every error exit at the tester's position"
exit 0
