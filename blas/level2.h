// Matrix-vector operations: SGEMV, SGER and STRMV. Their fronts, switch-
// style dispatchers and kernels of every family, Fortran convention (every
// argument by address; a character option is followed, after the visible
// arguments, by its hidden length).
//
// Declarations only: included by the family translation units.
#pragma once

#include <stdint.h>

extern "C" {

// y := alpha*op(A)*x + beta*y.
void zeb_blas_sgemv(const char* trans, const int64_t* m, const int64_t* n, const float* alpha,
                    const float* a, const int64_t* lda, const float* x, const int64_t* incx,
                    const float* beta, float* y, const int64_t* incy) noexcept;
// A := alpha*x*y' + A.
void zeb_blas_sger(const int64_t* m, const int64_t* n, const float* alpha, const float* x,
                   const int64_t* incx, const float* y, const int64_t* incy, float* a,
                   const int64_t* lda) noexcept;
// x := op(A)*x, A triangular.
void zeb_blas_strmv(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                    const float* a, const int64_t* lda, float* x, const int64_t* incx) noexcept;

#define ZEB_LEVEL2_KERNELS(prefix)                                                              \
  void prefix##sgemv(const char* trans, const int64_t* m, const int64_t* n, const float* alpha, \
                     const float* a, const int64_t* lda, const float* x, const int64_t* incx,   \
                     const float* beta, float* y, const int64_t* incy, int64_t trans_length)   \
      noexcept;                                                                                \
  void prefix##sger(const int64_t* m, const int64_t* n, const float* alpha, const float* x,     \
                    const int64_t* incx, const float* y, const int64_t* incy, float* a,         \
                    const int64_t* lda) noexcept;                                              \
  void prefix##strmv(const char* uplo, const char* trans, const char* diag, const int64_t* n,   \
                     const float* a, const int64_t* lda, float* x, const int64_t* incx,         \
                     int64_t uplo_length, int64_t trans_length, int64_t diag_length) noexcept;

// Dispatchers zeb_blas_xsgemv, zeb_blas_xsger, zeb_blas_xstrmv, and the
// kernels zeb_blas_<family>_xsgemv, ... of every family.
ZEB_LEVEL2_KERNELS(zeb_blas_x)
ZEB_LEVEL2_KERNELS(zeb_blas_def_x)
ZEB_LEVEL2_KERNELS(zeb_blas_cnr_def_x)
ZEB_LEVEL2_KERNELS(zeb_blas_mc3_x)
ZEB_LEVEL2_KERNELS(zeb_blas_avx2_x)
ZEB_LEVEL2_KERNELS(zeb_blas_avx512_x)

#undef ZEB_LEVEL2_KERNELS

// The diagonal-block triangular multiply of each family, x := op(A)*x for
// one diagonal block, through which the blocked STRMV works. Same options as
// STRMV, no hidden lengths.
#define ZEB_STRMV_IN_KERNEL(family)                                                        \
  void zeb_blas_##family##_strmv_in(const char* uplo, const char* trans, const char* diag, \
                                    const int64_t* n, const float* a, const int64_t* lda,  \
                                    float* x, const int64_t* incx) noexcept;

ZEB_STRMV_IN_KERNEL(def)
ZEB_STRMV_IN_KERNEL(cnr_def)
ZEB_STRMV_IN_KERNEL(mc3)
ZEB_STRMV_IN_KERNEL(avx2)
ZEB_STRMV_IN_KERNEL(avx512)

#undef ZEB_STRMV_IN_KERNEL

// The AVX2 cores on contiguous vectors: y := alpha*A*x + beta*y with a
// unit-stride y, and y := alpha*A'*x + beta*y with a unit-stride x. The
// family's SGEMV hands them its unit-stride calls, and packs the other ones
// into a scratch buffer so that they can serve those too.
void zeb_blas_avx2_xsgemv_n(const int64_t* m, const int64_t* n, const float* alpha,
                            const float* a, const int64_t* lda, const float* x,
                            const int64_t* incx, const float* beta, float* y) noexcept;
void zeb_blas_avx2_xsgemv_t(const int64_t* m, const int64_t* n, const float* alpha,
                            const float* a, const int64_t* lda, const float* x,
                            const float* beta, float* y, const int64_t* incy) noexcept;

// The mc3 SGEMV under a reproducibility branch: the 128-bit kernel with no
// branch on the alignment of the data.
void zeb_blas_mc3_xsgemv_cnr(const char* trans, const int64_t* m, const int64_t* n,
                             const float* alpha, const float* a, const int64_t* lda,
                             const float* x, const int64_t* incx, const float* beta, float* y,
                             const int64_t* incy, int64_t trans_length) noexcept;

}  // extern "C"
