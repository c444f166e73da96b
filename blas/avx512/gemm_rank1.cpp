// The rank-1 update kernel of the avx512 family: 16-lane vectors, fused
// multiply-adds, the last rows of a column under a mask, and a strided x
// read with vector gathers. The code is the shared AVX body (the avx2
// family's gemm_rank1.inc) over the traits below.

#include "blas/gemm.h"

#include <immintrin.h>
#include <stdint.h>

namespace {

struct avx512_rank1_vectors {
  using vec = __m512;
  using mask = __mmask16;
  static constexpr int64_t lanes = 16;
  static constexpr bool has_gather = true;

  static vec broadcast(float value) { return _mm512_set1_ps(value); }
  static vec load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, vec value) { _mm512_storeu_ps(p, value); }

  // The lowest `count` lanes (0 <= count <= 16). Masked-off lanes are neither
  // read nor written and cannot fault; masked loads give zero there.
  static mask first(int64_t count) {
    return static_cast<mask>((1u << static_cast<unsigned>(count)) - 1u);
  }
  static vec load(const float* p, mask lanes_on) { return _mm512_maskz_loadu_ps(lanes_on, p); }
  static void store(float* p, mask lanes_on, vec value) {
    _mm512_mask_storeu_ps(p, lanes_on, value);
  }

  static vec mul(vec a, vec b) { return _mm512_mul_ps(a, b); }
  static vec fmadd(vec a, vec b, vec c) { return _mm512_fmadd_ps(a, b, c); }

  // Elements first_row, ..., first_row + 15 of a vector with increment
  // stride. The offsets are 64-bit, so no increment is too large; the
  // gathers fetch eight elements each, and masked-off lanes are not read.
  static vec gather(const float* base, int64_t stride, int64_t first_row, mask lanes_on = 0xFFFF) {
    const __m512i steps = _mm512_set1_epi64(stride);
    const __m512i low_lanes = _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), steps);
    const __m512i high_lanes =
        _mm512_mullo_epi64(_mm512_setr_epi64(8, 9, 10, 11, 12, 13, 14, 15), steps);
    const float* start = base + first_row * stride;
    const __m256 low = _mm512_mask_i64gather_ps(
        _mm256_setzero_ps(), static_cast<__mmask8>(lanes_on), low_lanes, start, 4);
    const __m256 high = _mm512_mask_i64gather_ps(
        _mm256_setzero_ps(), static_cast<__mmask8>(lanes_on >> 8), high_lanes, start, 4);
    // Inserted into zeros rather than widened: the widening intrinsics start
    // from an undefined register, which this compiler reports once inlined.
    return _mm512_insertf32x8(_mm512_insertf32x8(_mm512_setzero_ps(), low, 0), high, 1);
  }
};

#include "blas/avx2/gemm_rank1.inc"

}  // namespace

extern "C" {

void zeb_blas_avx512_xsgemmger(const char*, const char*, const int64_t* m, const int64_t* n,
                               const float* alpha, const float* x, const int64_t* incx,
                               const float* y, const int64_t* incy, const float* beta, float* c,
                               const int64_t* ldc) noexcept {
  rank1_kernel<fused_rank1<avx512_rank1_vectors>>(m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
