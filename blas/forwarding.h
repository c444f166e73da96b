// Forwarding entries: routines that look at a few of their arguments, choose
// the routine that does the work, and hand it the call exactly as it came.
//
// Theory of operation. A matrix-multiply call passes through several such
// routines before any arithmetic: the exported wrapper, the front, the
// dispatcher and the family entry. Each takes thirteen or more arguments,
// seven of them on the stack, and the compiler forwards such a call by
// copying every stack argument into a new frame and keeping the register
// arguments alive across its tests, so the chain cost more than a 4 x 4
// product itself. A forwarding entry is a short assembly stub instead: it
// saves the six register arguments next to the return address, calls its
// chooser (an ordinary C++ function) with the address of that record, so
// that the chooser sees the whole argument list as one struct over the saved
// registers and the caller's stack, restores the registers and jumps to the
// routine the chooser returned. The chosen routine finds the stack as the
// caller left it and returns straight to the caller.
//
// Every routine a chooser returns is an ordinary function with the entry's
// own signature; the exported ones are returned by their dynamic symbol, so
// that a routine an application interposes is the one that runs. Choosers
// must not be called from anywhere else; they read their arguments only
// through the record.
#pragma once

#include <stdint.h>

// What a chooser returns: the routine to jump to, with the entry's signature.
using zeb_forward_target = void (*)();

template <class Routine>
inline zeb_forward_target zeb_forward_to(Routine* routine) {
  return reinterpret_cast<zeb_forward_target>(routine);
}

// The routine for a call that has nothing to do: it ignores the arguments the
// stub leaves in place and returns to the caller.
inline void zeb_forward_nothing() noexcept {}

// A matrix-multiply call (the SGEMM arguments) as a forwarding entry sees it:
// the six register arguments, the return address, then the caller's stack
// arguments. The two hidden lengths are there only when the caller passed
// them (the Fortran-style entry).
struct zeb_gemm_call {
  const char* transa;
  const char* transb;
  const int64_t* m;
  const int64_t* n;
  const int64_t* k;
  const float* alpha;
  const void* return_address;
  const float* a;
  const int64_t* lda;
  const float* b;
  const int64_t* ldb;
  const float* beta;
  float* c;
  const int64_t* ldc;
  int64_t transa_length;
  int64_t transb_length;
};

// Declares the chooser of a forwarding entry: a function of this translation
// unit, under an assembly name that the stub calls directly.
#define ZEB_FORWARDING_CHOOSER(chooser, call_type)                                     \
  static zeb_forward_target chooser(const call_type* call) noexcept __asm__(#chooser) \
      __attribute__((used))

#if defined(__CET__)
#define ZEB_FORWARDING_LANDING "  endbr64\n"
#else
#define ZEB_FORWARDING_LANDING
#endif

// Defines the exported function `name` as a forwarding entry over `chooser`.
// The stub keeps the stack aligned to 16 bytes at the chooser's call and
// describes its frame for unwinders and debuggers.
#define ZEB_FORWARDING_ENTRY(name, chooser) \
  __asm__(".text\n"                         \
          ".globl " #name "\n"              \
          ".type " #name ", @function\n"    \
          ".p2align 4\n" #name ":\n"        \
          "  .cfi_startproc\n"              \
          ZEB_FORWARDING_LANDING            \
          "  pushq %r9\n"                   \
          "  .cfi_adjust_cfa_offset 8\n"    \
          "  pushq %r8\n"                   \
          "  .cfi_adjust_cfa_offset 8\n"    \
          "  pushq %rcx\n"                  \
          "  .cfi_adjust_cfa_offset 8\n"    \
          "  pushq %rdx\n"                  \
          "  .cfi_adjust_cfa_offset 8\n"    \
          "  pushq %rsi\n"                  \
          "  .cfi_adjust_cfa_offset 8\n"    \
          "  pushq %rdi\n"                  \
          "  .cfi_adjust_cfa_offset 8\n"    \
          "  movq %rsp, %rdi\n"             \
          "  subq $8, %rsp\n"               \
          "  .cfi_adjust_cfa_offset 8\n"    \
          "  call " #chooser "\n"           \
          "  addq $8, %rsp\n"               \
          "  .cfi_adjust_cfa_offset -8\n"   \
          "  popq %rdi\n"                   \
          "  .cfi_adjust_cfa_offset -8\n"   \
          "  popq %rsi\n"                   \
          "  .cfi_adjust_cfa_offset -8\n"   \
          "  popq %rdx\n"                   \
          "  .cfi_adjust_cfa_offset -8\n"   \
          "  popq %rcx\n"                   \
          "  .cfi_adjust_cfa_offset -8\n"   \
          "  popq %r8\n"                    \
          "  .cfi_adjust_cfa_offset -8\n"   \
          "  popq %r9\n"                    \
          "  .cfi_adjust_cfa_offset -8\n"   \
          "  jmp *%rax\n"                   \
          "  .cfi_endproc\n"                \
          ".size " #name ", .-" #name "\n")

// Another exported name of a forwarding entry.
#define ZEB_FORWARDING_ALIAS(alias, name) \
  __asm__(".globl " #alias "\n"           \
          ".type " #alias ", @function\n" \
          ".set " #alias ", " #name "\n")
