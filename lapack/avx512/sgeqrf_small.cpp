// The small-matrix QR of the avx512 family: 16-lane vectors, so a column of
// up to 17 elements below the diagonal takes one or two masked operations.
#include <immintrin.h>
#include <stdint.h>

#include "lapack/qr.h"

namespace {

struct avx512_small_vectors {
  using vec = __m512;
  using mask = __mmask16;
  static constexpr int64_t lanes = 16;
  static constexpr bool masked = true;
  static vec zero() { return _mm512_setzero_ps(); }
  static vec broadcast(float value) { return _mm512_set1_ps(value); }
  static vec load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, vec value) { _mm512_storeu_ps(p, value); }
  static mask first(int64_t count) {
    return static_cast<mask>((1u << static_cast<unsigned>(count)) - 1u);
  }
  static vec load(const float* p, mask lanes_on) { return _mm512_maskz_loadu_ps(lanes_on, p); }
  static void store(float* p, mask lanes_on, vec value) {
    _mm512_mask_storeu_ps(p, lanes_on, value);
  }
  static vec multiply(vec a, vec b) { return _mm512_mul_ps(a, b); }
  static vec multiply_add(vec a, vec b, vec c) { return _mm512_fmadd_ps(a, b, c); }
  // Halves, quarters, then (l0 + l2) + (l1 + l3). The zeroing extracts
  // compute what the plain ones do without starting from an undefined
  // register.
  static float sum(vec value) {
    const __m512d wide = _mm512_castps_pd(value);
    const __m256 half = _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0x0F, wide, 0)),
                                      _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0x0F, wide, 1)));
    const __m128 quarter = _mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
    const __m128 pairs = _mm_add_ps(quarter, _mm_movehl_ps(quarter, quarter));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
};

#include "lapack/sgeqrf_small.inc"

}  // namespace

extern "C" void zeb_lapack_ps_avx512_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept {
  small_qr<avx512_small_vectors>(m, n, a, lda, tau, work, lwork, info);
}
