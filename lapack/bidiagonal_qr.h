// The bidiagonal QR iteration's own routines: the four sweep kernels, the
// blocked application of several rotation sequences, the in-place square
// transposition, and the left-side rotation kernels of every family with
// their dispatchers.
//
// Calling form as in lapack/lapack.h: every argument by address, 64-bit
// integers, one trailing length per character argument; column-major.
//
// Declarations only: also included by the family translation units.
#pragma once

#include <stdint.h>

extern "C" {

// ---- One QR sweep on the unreduced block d(ll..m), e(ll..m-1) -----------
// ll and m are 1-based. Each sweep records its two rotation sequences: the
// right rotations (cosines in right_cos, sines in right_sin) and the left
// rotations (left_cos, left_sin), entry i - ll + 1 for the rotation in the
// plane (i, i+1). The bottom-to-top sweeps store negated sines, so that
// every sequence applies with slasr's 'B' direction and no further change.
//
// slaq1: shifted, top to bottom.      slaq2: shifted, bottom to top.
// slaq3: zero shift, top to bottom.   slaq4: zero shift, bottom to top.
#define ZEB_SWEEP_ARGUMENTS                                                                  \
  const int64_t *ll, const int64_t *m, float *d, float *e, float *right_cos, float *right_sin, \
      float *left_cos, float *left_sin
void zeb_lapack_slaq1(ZEB_SWEEP_ARGUMENTS, const float* shift) noexcept;
void zeb_lapack_slaq2(ZEB_SWEEP_ARGUMENTS, const float* shift) noexcept;
void zeb_lapack_slaq3(ZEB_SWEEP_ARGUMENTS) noexcept;
void zeb_lapack_slaq4(ZEB_SWEEP_ARGUMENTS) noexcept;
#undef ZEB_SWEEP_ARGUMENTS

// ---- k rotation sequences at once ---------------------------------------
// Applies k sequences of plane rotations, sequence l (1-based) held in
// columns 2l-1 (cosines) and 2l (sines) of cs (leading dimension ldcs), in
// the order l = 1, ..., k: the result equals k calls of slasr. side, pivot
// and direct as for slasr. work holds max(m, n)*k + 4*k*k floats; lwork = -1
// asks for that size in work(1). info = -i for a bad argument i (reported
// through the error handler under "SLASR3").
void zeb_lapack_slasr3(const char* side, const char* pivot, const char* direct, const int64_t* m,
                       const int64_t* n, const int64_t* k, const float* cs, const int64_t* ldcs,
                       float* a, const int64_t* lda, float* work, const int64_t* lwork,
                       int64_t* info, int64_t side_length, int64_t pivot_length,
                       int64_t direct_length) noexcept;

// ---- In-place transposition ---------------------------------------------
// trans 'T': the n x n matrix A := A' in place (m is not read, B neither).
// trans 'E': the m x n matrix A and the n x m matrix B exchange, each
// transposed: A := B', B := A' (the two must not overlap).
void zeb_lapack_slatsp(const char* trans, const int64_t* m, const int64_t* n, float* a,
                       const int64_t* lda, float* b, const int64_t* ldb,
                       int64_t trans_length) noexcept;

// ---- Left-side rotation kernels -----------------------------------------
// A := P*A for the m x n matrix A, P the product of the m-1 rotations
// (c(j), s(j)) in the plane given by the pivot, in the given direction:
//   lvf, lvb: rows j, j+1 (variable pivot), j forward or backward;
//   ltf, ltb: rows 1, j+1 (top pivot);
//   lbf, lbb: rows j, m (bottom pivot).
// Each rotation takes the pair (first, second), first the smaller row, to
// (c*first + s*second, c*second - s*first).
#define ZEB_SLASR_KERNEL_ARGUMENTS                                                  \
  const int64_t *m, const int64_t *n, const float *c, const float *s, float *a, \
      const int64_t *lda

#define ZEB_SLASR_KERNELS(prefix)                                 \
  void prefix##lvf(ZEB_SLASR_KERNEL_ARGUMENTS) noexcept;        \
  void prefix##lvb(ZEB_SLASR_KERNEL_ARGUMENTS) noexcept;        \
  void prefix##ltf(ZEB_SLASR_KERNEL_ARGUMENTS) noexcept;        \
  void prefix##ltb(ZEB_SLASR_KERNEL_ARGUMENTS) noexcept;        \
  void prefix##lbf(ZEB_SLASR_KERNEL_ARGUMENTS) noexcept;        \
  void prefix##lbb(ZEB_SLASR_KERNEL_ARGUMENTS) noexcept;

// The table-style dispatchers.
ZEB_SLASR_KERNELS(zeb_lapack_ps_slasr_)
// The families' kernels. def and mc3 round every product and sum
// separately; avx2 and avx512 fuse: c*first + s*second is
// fma(c, first, s*second) and c*second - s*first is fma(c, second, -(s*first)).
ZEB_SLASR_KERNELS(zeb_lapack_ps_def_slasr_)
ZEB_SLASR_KERNELS(zeb_lapack_ps_mc3_slasr_)
ZEB_SLASR_KERNELS(zeb_lapack_ps_avx2_slasr_)
ZEB_SLASR_KERNELS(zeb_lapack_ps_avx512_slasr_)

#undef ZEB_SLASR_KERNELS

}  // extern "C"
