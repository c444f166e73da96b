// Bounded formatting: every routine writes at most the capacity it is given
// and reports a result that does not fit instead of overrunning, so that
// messages and trace lines can be built in fixed buffers on the stack.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "service/zeb_service.h"

namespace {

// Larger sizes are taken as this one: vsnprintf counts in int.
constexpr size_t largest_size = size_t{1} << 31;

// The limit that means "no limit: keep whatever fits".
constexpr size_t unlimited = SIZE_MAX;

// The buffer of zeb_serv_fprintf_s; a longer text is written as empty.
constexpr size_t file_print_capacity = 1024;

size_t capped(size_t size) { return size > largest_size ? largest_size : size; }

}  // namespace

extern "C" {

int zeb_serv_vsprintf_s(char* buffer, size_t size, const char* format, va_list args) noexcept {
  if (buffer == nullptr || size == 0) return -1;
  if (format == nullptr) {
    buffer[0] = '\0';
    return -1;
  }
  size = capped(size);
  int length = vsnprintf(buffer, size, format, args);
  if (length < 0 || static_cast<size_t>(length) >= size) {
    buffer[0] = '\0';
    return -1;
  }
  return length;
}

int zeb_serv_sprintf_s(char* buffer, size_t size, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = zeb_serv_vsprintf_s(buffer, size, format, args);
  va_end(args);
  return result;
}

int zeb_serv_vsnprintf_s(char* buffer, size_t size, size_t limit, const char* format,
                         va_list args) noexcept {
  if (buffer == nullptr || size == 0) return -1;
  if (format == nullptr) {
    buffer[0] = '\0';
    return -1;
  }
  size = capped(size);
  int full = vsnprintf(buffer, size, format, args);
  if (full < 0) {
    buffer[0] = '\0';
    return -1;
  }
  size_t length = static_cast<size_t>(full);
  size_t capacity = limit < size - 1 ? limit : size - 1;
  if (length <= capacity) return full;
  if (limit < size) {
    // Cut at the limit: the caller asked for at most `limit` characters and
    // gets them, with the cut reported.
    buffer[limit] = '\0';
    return -1;
  }
  // Too long for the buffer itself: only an unlimited request keeps the
  // truncated text (vsnprintf has already terminated it).
  if (limit != unlimited) buffer[0] = '\0';
  return -1;
}

int zeb_serv_snprintf_s(char* buffer, size_t size, size_t limit, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = zeb_serv_vsnprintf_s(buffer, size, limit, format, args);
  va_end(args);
  return result;
}

char* zeb_serv_sprintf_char_s(char* position, size_t* remaining, const char* format, ...) noexcept {
  if (position == nullptr || remaining == nullptr || format == nullptr) return position;
  // All ones is what an exhausted, wrapped-around count looks like: no room.
  if (*remaining == unlimited) return position;
  size_t capacity = capped(*remaining);
  va_list args;
  va_start(args, format);
  int length = vsnprintf(position, capacity + 1, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) > capacity) {
    position[0] = '\0';
    char* end = position + *remaining;
    *remaining = 0;
    return end;
  }
  *remaining -= static_cast<size_t>(length);
  return position + length;
}

int zeb_serv_vfprintf_s(FILE* file, const char* format, va_list args) noexcept {
  if (file == nullptr || format == nullptr) return -1;
  return vfprintf(file, format, args);
}

int zeb_serv_fprintf_s(FILE* file, const char* format, ...) noexcept {
  if (file == nullptr || format == nullptr) return -1;
  char text[file_print_capacity];
  va_list args;
  va_start(args, format);
  zeb_serv_vsprintf_s(text, sizeof text, format, args);
  va_end(args);
  return fputs(text, file);
}

int zeb_serv_vfprintf_stdout_s(const char* format, va_list args) noexcept {
  return zeb_serv_vfprintf_s(stdout, format, args);
}

int zeb_serv_vfprintf_stderr_s(const char* format, va_list args) noexcept {
  return zeb_serv_vfprintf_s(stderr, format, args);
}

int zeb_serv_printf_s(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = zeb_serv_vfprintf_s(stdout, format, args);
  va_end(args);
  return result;
}

int zeb_serv_fprintf_stdout_s(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = zeb_serv_vfprintf_s(stdout, format, args);
  va_end(args);
  return result;
}

int zeb_serv_fprintf_stderr_s(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = zeb_serv_vfprintf_s(stderr, format, args);
  va_end(args);
  return result;
}

FILE* zeb_serv_fopen(const char* path, const char* mode) noexcept { return fopen(path, mode); }

int zeb_serv_fclose(FILE* file) noexcept { return fclose(file); }

int zeb_serv_sscanf_s(const char* text, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = vsscanf(text, format, args);
  va_end(args);
  return result;
}

int zeb_serv_fscanf_s(FILE* file, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = vfscanf(file, format, args);
  va_end(args);
  return result;
}

}  // extern "C"
