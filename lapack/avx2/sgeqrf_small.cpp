// The small-matrix QR of the avx2 family: 8-lane vectors, fused
// multiply-adds, masked loads and stores for the ragged end of a column.
#include <immintrin.h>
#include <stdint.h>

#include "lapack/qr.h"

namespace {

struct avx2_small_vectors {
  using vec = __m256;
  using mask = __m256i;
  static constexpr int64_t lanes = 8;
  static constexpr bool masked = true;
  static vec zero() { return _mm256_setzero_ps(); }
  static vec broadcast(float value) { return _mm256_set1_ps(value); }
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, vec value) { _mm256_storeu_ps(p, value); }
  // The lowest `count` lanes; masked-off lanes are neither read nor written.
  static mask first(int64_t count) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
  }
  static vec load(const float* p, mask lanes_on) { return _mm256_maskload_ps(p, lanes_on); }
  static void store(float* p, mask lanes_on, vec value) { _mm256_maskstore_ps(p, lanes_on, value); }
  static vec multiply(vec a, vec b) { return _mm256_mul_ps(a, b); }
  static vec multiply_add(vec a, vec b, vec c) { return _mm256_fmadd_ps(a, b, c); }
  static float sum(vec value) {
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(value), _mm256_extractf128_ps(value, 1));
    const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
};

#include "lapack/sgeqrf_small.inc"

}  // namespace

extern "C" void zeb_lapack_ps_avx2_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept {
  small_qr<avx2_small_vectors>(m, n, a, lda, tau, work, lwork, info);
}
