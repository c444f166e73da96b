// Verbose mode: call tracing.
//
// Every traced call writes one line: its arguments, its duration and the
// reproducibility and memory settings it ran under. Before the first line
// the process writes one header that names the library version, the
// instruction-set level in use, the processor frequency, the integer
// interface and the threading layer. Lines go to standard output, one at a
// time under the print lock, or are appended to the output file, whose
// append mode keeps the lines of concurrent calls whole.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "service/cbwr.h"
#include "service/memory.h"
#include "service/topology.h"
#include "service/verbose.h"
#include "service/version.h"
#include "service/zeb_service.h"

namespace {

// Room for ZEB_VERBOSE, terminator included.
constexpr int64_t mode_buffer_size = 128;

// Room for a file name; a name of this length or more is refused.
constexpr size_t file_name_capacity = 4096;

// Header and trace lines are built in buffers of this size.
constexpr size_t line_capacity = 400;

// The interface code of the ILP64 Fortran-style entry points.
constexpr int interface_lp64 = 1, interface_ilp64 = 2, interface_cdecl = -1;

volatile int32_t mode_set_lock = 0;
volatile int32_t file_read_lock = 0;
volatile int32_t file_set_lock = 0;
volatile int32_t header_lock = 0;
volatile int32_t print_lock = 0;

bool file_read = false;
bool header_printed = false;
char output_file[file_name_capacity] = {};

void warn(const char* text) { fprintf(stderr, "ZEB_VERBOSE WARNING: %s\n", text); }

// Checks that `name` (of `length` characters) can be opened for appending
// and makes it the output file; the caller holds the file-set lock.
bool set_verbose_file_val(const char* name, size_t length) {
  if (length == 0 || length >= file_name_capacity) {
    warn("incorrect output filename: too long or empty");
    return false;
  }
  memcpy(output_file, name, length);
  output_file[length] = '\0';
  FILE* file = fopen(output_file, "a");
  if (file == nullptr) {
    output_file[0] = '\0';
    warn("Unable to open verbose output file.");
    return false;
  }
  fclose(file);
  return true;
}

void set_verbose_file_from_env() {
  if (__atomic_load_n(&file_read, __ATOMIC_ACQUIRE)) return;
  zeb_serv_lock(&file_read_lock);
  if (!file_read) {
    char name[file_name_capacity];
    if (zeb_serv_getenv("ZEB_VERBOSE_OUTPUT_FILE", name, sizeof name) > 0) {
      zeb_serv_lock(&file_set_lock);
      set_verbose_file_val(name, strlen(name));
      zeb_serv_unlock(&file_set_lock);
    }
    __atomic_store_n(&file_read, true, __ATOMIC_RELEASE);
  }
  zeb_serv_unlock(&file_read_lock);
}

// A copy of the output file's name, taken under the lock that guards
// replacing it; empty for standard output.
void copy_output_file(char* copy) {
  set_verbose_file_from_env();
  zeb_serv_lock(&file_set_lock);
  memcpy(copy, output_file, sizeof output_file);
  zeb_serv_unlock(&file_set_lock);
}

const char* interface_name(int code, char* unnamed, size_t size) {
  if (code == interface_lp64) return "lp64";
  if (code == interface_ilp64) return "ilp64";
  if (code == interface_cdecl) return "cdecl";
  zeb_serv_snprintf_s(unnamed, size, size - 1, "iface%x", static_cast<unsigned>(code));
  return unnamed;
}

void build_header(int interface_code, char* line) {
  zeb_version version;
  zeb_serv_get_version(&version);
  size_t remaining = line_capacity - 1;
  char* end = zeb_serv_sprintf_char_s(line, &remaining, "ZEB_VERBOSE Velmor %d", version.major);
  if (version.update > 0) end = zeb_serv_sprintf_char_s(end, &remaining, " Update %d", version.update);
  if (version.patch > 0) end = zeb_serv_sprintf_char_s(end, &remaining, " Patch %d", version.patch);
  end = zeb_serv_sprintf_char_s(end, &remaining, " %s build %s for %s %s", version.product_status,
                                version.build, version.platform, version.processor);
  end = zeb_serv_sprintf_char_s(end, &remaining, ", %s", "Lnx");
  end = zeb_serv_sprintf_char_s(end, &remaining, " %.2fGHz", zeb_serv_get_max_cpu_frequency());
  if (interface_code != 0) {
    char unnamed[32];
    end = zeb_serv_sprintf_char_s(end, &remaining, " %s",
                                  interface_name(interface_code, unnamed, sizeof unnamed));
  }
  zeb_serv_sprintf_char_s(end, &remaining, " %s", "sequential");
}

// Writes `text` and a newline to the output file, or to standard output
// when none is set or it cannot be opened.
void write_line(const char* file_name, const char* format, const char* first, const char* second) {
  if (file_name[0] != '\0') {
    FILE* file = fopen(file_name, "a");
    if (file != nullptr) {
      fprintf(file, format, first, second);
      fclose(file);
      return;
    }
    warn("unable to open output file. Print to STDOUT");
  }
  zeb_serv_lock(&print_lock);
  fprintf(stdout, format, first, second);
  fflush(stdout);
  zeb_serv_unlock(&print_lock);
}

}  // namespace

extern "C" {

int32_t zeb_serv_verbose_read_from_env(void) noexcept {
  char value[mode_buffer_size];
  if (zeb_serv_getenv("ZEB_VERBOSE", value, sizeof value) <= 0) return 0;
  char* end = nullptr;
  long mode = strtol(value, &end, 0);
  if (end == value || *end != '\0' || mode < 0 || mode > 2) return 0;
  return static_cast<int32_t>(mode);
}

int zeb_serv_verbose(int mode) noexcept {
  int32_t* word = zeb_serv_verbose_mode();
  if (static_cast<unsigned>(mode) > 2) return -1;
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != mode) {
    zeb_serv_lock(&mode_set_lock);
    __atomic_store_n(word, mode, __ATOMIC_RELEASE);
    zeb_serv_unlock(&mode_set_lock);
  }
  return mode;
}

const char* zeb_serv_verbose_output_file_mode(void) noexcept {
  set_verbose_file_from_env();
  return output_file;
}

int zeb_serv_verbose_output_file(const char* name) noexcept {
  set_verbose_file_from_env();
  size_t length = name != nullptr ? strnlen(name, file_name_capacity) : 0;
  while (length > 0 && name[length - 1] == ' ') --length;
  zeb_serv_lock(&file_set_lock);
  bool set = set_verbose_file_val(name, length);
  zeb_serv_unlock(&file_set_lock);
  return set ? 0 : 1;
}

void zeb_serv_print_verbose_header(int interface_code) noexcept {
  if (__atomic_load_n(&header_printed, __ATOMIC_ACQUIRE)) return;
  zeb_serv_lock(&header_lock);
  if (!header_printed) {
    char line[line_capacity] = {};
    build_header(interface_code, line);
    char file_name[file_name_capacity];
    copy_output_file(file_name);
    write_line(file_name, "%s%s\n", line, "");
    __atomic_store_n(&header_printed, true, __ATOMIC_RELEASE);
  }
  zeb_serv_unlock(&header_lock);
}

int zeb_serv_verbose_tail(double seconds, char* buffer, size_t size) noexcept {
  if (buffer == nullptr || size == 0) return -1;
  buffer[0] = '\0';
  size_t remaining = size - 1;
  char* end = buffer;
  if (seconds <= 0.0)
    end = zeb_serv_sprintf_char_s(end, &remaining, "%.2fs", 0.0);
  else if (seconds > 1.0)
    end = zeb_serv_sprintf_char_s(end, &remaining, "%.2fs", seconds);
  else if (seconds * 1e3 > 1.0)
    end = zeb_serv_sprintf_char_s(end, &remaining, "%.2fms", seconds * 1e3);
  else if (seconds * 1e6 > 1.0)
    end = zeb_serv_sprintf_char_s(end, &remaining, "%.2fus", seconds * 1e6);
  else
    end = zeb_serv_sprintf_char_s(end, &remaining, "%.0fns", seconds * 1e9);

  int32_t setting = zeb_serv_cbwr_get(-1);
  char unnamed[16];
  end = zeb_serv_sprintf_char_s(
      end, &remaining, " CNR:%s",
      zeb_serv_cbwr_branch_name(setting & 0xffff, unnamed, sizeof unnamed));
  if (setting & 0x10000) end = zeb_serv_sprintf_char_s(end, &remaining, ",STRICT");
  end = zeb_serv_sprintf_char_s(end, &remaining, " Dyn:%d", zeb_serv_get_dynamic());
  end = zeb_serv_sprintf_char_s(end, &remaining, " FastMM:%d",
                                zeb_serv_get_fast_mm_status() == 0 ? 1 : 0);
  return static_cast<int>(end - buffer);
}

void zeb_serv_print_verbose_info(int interface_code, const char* text, double seconds) noexcept {
  char tail[line_capacity];
  zeb_serv_verbose_tail(seconds, tail, sizeof tail);
  zeb_serv_print_verbose_header(interface_code);
  char file_name[file_name_capacity];
  copy_output_file(file_name);
  write_line(file_name, "ZEB_VERBOSE %s %s\n", text != nullptr ? text : "", tail);
}

}  // extern "C"
