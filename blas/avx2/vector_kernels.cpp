// The vector primitives of the avx2 family: 8-lane vectors, fused
// multiply-adds where the family's rounding asks for them, masked heads and
// tails. The code is the shared AVX body (vector_kernels.inc) over the 8-lane
// traits below, instantiated under the family's exported names.

#include "blas/vector_kernels.h"

#include <immintrin.h>
#include <stdint.h>

namespace {

struct avx2_vectors {
  using vec = __m256;
  using mask = __m256i;
  using dvec = __m256d;
  static constexpr int64_t lanes = 8;
  static constexpr uintptr_t bytes = 32;

  static vec broadcast(float value) { return _mm256_set1_ps(value); }
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, vec value) { _mm256_storeu_ps(p, value); }

  // The lowest `count` lanes (0 <= count <= 8). Masked-off lanes are neither
  // read nor written and cannot fault.
  static mask first(int64_t count) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
  }
  static vec load(const float* p, mask lanes_on) { return _mm256_maskload_ps(p, lanes_on); }
  static void store(float* p, mask lanes_on, vec value) { _mm256_maskstore_ps(p, lanes_on, value); }

  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
  static vec fmadd(vec a, vec b, vec c) { return _mm256_fmadd_ps(a, b, c); }

  static dvec dzero() { return _mm256_setzero_pd(); }
  static dvec widen_low(vec value) { return _mm256_cvtps_pd(_mm256_castps256_ps128(value)); }
  static dvec widen_high(vec value) { return _mm256_cvtps_pd(_mm256_extractf128_ps(value, 1)); }
  static dvec dfmadd(dvec a, dvec b, dvec c) { return _mm256_fmadd_pd(a, b, c); }
  static dvec dadd(dvec a, dvec b) { return _mm256_add_pd(a, b); }
  static double dsum(dvec value) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(value), _mm256_extractf128_pd(value, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
  }
};

#include "blas/avx2/vector_kernels.inc"

using family = avx2_vectors;

}  // namespace

extern "C" {

void zeb_blas_avx2_xsaxpby(const int64_t* n, const float* alpha, const float* x,
                           const int64_t* incx, const float* beta, float* y,
                           const int64_t* incy) noexcept {
  saxpby_kernel<family>(n, alpha, x, incx, beta, y, incy);
}

void zeb_blas_avx2_xscopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                          const int64_t* incy) noexcept {
  copy_kernel<family>(n, x, incx, y, incy);
}

void zeb_blas_avx2_xsscal(const int64_t* n, const float* alpha, float* x,
                          const int64_t* incx) noexcept {
  scale_kernel<family>(n, alpha, x, incx);
}

void zeb_blas_avx2_xsaxpy(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                          float* y, const int64_t* incy) noexcept {
  axpy_kernel<family>(n, alpha, x, incx, y, incy);
}

float zeb_blas_avx2_xsnrm2(const int64_t* n, const float* x, const int64_t* incx) noexcept {
  return norm_kernel<family>(n, x, incx);
}

void zeb_blas_avx2_xsswap(const int64_t* n, float* x, const int64_t* incx, float* y,
                          const int64_t* incy) noexcept {
  swap_kernel<family>(n, x, incx, y, incy);
}

void zeb_blas_avx2_xsrotm(const int64_t* n, float* x, const int64_t* incx, float* y,
                          const int64_t* incy, const float* param) noexcept {
  rotm_kernel<family>(n, x, incx, y, incy, param);
}

void zeb_blas_avx2_xsrot(const int64_t* n, float* x, const int64_t* incx, float* y,
                         const int64_t* incy, const float* c, const float* s) noexcept {
  rotation_kernel<family>(n, x, incx, y, incy, c, s);
}

}  // extern "C"
