// Conditional numerical reproducibility: the branch setting.
//
// A branch names an instruction-set level whose code paths the library uses
// on every processor that supports it, so that results repeat from machine
// to machine; the strict flag asks for more of the same. The branch is read
// from ZEB_CBWR on first use or set through zeb_serv_cbwr_set, checked
// against what the processor can run, and frozen once the processor class
// has been resolved (the class depends on it).
//
// The check and the automatic branch look at the processor's features on
// every processor, whoever made it, as the class detection does.
#include <string.h>

#include "service/cbwr.h"
#include "service/zeb_service.h"

namespace {

constexpr int32_t strict_flag = 0x10000;
constexpr int32_t largest_setting = 0x1ffff;

// Room for the ZEB_CBWR value, terminator included.
constexpr int64_t setting_buffer_size = 128;

struct branch_name {
  const char* name;
  int branch;
};

// Names accepted in ZEB_CBWR, exactly as written (case-sensitive).
constexpr branch_name accepted_names[] = {
    {"AUTO", 2},           {"COMPATIBLE", 3},    {"SSE2", 4},   {"SSE3", 4},
    {"SSSE3", 4},          {"SSE4_1", 7},        {"SSE4_2", 8}, {"AVX", 8},
    {"AVX2", 10},          {"AVX512_PNQ", 10},   {"AVX512_PNQ_E1", 10},
    {"AVX512", 12},        {"AVX512_E1", 14},    {"AVX10", 15},
};

int check_cbwr_settings(int32_t value) {
  int branch = value & 0xffff;
  int automatic = zeb_serv_cbwr_get_auto_branch();
  if (branch > automatic && branch < 16) return -3;
  if (automatic == 12 && branch == 11) return -3;
  if (automatic == 14 && (branch == 11 || branch == 13)) return -3;
  if (branch == 6) zeb_serv_print(1, 1454, 0);
  if (branch == 9) zeb_serv_print(1, 1455, 0);
  if (value > largest_setting) return -3;
  if (branch == 2 || branch == 3) return 0;
  if (branch >= 4 && branch <= 15) return 0;
  return -2;
}

// The setting that the text of ZEB_CBWR asks for.
int32_t setting_from_text(char* value) {
  int32_t strict = 0;
  size_t length = strlen(value);
  const size_t suffix = strlen("STRICT");
  if (length > suffix && strcmp(value + length - suffix, "STRICT") == 0) {
    // Walk back over the separator: blanks are skipped, each comma ends the
    // name and marks the setting strict, anything else ends the walk.
    for (size_t at = length - suffix; at-- > 0;) {
      if (value[at] == ' ') continue;
      if (value[at] != ',') break;
      value[at] = '\0';
      strict = strict_flag;
    }
  }
  const char* name = value;
  if (strncmp(name, "BRANCH=", 7) == 0) name += 7;
  int branch = -1;
  for (const branch_name& entry : accepted_names)
    if (strcmp(name, entry.name) == 0) branch = entry.branch;
  if (branch < 0) return zeb_cbwr_branch_auto;
  if (check_cbwr_settings(branch) != 0) branch = zeb_cbwr_branch_auto;
  return branch | strict;
}

bool class_resolved() { return zeb_serv_get_cpu_type(0) >= 0; }

}  // namespace

extern "C" {

int32_t zeb_serv_cbwr_read_from_env(void) noexcept {
  char value[setting_buffer_size];
  if (zeb_serv_getenv("ZEB_CBWR", value, sizeof value) <= 0) return zeb_cbwr_branch_off;
  return setting_from_text(value);
}

int zeb_serv_cbwr_get_auto_branch(void) noexcept {
  switch (zeb_serv_get_cpu_type(1)) {
    case 0: return 4;
    case 3: return 8;
    case 5:
    case 15: return 10;
    case 7: return 12;
    case 9:
    case 10:
    case 12:
    case 14:
    case 16: return 14;
    case 17: return 15;
    default: return zeb_cbwr_branch_auto;
  }
}

int zeb_serv_cbwr_set(int value) noexcept {
  if (class_resolved()) return value == zeb_serv_cbwr_get(-1) ? 0 : -8;
  zeb_serv_lock(&ZEB_Detect_Cpu_Global_Lock);
  int result = 0;
  if (class_resolved()) {
    result = -8;
  } else if (value >= 0 && value <= 2) {
    __atomic_store_n(&zeb_cbwr, value == 2 ? zeb_cbwr_branch_auto : zeb_cbwr_branch_off,
                     __ATOMIC_RELEASE);
  } else {
    result = check_cbwr_settings(value);
    if (result == 0) __atomic_store_n(&zeb_cbwr, value, __ATOMIC_RELEASE);
  }
  zeb_serv_unlock(&ZEB_Detect_Cpu_Global_Lock);
  return result;
}

const char* zeb_serv_cbwr_branch_name(int branch, char* unnamed, size_t size) noexcept {
  switch (branch) {
    case 1: return "OFF";
    case 2: return "AUTO";
    case 3: return "COMPATIBLE";
    case 4: return "SSE2";
    case 6: return "SSSE3";
    case 7: return "SSE4_1";
    case 8: return "SSE4_2";
    case 9: return "AVX";
    case 10: return "AVX2";
    case 12: return "AVX512";
    default:
      zeb_serv_snprintf_s(unnamed, size, size - 1, "?%x", branch);
      return unnamed;
  }
}

}  // extern "C"
