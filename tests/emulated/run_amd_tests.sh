#!/usr/bin/env bash
# Runs the def family's variant tests of the statically linked zeb_amd_tests
# on each emulated AMD processor model that the processor tests recognise
# and that boots: zambezi (Bulldozer: the Bulldozer test answers yes).
# Exits 77 (skipped) when no emulator is at hand.
#
#   run_amd_tests.sh TEST_PROGRAM [EMULATOR_SCRIPT]
#
# Only the dispatch tests run there: the emulator's FMA4 instructions do not
# compute a*b + c (a probe found the operands taken in another order), so
# the Bulldozer kernel's numbers are checked natively, over FMA4 written as
# loops; the dispatch tests compare the entry with the variant's driver bit
# for bit, which holds whatever the instructions compute.
set -uo pipefail

program=${1:?usage: run_amd_tests.sh TEST_PROGRAM [EMULATOR_SCRIPT]}
emulator=${2:-}
[ -n "${ZEB_AVX512_EMU:-}" ] && emulator=$ZEB_AVX512_EMU
if [ -z "$emulator" ] || [ ! -f "$emulator" ]; then
  echo "amd_emulated: SKIPPED: no emulator found (set ZEB_AVX512_EMU to run-avx512.sh)"
  exit 77
fi
unset ZEB_ENABLE_INSTRUCTIONS ORVEX_ISA_DISABLE ZEB_CBWR

status=0
for model in zambezi; do
  echo "amd_emulated: $model"
  output=$(bash "$emulator" --cpu "$model" --timeout "${ZEB_AMD_EMU_TIMEOUT:-500}" "$program" \
    --gtest_brief=1 --gtest_color=no '--gtest_filter=DefVariantDispatch.*' 2>&1)
  code=$?
  echo "$output"
  if [ "$code" -ne 0 ]; then
    echo "amd_emulated: FAILED on $model (exit status $code)"
    status=1
  elif ! grep -q "Bulldozer yes" <<<"$output"; then
    echo "amd_emulated: FAILED: the Bulldozer test did not answer yes on $model"
    status=1
  fi
done
exit "$status"
