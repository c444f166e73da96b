// The slange kernel of the avx2 family, eight lanes per 256-bit register.
#include <immintrin.h>
#include <stdint.h>

#include <cmath>
#include <limits>

#include "blas/vector_kernels.h"
#include "lapack/norm_kernels.h"
#include "service/zeb_service.h"

namespace {

struct avx2_norm_vectors {
  using vec = __m256;
  static constexpr int64_t lanes = 8;
  static vec zero() { return _mm256_setzero_ps(); }
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, vec value) { _mm256_storeu_ps(p, value); }
  // The constant -0.0f has just the sign bit set, so and-not clears that bit in each lane: -3.5
  // becomes 3.5, and a NaN stays a NaN.
  static vec magnitude(vec value) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), value); }
  static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
  // Not symmetric for NaN: a lane where either operand is NaN yields b, so a NaN in b survives
  // while one in a is dropped. Keep the operand order.
  static vec max(vec a, vec b) { return _mm256_max_ps(a, b); }
};

#include "lapack/slange_kernel.inc"

}  // namespace

extern "C" float zeb_lapack_ps_avx2_xslange(const char* norm, const int64_t* m, const int64_t* n,
                                            const float* a, const int64_t* lda, float* work,
                                            int64_t) noexcept {
  return matrix_norm<avx2_norm_vectors>(norm, m, n, a, lda, work);
}
