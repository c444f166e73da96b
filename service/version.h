// The version record and version strings.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct zeb_version {
  int32_t major, minor, update, patch;
  const char* product_status;  // "Product"
  const char* build;           // the build date, yyyymmdd
  const char* processor;       // the instruction-set level in use
  const char* platform;        // the processor architecture
};

void zeb_serv_get_version(zeb_version* record) noexcept;
// Fortran style: blank-padded to `length`, no terminator.
void zeb_serv_get_version_string(char* buffer, int64_t length) noexcept;
// C style: terminated, cut to length - 1 characters when longer.
void zeb_serv_get_version_string_c(char* buffer, int64_t length) noexcept;
// The version string into a buffer of `capacity` bytes, cut when longer.
void ZEBGetVerItems(char* text, size_t capacity) noexcept;

}  // extern "C"
