// The message catalog and the routines that format and print its messages.
//
// Every message the library prints has a number; the catalog holds its kind
// and its format. Messages may be printed from many threads at once, so the
// formatting buffers are never shared: the printers format on their own
// stack, and the text that zeb_serv_get_msg returns lives in a buffer of the
// calling thread.
#include <stdarg.h>
#include <stdio.h>

#include "service/zeb_service.h"

namespace {

// Room for one formatted message.
constexpr size_t message_capacity = 512;

struct listed_message {
  int number;
  int kind;
  const char* format;
};

// The messages this library prints; every other number is an empty entry.
constexpr listed_message listed_messages[] = {
    {0, zeb_msg_text, "\n"},
    {1, zeb_msg_error, "Orvex Velmor FATAL ERROR: Cannot load %s."},
    {6, zeb_msg_error, "Orvex Velmor ERROR: Parameter %d was incorrect on entry to %s."},
    {7, zeb_msg_error, "Orvex Velmor INTERNAL ERROR: Condition %d detected in function %s."},
    {8, zeb_msg_error,
     "Orvex Velmor INTERNAL ERROR: Insufficient workspace available in function %s."},
    {9, zeb_msg_error, "Orvex Velmor ERROR: Incompatible optional parameters on entry to %s."},
    {1103, zeb_msg_error, "Orvex Velmor INTERNAL ERROR: Not enough work memory in function %s"},
    {1223, zeb_msg_error,
     "Orvex Velmor WARNING: incorrect conditional numerical reproducibility mode, ZEB_CBWR_AUTO "
     "is set"},
    {1224, zeb_msg_error,
     "Orvex Velmor FATAL ERROR: This system does not meet the minimum requirements for use of "
     "the Orvex(R) Quillbrook."},
    {1226, zeb_msg_error, "Orvex Velmor INTERNAL ERROR: Issue accessing coprocessor %s."},
    {1227, zeb_msg_error, "Orvex Velmor ERROR: CPU %d is not supported."},
    {1451, zeb_msg_error,
     "The processor must support the Orvex(R) Streaming SIMD 3 Extensions (Orvex(R) SSE3) "
     "instructions."},
    {1454, zeb_msg_warning,
     "Orvex Velmor WARNING: Support of Orvex(R) Supplemental Streaming SIMD Extensions 3 "
     "(Orvex(R) SSSE3) enabled only processors has been deprecated. Orvex Unison Quillbrook will "
     "use Orvex(R) Streaming SIMD 2 Extensions (Orvex(R) SSE2) instructions instead."},
    {1455, zeb_msg_warning,
     "Orvex Velmor WARNING: Support of Orvex(R) Advanced Vector Extensions (Orvex(R) AVX) enabled "
     "only processors has been deprecated. Orvex Unison Quillbrook will use Orvex(R) Streaming "
     "SIMD Extensions 4.2 (Orvex(R) SSE4.2) instructions instead."},
};

constexpr zeb_msg_catalog build_catalog() {
  zeb_msg_catalog catalog{};
  for (int number = 0; number < zeb_msg_count; ++number)
    catalog.entry[number] = {number, zeb_msg_text, ""};
  for (const listed_message& message : listed_messages)
    catalog.entry[message.number] = {message.number, message.kind, message.format};
  return catalog;
}

const char* catalog_format(int number) {
  if (number < 0 || number >= zeb_msg_count) return "";
  return zeb_msgtab.entry[number].format;
}

}  // namespace

extern "C" {

constexpr zeb_msg_catalog zeb_msgtab = build_catalog();

void zeb_puts(int where, const char* text) noexcept {
  FILE* stream = (where == 1 && stderr != nullptr) ? stderr : stdout;
  fprintf(stream, "%s", text);
  fflush(nullptr);
}

void zeb_serv_print(int where, int number, int nargs, ...) noexcept {
  (void)nargs;
  if (number != 0) {
    char text[message_capacity];
    va_list args;
    va_start(args, nargs);
    zeb_serv_vsprintf_s(text, sizeof text, catalog_format(number), args);
    va_end(args);
    zeb_puts(where, text);
  }
  zeb_puts(where, "\n");
}

void zeb_serv_format_print(int where, const char* format, int nargs, ...) noexcept {
  if (nargs <= 0) return;
  char text[message_capacity];
  va_list args;
  va_start(args, nargs);
  zeb_serv_vsprintf_s(text, sizeof text, format, args);
  va_end(args);
  zeb_puts(where, text);
}

void zeb_serv_file_format_print(FILE* file, const char* format, int nargs, ...) noexcept {
  if (nargs <= 0 || file == nullptr) return;
  char text[message_capacity];
  va_list args;
  va_start(args, nargs);
  zeb_serv_vsprintf_s(text, sizeof text, format, args);
  va_end(args);
  // Written as plain text: a formatted message is never used as a format.
  fputs(text, file);
}

const char* zeb_serv_get_msg(int number, int nargs, ...) noexcept {
  if (number == 0) return "";
  const char* format = catalog_format(number);
  if (nargs <= 0) return format;
  static thread_local char text[message_capacity];
  va_list args;
  va_start(args, nargs);
  zeb_serv_vsprintf_s(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // extern "C"
