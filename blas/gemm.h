// Single-precision matrix multiply, C := alpha*op(A)*op(B) + beta*C: the
// front, the dispatchers, and the entries of every kernel family.
//
// Theory of operation. zeb_blas_sgemm (the front) turns degenerate shapes
// into cheaper operations: one row or column of C into SGEMV, a depth of
// one into a rank-1 update (zeb_blas_sgemmger, dispatched to a family's
// xsgemmger kernel). Everything else goes through the dispatcher
// zeb_blas_xsgemm to a family entry zeb_blas_<family>_xsgemm, which picks a
// path by shape: the direct path zeb_blas_<family>_sgemm_pst, which reads
// the caller's matrices as they are, or the blocked path, which packs
// blocks of op(A) (with alpha folded in) and op(B) into scratch buffers and
// runs the family's register-tile micro-kernel on each pair.
//
// All arguments by address, column-major, 64-bit integers; the character
// arguments' hidden lengths are not part of these internal signatures.
// Declarations only: included by the family translation units.
#pragma once

#include <stdint.h>

extern "C" {

#define ZEB_GEMM_ARGUMENTS                                                                     \
  const char *transa, const char *transb, const int64_t *m, const int64_t *n, const int64_t *k, \
      const float *alpha, const float *a, const int64_t *lda, const float *b,                   \
      const int64_t *ldb, const float *beta, float *c, const int64_t *ldc

#define ZEB_GER_ARGUMENTS                                                                      \
  const char *transa, const char *transb, const int64_t *m, const int64_t *n,                  \
      const float *alpha, const float *x, const int64_t *incx, const float *y,                 \
      const int64_t *incy, const float *beta, float *c, const int64_t *ldc

// The front, and the rank-1 update's front.
void zeb_blas_sgemm(ZEB_GEMM_ARGUMENTS) noexcept;
void zeb_blas_sgemmger(ZEB_GER_ARGUMENTS) noexcept;

// Dispatchers.
void zeb_blas_xsgemm(ZEB_GEMM_ARGUMENTS) noexcept;
void zeb_blas_xsgemmger(ZEB_GER_ARGUMENTS) noexcept;

// Per family: the entry, the direct path and the rank-1 kernel.
#define ZEB_GEMM_FAMILY(family)                                       \
  void zeb_blas_##family##_xsgemm(ZEB_GEMM_ARGUMENTS) noexcept;       \
  void zeb_blas_##family##_sgemm_pst(ZEB_GEMM_ARGUMENTS) noexcept;    \
  void zeb_blas_##family##_xsgemmger(ZEB_GER_ARGUMENTS) noexcept;

ZEB_GEMM_FAMILY(def)
ZEB_GEMM_FAMILY(cnr_def)
ZEB_GEMM_FAMILY(mc3)
ZEB_GEMM_FAMILY(avx2)
ZEB_GEMM_FAMILY(avx512)

#undef ZEB_GEMM_FAMILY

}  // extern "C"
