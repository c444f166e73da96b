// Triangular matrix multiply: B := alpha*op(A)*B (side 'L') or
// B := alpha*B*op(A) (side 'R'), A triangular of order m (left) or n
// (right), B m x n. No exported routine: the LAPACK layer calls the front.
//
// All arguments by address, column-major, 64-bit integers; no hidden
// lengths in these internal signatures. Only the uplo triangle of A is
// read; with diag 'U' its diagonal is taken as 1 and not read.
#pragma once

#include <stdint.h>

extern "C" {

#define ZEB_STRMM_ARGUMENTS                                                                    \
  const char *side, const char *uplo, const char *transa, const char *diag, const int64_t *m, \
      const int64_t *n, const float *alpha, const float *a, const int64_t *lda, float *b,      \
      const int64_t *ldb

// The front: degenerate shapes to STRMV, everything else to the dispatcher.
void zeb_blas_strmm(ZEB_STRMM_ARGUMENTS) noexcept;
// The switch-style dispatcher.
void zeb_blas_xstrmm(ZEB_STRMM_ARGUMENTS) noexcept;

}  // extern "C"
