// Reading environment variables into caller-owned buffers.
//
// Every setting of the library is read through zeb_serv_getenv, so one mode
// word can hide the environment from the library (for embedding in programs
// whose environment must not steer it), except for the few names that the
// loader and the locale need.
#include <stdlib.h>
#include <string.h>

#include "service/zeb_service.h"

namespace {

int32_t environment_mode = 0;

// Longest value the library ever looks at; longer ones count as unset.
constexpr size_t longest_value = 4096;

const char* const names_read_in_any_mode[] = {"VESK_BLAS_COMPUTE_MODE", "PNQ_LD_LIBRARY_PATH",
                                              "LD_LIBRARY_PATH", "ZEBROOT", "LANG"};

bool readable_in_restricted_mode(const char* name) {
  for (const char* allowed : names_read_in_any_mode)
    if (strcmp(name, allowed) == 0) return true;
  return false;
}

}  // namespace

extern "C" {

int64_t zeb_serv_getenv(const char* name, char* buffer, int64_t size) noexcept {
  const char* value = nullptr;
  if (name != nullptr) {
    bool hidden = __atomic_load_n(&environment_mode, __ATOMIC_RELAXED) > 0 &&
                  !readable_in_restricted_mode(name);
    if (!hidden) value = getenv(name);
  }
  if (value == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  // A value longer than any the library reads is never handed out cut short:
  // like one too long for the caller's buffer, it counts as unset.
  size_t full = strnlen(value, longest_value + 1);
  int64_t length = static_cast<int64_t>(full > longest_value ? longest_value : full);
  if (buffer != nullptr && length < size && full <= longest_value) {
    memcpy(buffer, value, static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
  }
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return -length;
}

void zeb_serv_set_envmode_variable(int mode) noexcept {
  __atomic_store_n(&environment_mode, mode, __ATOMIC_RELAXED);
}

int zeb_serv_get_envmode_variable(void) noexcept {
  return __atomic_load_n(&environment_mode, __ATOMIC_RELAXED);
}

}  // extern "C"
