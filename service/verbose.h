// Verbose mode: one header line per process, then one trace line per
// traced call, on standard output or appended to a file.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The mode ZEB_VERBOSE asks for: 0, 1 or 2 (0 for anything else).
int32_t zeb_serv_verbose_read_from_env(void) noexcept;
// Sets the mode (0 to 2); returns it, or -1 for a mode out of range.
int zeb_serv_verbose(int mode) noexcept;
// The output file's name; empty for standard output.
const char* zeb_serv_verbose_output_file_mode(void) noexcept;
// Sets the output file (trailing blanks removed); 0 on success, 1 on failure.
int zeb_serv_verbose_output_file(const char* name) noexcept;
void zeb_serv_print_verbose_header(int interface_code) noexcept;
// The tail of a trace line: the time, then the CNR, Dyn and FastMM fields.
// Returns the tail's length.
int zeb_serv_verbose_tail(double seconds, char* buffer, size_t size) noexcept;

}  // extern "C"
