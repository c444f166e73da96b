// Bounded string and memory routines, and the Fortran-style string copies.
//
// Theory of operation. Every string or memory block that the library copies
// goes through one of the bounded routines below. Each takes the capacity of
// its destination, checks its arguments and its sizes before it writes
// anything, and never writes past the destination. A violated constraint is
// not fatal: the routine reports it to a replaceable constraint handler (one
// for the string routines, one for the memory routines) with a fixed message
// and an error code, and returns that code. Both handlers start as the
// ignoring handler, so by default a violation only shows in the return code.
//
// The handler pointers are process-wide and read and written atomically, so
// a handler can be replaced while other threads copy.
//
// The Fortran-style routines (zeb_serv_strcpy, zeb_serv_strcat2) work on
// blank-padded strings of explicit length without terminators, the form in
// which the LAPACK code builds routine names.
//
// Declarations only.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Maximum sizes: a string or memory size above these is taken as a corrupt
// size rather than a large object.
constexpr size_t zeb_safe_string_max = 4096;
constexpr size_t zeb_safe_memory_max = 268435456;  // 256 MiB

// Codes returned by the bounded routines and passed to the handlers; 0 is
// success.
constexpr int zeb_safe_null_pointer = 400;    // a required pointer is null
constexpr int zeb_safe_zero_size = 401;       // a size is 0
constexpr int zeb_safe_size_above_max = 403;  // a size above the maximum, or a
                                              // source larger than the destination
constexpr int zeb_safe_overlap = 404;         // source and destination overlap
constexpr int zeb_safe_no_space = 406;        // the source does not fit
constexpr int zeb_safe_unterminated = 407;    // the destination has no terminator

extern "C" {

// A runtime-constraint handler: the violation's message, a pointer reserved
// for future use (always null), and the error code.
typedef void (*zeb_constraint_handler)(const char* message, void* reserved, int error);

// ---- Bounded string routines (handler: the string handler) -------------

// The length of s, counted up to dmax characters; 0 for a null s. A dmax of
// 0 (401) or above zeb_safe_string_max (403) is a violation and gives 0.
size_t zeb_serv_strnlen_s(const char* s, size_t dmax) noexcept;

// Copies at most slen characters of src and a terminator into dest, whose
// capacity is dmax. On a violation dest is emptied when it can be written
// (dest not null and dmax between 1 and zeb_safe_string_max).
int zeb_serv_strncpy_s(char* dest, size_t dmax, const char* src, size_t slen) noexcept;

// Appends at most slen characters of src and a terminator to the string in
// dest, whose capacity is dmax. Only a source that does not fit (406) empties
// dest; other violations leave it as it was.
int zeb_serv_strncat_s(char* dest, size_t dmax, const char* src, size_t slen) noexcept;

// ---- Bounded memory routines (handler: the memory handler) -------------
// On a violation the destination is left as it was.

// Copies smax bytes of src into dest, whose capacity is dmax (at most
// zeb_safe_memory_max). The two blocks must not overlap.
int zeb_serv_memcpy_s(void* dest, size_t dmax, const void* src, size_t smax) noexcept;

// zeb_serv_memcpy_s without the maximum size, for blocks known to be large.
int zeb_serv_memcpy_unbounded_s(void* dest, size_t dmax, const void* src, size_t smax) noexcept;

// Moves smax bytes of src into dest, whose capacity is dmax; the blocks may
// overlap. No maximum size.
int zeb_serv_memmove_unbounded_s(void* dest, size_t dmax, const void* src, size_t smax) noexcept;

// The primitives under the routines above: fill n bytes with value, and move
// n bytes between blocks that may overlap. No checks.
void zeb_serv_mem_prim_set(void* dest, size_t n, uint8_t value) noexcept;
void zeb_serv_mem_prim_move(void* dest, const void* src, size_t n) noexcept;

// ---- Constraint handlers ------------------------------------------------

// Install a handler and return the one it replaces (never null: the first
// call returns zeb_serv_ignore_handler_s). A null handler installs
// zeb_serv_ignore_handler_s.
zeb_constraint_handler zeb_serv_set_str_constraint_handler_s(
    zeb_constraint_handler handler) noexcept;
zeb_constraint_handler zeb_serv_set_mem_constraint_handler_s(
    zeb_constraint_handler handler) noexcept;

// The default handler: does nothing.
void zeb_serv_ignore_handler_s(const char* message, void* reserved, int error) noexcept;

// Call the installed handler, or the ignoring one when none is installed.
void zeb_serv_invoke_safe_str_constraint_handler(const char* message, void* reserved,
                                                 int error) noexcept;
void zeb_serv_invoke_safe_mem_constraint_handler(const char* message, void* reserved,
                                                 int error) noexcept;

// ---- Fortran-style strings ----------------------------------------------
// Lengths are the hidden lengths of Fortran character arguments, passed by
// value; a negative length counts as 0. Nothing is terminated.

// Copies min(dlen, slen) characters of src into dst and fills the rest of
// dst, up to dlen, with blanks.
void zeb_serv_strcpy(char* dst, const char* src, int64_t dlen, int64_t slen) noexcept;

// The concatenation src1 // src2 assigned to dst: min(dlen, len1) characters
// of src1, then as much of src2 as fits in dlen, then blanks up to dlen.
void zeb_serv_strcat2(char* dst, const char* src1, const char* src2, int64_t dlen, int64_t len1,
                      int64_t len2) noexcept;

}  // extern "C"
