#!/usr/bin/env bash
# Runs the statically linked zeb_avx512_tests where AVX-512 can execute:
# natively when this processor has AVX-512 F/DQ/BW/VL, otherwise on the
# emulated AVX-512 processor of run-avx512.sh. Without either it exits 77,
# which the CTest entry reports as skipped, never as passed.
#
#   run_avx512_tests.sh TEST_PROGRAM [EMULATOR_SCRIPT] [-- GTEST_ARGS...]
#
# ZEB_AVX512_EMU in the environment overrides the emulator found when the
# build was configured. ZEB_AVX512_FORCE=native|emulated|skip picks the mode
# by hand (e.g. to try the emulator on a processor that has AVX-512).
set -uo pipefail

program=${1:?usage: run_avx512_tests.sh TEST_PROGRAM [EMULATOR_SCRIPT] [-- GTEST_ARGS...]}
shift
emulator=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then emulator=$1; shift; fi
[ "${1:-}" = "--" ] && shift
[ -n "${ZEB_AVX512_EMU:-}" ] && emulator=$ZEB_AVX512_EMU

# Short output: the log shows failures and the totals, not every case.
gtest_args=(--gtest_brief=1 --gtest_color=no "$@")

if [ ! -x "$program" ]; then
  echo "avx512_emulated: test program not found: $program"
  exit 1
fi

has_avx512() {
  local flags
  flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null) || return 1
  for feature in avx512f avx512dq avx512bw avx512vl; do
    [[ " $flags " == *" $feature "* ]] || return 1
  done
}

mode=${ZEB_AVX512_FORCE:-}
if [ -z "$mode" ]; then
  if has_avx512; then
    mode=native
  elif [ -n "$emulator" ] && [ -f "$emulator" ]; then
    mode=emulated
  else
    mode=skip
  fi
fi

# The library would follow these settings and pick another family; the
# cases expect the processor's own choice.
unset ZEB_ENABLE_INSTRUCTIONS ORVEX_ISA_DISABLE

start=$(date +%s.%N)
elapsed() { awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }

case "$mode" in
  native)
    echo "avx512_emulated: this processor has AVX-512 F/DQ/BW/VL: running natively"
    ZEB_EXPECT_AVX512=1 "$program" "${gtest_args[@]}"
    status=$?
    echo "avx512_emulated: native run took $(elapsed) s, exit status $status"
    [ "$status" -eq 77 ] && status=1  # 77 is the skip code: a failure must not read as one
    exit "$status"
    ;;
  emulated)
    if [ -z "$emulator" ] || [ ! -f "$emulator" ]; then
      echo "avx512_emulated: FAILED: emulated run asked for, but no emulator at '${emulator}'"
      exit 1
    fi
    echo "avx512_emulated: running on the emulated AVX-512 processor of $emulator"
    # bash, so that a copy of the tool without its execute bit still runs.
    bash "$emulator" --cpu avx512 --timeout "${ZEB_AVX512_EMU_TIMEOUT:-1400}" \
      --env ZEB_EXPECT_AVX512=1 "$program" "${gtest_args[@]}"
    status=$?
    echo "avx512_emulated: emulated run took $(elapsed) s wall time, exit status $status"
    case "$status" in
      0) ;;
      124) echo "avx512_emulated: FAILED: the emulated run hit its time limit" ;;
      125) echo "avx512_emulated: FAILED: the emulator did not boot or broke down;" \
                "this is the tool, not the kernels: rerun with --console to see the guest" ;;
      132) echo "avx512_emulated: FAILED: illegal instruction: a kernel used an instruction" \
                "that AVX-512 F/CD/BW/DQ/VL does not have" ;;
      2) echo "avx512_emulated: FAILED: the emulator refused to start (missing packages?" \
              "scripts/install-deps.sh bochs bochsbios vgabios bochs-term binutils gcc libc6-dev cpio xz-utils perl procps)" ;;
      77) echo "avx512_emulated: FAILED: the program exited 77, which must not read as a skip"
          status=1 ;;
      *) if [ "$status" -gt 128 ]; then
           echo "avx512_emulated: FAILED: the program was killed by signal $((status - 128))"
         else
           echo "avx512_emulated: FAILED: test failures under emulation"
         fi ;;
    esac
    exit "$status"
    ;;
  skip)
    echo "avx512_emulated: SKIPPED: this processor lacks AVX-512 F/DQ/BW/VL and no emulator" \
         "was found (set ZEB_AVX512_EMU to run-avx512.sh)"
    exit 77
    ;;
  *)
    echo "avx512_emulated: ZEB_AVX512_FORCE must be native, emulated or skip, not '$mode'"
    exit 1
    ;;
esac
