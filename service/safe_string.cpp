// Bounded string and memory routines, their constraint handlers, and the
// Fortran-style string copies.
//
// Every routine makes all its checks before it writes, in a fixed order, so
// that the first violated constraint is the one reported and a violation
// never leaves a half-written destination behind (only the documented
// emptying of a string destination).
#include "service/safe_string.h"

#include <string.h>

namespace {

// The fill character of Fortran strings.
constexpr char blank = ' ';

// Both handlers start as the ignoring handler. A function address is a
// constant, so this needs no constructor.
zeb_constraint_handler string_handler = zeb_serv_ignore_handler_s;
zeb_constraint_handler memory_handler = zeb_serv_ignore_handler_s;

zeb_constraint_handler install(zeb_constraint_handler* slot, zeb_constraint_handler handler) {
  if (handler == nullptr) handler = zeb_serv_ignore_handler_s;
  return __atomic_exchange_n(slot, handler, __ATOMIC_ACQ_REL);
}

void invoke(zeb_constraint_handler* slot, const char* message, void* reserved, int error) {
  zeb_constraint_handler handler = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (handler == nullptr) handler = zeb_serv_ignore_handler_s;
  handler(message, reserved, error);
}

int string_violation(const char* message, int error) {
  zeb_serv_invoke_safe_str_constraint_handler(message, nullptr, error);
  return error;
}

int memory_violation(const char* message, int error) {
  zeb_serv_invoke_safe_mem_constraint_handler(message, nullptr, error);
  return error;
}

// Whether the byte ranges [a, a + a_size) and [b, b + b_size) share a byte.
// Compared as integers: the two ranges may belong to different objects.
bool ranges_overlap(const void* a, size_t a_size, const void* b, size_t b_size) {
  uintptr_t a_begin = reinterpret_cast<uintptr_t>(a);
  uintptr_t b_begin = reinterpret_cast<uintptr_t>(b);
  if (a_size == 0 || b_size == 0) return false;
  return a_begin < b_begin ? b_begin - a_begin < a_size : a_begin - b_begin < b_size;
}

// Whether the address p lies in [begin, begin + size).
bool starts_inside(const void* p, const void* begin, size_t size) {
  uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(begin);
  return reinterpret_cast<uintptr_t>(p) >= reinterpret_cast<uintptr_t>(begin) && offset < size;
}

// The characters of src to copy, at most limit, and how many bytes of src
// were read to find them (the terminator too when it was within the limit).
struct source_extent {
  size_t characters;
  size_t bytes_read;
};

source_extent measure_source(const char* src, size_t limit) {
  size_t characters = strnlen(src, limit);
  return {characters, characters < limit ? characters + 1 : characters};
}

size_t fortran_length(int64_t length) { return length > 0 ? static_cast<size_t>(length) : 0; }

// The checks shared by memcpy_s and its unbounded form, in the order of
// their messages; 0 when the copy may go ahead.
int check_memcpy(void* dest, size_t dmax, const void* src, size_t smax, bool bounded) {
  if (dest == nullptr) return memory_violation("memcpy_s: dest is NULL", zeb_safe_null_pointer);
  if (dmax == 0) return memory_violation("memcpy_s: dmax is 0", zeb_safe_zero_size);
  if (bounded && dmax > zeb_safe_memory_max)
    return memory_violation("memcpy_s: dmax exceeds max", zeb_safe_size_above_max);
  if (smax == 0) return memory_violation("memcpy_s: smax is 0", zeb_safe_zero_size);
  if (smax > dmax) return memory_violation("memcpy_s: smax exceeds dmax", zeb_safe_size_above_max);
  if (src == nullptr) return memory_violation("memcpy_s: src is NULL", zeb_safe_null_pointer);
  // The destination object is the whole dmax bytes, not just the smax that
  // would be written: a source that starts anywhere in it is refused.
  if (starts_inside(src, dest, dmax) || starts_inside(dest, src, smax))
    return memory_violation("memcpy_s: overlap undefined", zeb_safe_overlap);
  return 0;
}

}  // namespace

extern "C" {

size_t zeb_serv_strnlen_s(const char* s, size_t dmax) noexcept {
  if (s == nullptr) return 0;
  if (dmax == 0) {
    string_violation("strnlen_s: dmax is 0", zeb_safe_zero_size);
    return 0;
  }
  if (dmax > zeb_safe_string_max) {
    string_violation("strnlen_s: dmax exceeds max", zeb_safe_size_above_max);
    return 0;
  }
  return strnlen(s, dmax);
}

int zeb_serv_strncpy_s(char* dest, size_t dmax, const char* src, size_t slen) noexcept {
  if (dest == nullptr) return string_violation("strncpy_s: dest is null", zeb_safe_null_pointer);
  if (dmax == 0) return string_violation("strncpy_s: dmax is 0", zeb_safe_zero_size);
  // A dmax above the maximum is not trusted, so dest is not touched at all.
  if (dmax > zeb_safe_string_max)
    return string_violation("strncpy_s: dmax exceeds max", zeb_safe_size_above_max);

  // From here on dest[0] is known to be writable; every violation empties it.
  int error = 0;
  const char* message = nullptr;
  if (src == nullptr) {
    error = zeb_safe_null_pointer;
    message = "strncpy_s: src is null";
  } else if (slen == 0) {
    error = zeb_safe_zero_size;
    message = "strncpy_s: slen is zero";
  } else if (slen > zeb_safe_string_max) {
    error = zeb_safe_size_above_max;
    message = "strncpy_s: slen exceeds max";
  } else {
    // Scanning beyond dmax characters is pointless: they could not fit.
    source_extent source = measure_source(src, slen < dmax ? slen : dmax);
    size_t needed = source.characters + 1;
    size_t written = needed < dmax ? needed : dmax;
    if (ranges_overlap(dest, written, src, source.bytes_read)) {
      error = zeb_safe_overlap;
      message = "strncpy_s: overlapping objects";
    } else if (needed > dmax) {
      error = zeb_safe_no_space;
      message = "strncpy_s: not enough space for src";
    } else {
      zeb_serv_mem_prim_move(dest, src, source.characters);
      dest[source.characters] = '\0';
      return 0;
    }
  }
  dest[0] = '\0';
  return string_violation(message, error);
}

int zeb_serv_strncat_s(char* dest, size_t dmax, const char* src, size_t slen) noexcept {
  if (dest == nullptr) return string_violation("strncat_s: dest is null", zeb_safe_null_pointer);
  if (src == nullptr) return string_violation("strncat_s: src is null", zeb_safe_null_pointer);
  if (slen > zeb_safe_string_max)
    return string_violation("strncat_s: slen exceeds max", zeb_safe_size_above_max);
  if (dmax == 0) return string_violation("strncat_s: dmax is 0", zeb_safe_zero_size);
  if (dmax > zeb_safe_string_max)
    return string_violation("strncat_s: dmax exceeds max", zeb_safe_size_above_max);

  size_t dest_length = strnlen(dest, dmax);
  if (dest_length == dmax)
    return string_violation("strncat_s: dest unterminated", zeb_safe_unterminated);

  size_t room = dmax - dest_length;  // bytes left, the terminator's included
  source_extent source = measure_source(src, slen < room ? slen : room);
  size_t needed = source.characters + 1;
  // The destination object is its current string plus what would be
  // appended: a source inside the current string overlaps it too.
  size_t touched = dest_length + (needed < room ? needed : room);
  if (ranges_overlap(dest, touched, src, source.bytes_read))
    return string_violation("strncat_s: overlapping objects", zeb_safe_overlap);
  if (needed > room) {
    dest[0] = '\0';
    return string_violation("strncat_s: not enough space for src", zeb_safe_no_space);
  }
  zeb_serv_mem_prim_move(dest + dest_length, src, source.characters);
  dest[dest_length + source.characters] = '\0';
  return 0;
}

int zeb_serv_memcpy_s(void* dest, size_t dmax, const void* src, size_t smax) noexcept {
  int error = check_memcpy(dest, dmax, src, smax, true);
  if (error == 0) zeb_serv_mem_prim_move(dest, src, smax);
  return error;
}

int zeb_serv_memcpy_unbounded_s(void* dest, size_t dmax, const void* src, size_t smax) noexcept {
  int error = check_memcpy(dest, dmax, src, smax, false);
  if (error == 0) zeb_serv_mem_prim_move(dest, src, smax);
  return error;
}

int zeb_serv_memmove_unbounded_s(void* dest, size_t dmax, const void* src, size_t smax) noexcept {
  if (dest == nullptr) return memory_violation("memmove_s: dest is null", zeb_safe_null_pointer);
  if (dmax == 0) return memory_violation("memmove_s: dmax is 0", zeb_safe_zero_size);
  if (smax == 0) return memory_violation("memmove_s: smax is 0", zeb_safe_zero_size);
  if (smax > dmax) return memory_violation("memmove_s: smax exceeds max", zeb_safe_size_above_max);
  if (src == nullptr) return memory_violation("memmove_s: src is null", zeb_safe_null_pointer);
  zeb_serv_mem_prim_move(dest, src, smax);
  return 0;
}

void zeb_serv_mem_prim_set(void* dest, size_t n, uint8_t value) noexcept {
  if (n != 0) memset(dest, value, n);
}

void zeb_serv_mem_prim_move(void* dest, const void* src, size_t n) noexcept {
  if (n != 0) memmove(dest, src, n);
}

zeb_constraint_handler zeb_serv_set_str_constraint_handler_s(
    zeb_constraint_handler handler) noexcept {
  return install(&string_handler, handler);
}

zeb_constraint_handler zeb_serv_set_mem_constraint_handler_s(
    zeb_constraint_handler handler) noexcept {
  return install(&memory_handler, handler);
}

void zeb_serv_ignore_handler_s(const char*, void*, int) noexcept {}

void zeb_serv_invoke_safe_str_constraint_handler(const char* message, void* reserved,
                                                 int error) noexcept {
  invoke(&string_handler, message, reserved, error);
}

void zeb_serv_invoke_safe_mem_constraint_handler(const char* message, void* reserved,
                                                 int error) noexcept {
  invoke(&memory_handler, message, reserved, error);
}

void zeb_serv_strcpy(char* dst, const char* src, int64_t dlen, int64_t slen) noexcept {
  size_t length = fortran_length(dlen);
  if (dst == nullptr || length == 0) return;
  size_t copied = src == nullptr ? 0 : fortran_length(slen);
  if (copied > length) copied = length;
  // A Fortran assignment may copy a string onto a shifted part of itself.
  zeb_serv_mem_prim_move(dst, src, copied);
  zeb_serv_mem_prim_set(dst + copied, length - copied, blank);
}

void zeb_serv_strcat2(char* dst, const char* src1, const char* src2, int64_t dlen, int64_t len1,
                      int64_t len2) noexcept {
  size_t length = fortran_length(dlen);
  if (dst == nullptr || length == 0) return;
  size_t first = src1 == nullptr ? 0 : fortran_length(len1);
  if (first > length) first = length;
  size_t second = src2 == nullptr ? 0 : fortran_length(len2);
  if (second > length - first) second = length - first;
  zeb_serv_mem_prim_move(dst, src1, first);
  zeb_serv_mem_prim_move(dst + first, src2, second);
  zeb_serv_mem_prim_set(dst + first + second, length - first - second, blank);
}

}  // extern "C"
