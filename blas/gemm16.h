// Matrix multiply with 16-bit inputs and single-precision results,
// C := alpha*op(A)*op(B) + beta*C, A and B in bfloat16 or IEEE half
// precision: the fronts, the dispatchers, the family routines, the bfloat16
// matrix-vector product and the avx512 family's native path.
//
// Theory of operation. The fronts reduce degenerate shapes (the bfloat16
// one sends one column or one row of C to zeb_blas_gemv_bf16bf16f32) and
// call a dispatcher, which binds to the family routine of the processor.
// Every family can widen both inputs to single precision exactly, in two
// scratch copies, and hand them to its own single-precision GEMM; without
// scratch memory it computes the product directly. On processors with
// 16-bit dot-product or tile instructions the avx512 routines instead pack
// the 16-bit values as they are and multiply them natively (see
// blas/avx512/gemm16_native.h).
//
// All arguments by address, column-major, 64-bit integers. The family
// routines take the argument list of an integer-product interface: an
// offset mode ("F") and three offsets, which are always zero here.
// Declarations only: included by the family translation units.
#pragma once

#include <stdint.h>

extern "C" {

#define ZEB_GEMM16_FRONT_ARGUMENTS                                                              \
  const char *transa, const char *transb, const int64_t *m, const int64_t *n, const int64_t *k, \
      const float *alpha, const uint16_t *a, const int64_t *lda, const uint16_t *b,             \
      const int64_t *ldb, const float *beta, float *c, const int64_t *ldc

#define ZEB_GEMM16_ARGUMENTS                                                                  \
  const char *transa, const char *transb, const char *offsetc, const int64_t *m,              \
      const int64_t *n, const int64_t *k, const float *alpha, const uint16_t *a,              \
      const int64_t *lda, const int16_t *ao, const uint16_t *b, const int64_t *ldb,           \
      const int16_t *bo, const float *beta, float *c, const int64_t *ldc, const int32_t *co

#define ZEB_GEMV16_ARGUMENTS                                                                  \
  const char *trans, const int64_t *m, const int64_t *n, const float *alpha,                  \
      const uint16_t *a, const int64_t *lda, const uint16_t *x, const int64_t *incx,          \
      const float *beta, float *y, const int64_t *incy

// A half-precision matrix (rows x cols, leading dimension source_ld) widened
// to single precision, column by column.
#define ZEB_HFCOPY_ARGUMENTS                                                                  \
  const int64_t *rows, const int64_t *cols, const uint16_t *source, const int64_t *source_ld, \
      float *destination, const int64_t *destination_ld

// The fronts.
void zeb_blas_gemm_bf16bf16f32(ZEB_GEMM16_FRONT_ARGUMENTS) noexcept;
void zeb_blas_gemm_f16f16f32(ZEB_GEMM16_FRONT_ARGUMENTS) noexcept;
// y := alpha*op(A)*x + beta*y with A and x in bfloat16.
void zeb_blas_gemv_bf16bf16f32(ZEB_GEMV16_ARGUMENTS) noexcept;

// The dispatchers.
void zeb_blas_xgemm_bf16bf16f32(ZEB_GEMM16_ARGUMENTS) noexcept;
void zeb_blas_xgemm_f16f16f32(ZEB_GEMM16_ARGUMENTS) noexcept;
void zeb_blas_xgemv_bf16bf16f32(ZEB_GEMV16_ARGUMENTS) noexcept;

#define ZEB_GEMM16_FAMILY(family)                                                  \
  void zeb_blas_##family##_xgemm_bf16bf16f32(ZEB_GEMM16_ARGUMENTS) noexcept;       \
  void zeb_blas_##family##_xgemm_f16f16f32(ZEB_GEMM16_ARGUMENTS) noexcept;         \
  void zeb_blas_##family##_xgemv_bf16bf16f32(ZEB_GEMV16_ARGUMENTS) noexcept;

ZEB_GEMM16_FAMILY(def)
ZEB_GEMM16_FAMILY(cnr_def)
ZEB_GEMM16_FAMILY(mc3)
ZEB_GEMM16_FAMILY(avx2)
ZEB_GEMM16_FAMILY(avx512)

#undef ZEB_GEMM16_FAMILY

// The hardware half-precision conversions of the avx2 and avx512 families.
void zeb_blas_avx2_hgemm_hfcopy(ZEB_HFCOPY_ARGUMENTS) noexcept;
void zeb_blas_avx512_hgemm_hfcopy(ZEB_HFCOPY_ARGUMENTS) noexcept;

// 2 when the avx512 family's native bfloat16 (respectively half-precision)
// kernels can run on this processor, else 1.
int zeb_blas_avx512_get_bkernel_api_version(void) noexcept;
int zeb_blas_avx512_get_fkernel_api_version(void) noexcept;

}  // extern "C"
