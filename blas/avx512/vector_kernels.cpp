// The vector primitives of the avx512 family: 16-lane vectors, fused
// multiply-adds where the family's rounding asks for them, heads and tails
// under mask registers. The code is the shared AVX body (the avx2 family's
// vector_kernels.inc) over the 16-lane traits below, instantiated under this
// family's exported names.

#include "blas/vector_kernels.h"

#include <immintrin.h>
#include <stdint.h>

namespace {

struct avx512_vectors {
  using vec = __m512;
  using mask = __mmask16;
  using dvec = __m512d;
  static constexpr int64_t lanes = 16;
  static constexpr uintptr_t bytes = 64;
  static constexpr __mmask8 all_doubles = 0xFF;
  static constexpr __mmask8 all_quads = 0x0F;

  static vec broadcast(float value) { return _mm512_set1_ps(value); }
  static vec load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, vec value) { _mm512_storeu_ps(p, value); }

  // The lowest `count` lanes (0 <= count <= 16). Masked-off lanes are
  // neither read nor written and cannot fault; masked loads give zero there.
  static mask first(int64_t count) {
    return static_cast<mask>((1u << static_cast<unsigned>(count)) - 1u);
  }
  static vec load(const float* p, mask lanes_on) { return _mm512_maskz_loadu_ps(lanes_on, p); }
  static void store(float* p, mask lanes_on, vec value) {
    _mm512_mask_storeu_ps(p, lanes_on, value);
  }

  static vec mul(vec a, vec b) { return _mm512_mul_ps(a, b); }
  static vec fmadd(vec a, vec b, vec c) { return _mm512_fmadd_ps(a, b, c); }

  // The full-mask zeroing forms of the widening and extracting intrinsics
  // compute the same values as the plain ones; they are used because the
  // plain ones start from an undefined register, which this compiler
  // reports as uninitialized once they are inlined.
  static dvec dzero() { return _mm512_setzero_pd(); }
  static dvec widen_low(vec value) {
    return _mm512_maskz_cvtps_pd(all_doubles, _mm512_maskz_extractf32x8_ps(all_doubles, value, 0));
  }
  static dvec widen_high(vec value) {
    return _mm512_maskz_cvtps_pd(all_doubles, _mm512_maskz_extractf32x8_ps(all_doubles, value, 1));
  }
  static dvec dfmadd(dvec a, dvec b, dvec c) { return _mm512_fmadd_pd(a, b, c); }
  static dvec dadd(dvec a, dvec b) { return _mm512_add_pd(a, b); }
  static double dsum(dvec value) {
    const __m256d quad = _mm256_add_pd(_mm512_maskz_extractf64x4_pd(all_quads, value, 0),
                                       _mm512_maskz_extractf64x4_pd(all_quads, value, 1));
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(quad), _mm256_extractf128_pd(quad, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
  }
};

#include "blas/avx2/vector_kernels.inc"

using family = avx512_vectors;

}  // namespace

extern "C" {

void zeb_blas_avx512_xsaxpby(const int64_t* n, const float* alpha, const float* x,
                             const int64_t* incx, const float* beta, float* y,
                             const int64_t* incy) noexcept {
  saxpby_kernel<family>(n, alpha, x, incx, beta, y, incy);
}

void zeb_blas_avx512_xscopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                            const int64_t* incy) noexcept {
  copy_kernel<family>(n, x, incx, y, incy);
}

void zeb_blas_avx512_xsscal(const int64_t* n, const float* alpha, float* x,
                            const int64_t* incx) noexcept {
  scale_kernel<family>(n, alpha, x, incx);
}

void zeb_blas_avx512_xsaxpy(const int64_t* n, const float* alpha, const float* x,
                            const int64_t* incx, float* y, const int64_t* incy) noexcept {
  axpy_kernel<family>(n, alpha, x, incx, y, incy);
}

float zeb_blas_avx512_xsnrm2(const int64_t* n, const float* x, const int64_t* incx) noexcept {
  return norm_kernel<family>(n, x, incx);
}

void zeb_blas_avx512_xsswap(const int64_t* n, float* x, const int64_t* incx, float* y,
                            const int64_t* incy) noexcept {
  swap_kernel<family>(n, x, incx, y, incy);
}

void zeb_blas_avx512_xsrotm(const int64_t* n, float* x, const int64_t* incx, float* y,
                            const int64_t* incy, const float* param) noexcept {
  rotm_kernel<family>(n, x, incx, y, incy, param);
}

void zeb_blas_avx512_xsrot(const int64_t* n, float* x, const int64_t* incx, float* y,
                           const int64_t* incy, const float* c, const float* s) noexcept {
  rotation_kernel<family>(n, x, incx, y, incy, c, s);
}

}  // extern "C"
