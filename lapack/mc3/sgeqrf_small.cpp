// The small-matrix QR of the mc3 family: the def arithmetic compiled for SSE4.2, every product
// and sum rounded on its own.
#include <emmintrin.h>
#include <stdint.h>

#include "lapack/qr.h"

namespace {

struct mc3_small_vectors {
  using vec = __m128;
  static constexpr int64_t lanes = 4;
  static constexpr bool masked = false;
  static vec zero() { return _mm_setzero_ps(); }
  static vec broadcast(float value) { return _mm_set1_ps(value); }
  static vec load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, vec value) { _mm_storeu_ps(p, value); }
  static vec multiply(vec a, vec b) { return _mm_mul_ps(a, b); }
  static vec multiply_add(vec a, vec b, vec c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  // (l0 + l2) + (l1 + l3).
  static float sum(vec value) {
    const __m128 pairs = _mm_add_ps(value, _mm_movehl_ps(value, value));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
};

#include "lapack/sgeqrf_small.inc"

}  // namespace

extern "C" void zeb_lapack_ps_mc3_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept {
  small_qr<mc3_small_vectors>(m, n, a, lda, tau, work, lwork, info);
}
