// The rank-1 update kernel of the avx2 family: 8-lane vectors, fused
// multiply-adds, masked tails; a strided x is read one element at a time.
// The code is the shared AVX body (gemm_rank1.inc) over the traits below.

#include "blas/gemm.h"

#include <immintrin.h>
#include <stdint.h>

namespace {

struct avx2_rank1_vectors {
  using vec = __m256;
  using mask = __m256i;
  static constexpr int64_t lanes = 8;
  static constexpr bool has_gather = false;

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
};

#include "blas/avx2/gemm_rank1.inc"

}  // namespace

extern "C" {

void zeb_blas_avx2_xsgemmger(const char*, const char*, const int64_t* m, const int64_t* n,
                             const float* alpha, const float* x, const int64_t* incx,
                             const float* y, const int64_t* incy, const float* beta, float* c,
                             const int64_t* ldc) noexcept {
  rank1_kernel<fused_rank1<avx2_rank1_vectors>>(m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
