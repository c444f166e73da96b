// The slange kernel of the avx512 family, sixteen lanes per 512-bit
// register.
#include <immintrin.h>
#include <stdint.h>

#include <cmath>
#include <limits>

#include "blas/vector_kernels.h"
#include "lapack/norm_kernels.h"
#include "service/zeb_service.h"

namespace {

struct avx512_norm_vectors {
  using vec = __m512;
  static constexpr int64_t lanes = 16;
  static vec zero() { return _mm512_setzero_ps(); }
  static vec load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, vec value) { _mm512_storeu_ps(p, value); }
  // The magnitude by an integer mask and the maximum in its full-mask
  // zeroing form: the plain intrinsics start from an undefined register,
  // which this compiler reports as uninitialized once they are inlined.
  static vec magnitude(vec value) {
    return _mm512_castsi512_ps(
        _mm512_and_si512(_mm512_castps_si512(value), _mm512_set1_epi32(0x7fffffff)));
  }
  static vec add(vec a, vec b) { return _mm512_add_ps(a, b); }
  static vec max(vec a, vec b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
};

#include "lapack/slange_kernel.inc"

}  // namespace

extern "C" float zeb_lapack_ps_avx512_xslange(const char* norm, const int64_t* m, const int64_t* n,
                                              const float* a, const int64_t* lda, float* work,
                                              int64_t) noexcept {
  return matrix_norm<avx512_norm_vectors>(norm, m, n, a, lda, work);
}
