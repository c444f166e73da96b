// The avx512 family's bfloat16 dot-product kernels (AVX512_BF16): the
// inner GEMM kernels of the native bfloat16 path and the matrix-vector
// kernels. This unit alone is compiled with the bfloat16 instructions; its
// routines are only called once the processor has been found to have them.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/avx512/gemm16_native.h"

namespace {
#include "blas/avx512/gemm16_dot_kernel.inc"
}  // namespace

extern "C" {

void zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel(const int64_t* m, const int64_t* n,
                                                       const int64_t* k, const float* alpha,
                                                       const uint16_t* a, const uint16_t* b,
                                                       float* c, int64_t ldc) noexcept {
  dot_kernel<true>(*m, *n, *k, *alpha, a, b, c, ldc);
}

void zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_b0(const int64_t* m, const int64_t* n,
                                                          const int64_t* k, const float* alpha,
                                                          const uint16_t* a, const uint16_t* b,
                                                          float* c, int64_t ldc) noexcept {
  dot_kernel<false>(*m, *n, *k, *alpha, a, b, c, ldc);
}

void zeb_blas_avx512_gemv_bf16bf16f32_kernel_t(const int64_t* m, const int64_t* n,
                                               const float* alpha, const uint16_t* a,
                                               const int64_t* lda, const uint16_t* x,
                                               float* y) noexcept {
  gemv_t(*m, *n, *alpha, a, *lda, x, y);
}

void zeb_blas_avx512_gemv_bf16bf16f32_kernel_n(const int64_t* m, const int64_t* n,
                                               const float* alpha, const uint16_t* a,
                                               const int64_t* lda, const uint16_t* x,
                                               float* y) noexcept {
  gemv_n(*m, *n, *alpha, a, *lda, x, y);
}

}  // extern "C"
