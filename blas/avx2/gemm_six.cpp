// The avx2 family's 6 x 6 product: C := alpha*A*B + beta*C for six rows, a
// depth of six and both operands as they are, any number of columns.
//
// The six columns of A are loaded once, six numbers each, and stay in
// registers. Each column of C is a running fused multiply-add sum over the
// six depth steps in order, starting from +0; the store rounds alpha*s (beta
// 0, C not read) or adds it to the rounded beta*C with one fused
// multiply-add. Columns go in groups of four, then two, then one, so that the
// independent sums of a group hide each other's latency. Every load and
// store of A and C is masked to the six elements of a column: nothing beyond
// them is read or written.

#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm_small.h"

namespace {

constexpr int order = 6;

inline __m256i six_lanes() { return _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0); }

template <bool read_c, int group>
inline void column_group(const __m256 (&a)[order], const float* b, int64_t ldb, __m256 alpha,
                         __m256 beta, float* c, int64_t ldc) {
  const __m256i lanes = six_lanes();
  // The group's C is read before the sums are formed and before any of it
  // is written: with columns closer together than a vector, a load that
  // overlaps a masked store still in flight has to wait for it, and so it
  // waits while the sums are formed.
  __m256 scaled_c[group];
#pragma GCC unroll 4
  for (int j = 0; j < group; ++j)
    scaled_c[j] = read_c ? _mm256_mul_ps(beta, _mm256_maskload_ps(c + j * ldc, lanes))
                         : _mm256_setzero_ps();
  __m256 sums[group];
#pragma GCC unroll 4
  for (int j = 0; j < group; ++j)
    sums[j] = _mm256_fmadd_ps(a[0], _mm256_broadcast_ss(b + j * ldb), _mm256_setzero_ps());
#pragma GCC unroll 5
  for (int p = 1; p < order; ++p)
#pragma GCC unroll 4
    for (int j = 0; j < group; ++j)
      sums[j] = _mm256_fmadd_ps(a[p], _mm256_broadcast_ss(b + p + j * ldb), sums[j]);
#pragma GCC unroll 4
  for (int j = 0; j < group; ++j) {
    const __m256 result = read_c ? _mm256_fmadd_ps(alpha, sums[j], scaled_c[j])
                                 : _mm256_mul_ps(alpha, sums[j]);
    _mm256_maskstore_ps(c + j * ldc, lanes, result);
  }
}

template <bool read_c>
void six_by_six(const int64_t* n_address, const float* alpha_address, const float* a,
                const int64_t* lda_address, const float* b, const int64_t* ldb_address,
                const float* beta_address, float* c, const int64_t* ldc_address) {
  const int64_t n = *n_address, lda = *lda_address, ldb = *ldb_address, ldc = *ldc_address;
  const __m256i lanes = six_lanes();
  __m256 columns[order];
  for (int p = 0; p < order; ++p) columns[p] = _mm256_maskload_ps(a + p * lda, lanes);
  const __m256 alpha = _mm256_set1_ps(*alpha_address);
  const __m256 beta = _mm256_set1_ps(read_c ? *beta_address : 0.0f);
  int64_t j = 0;
  for (; j + 4 <= n; j += 4)
    column_group<read_c, 4>(columns, b + j * ldb, ldb, alpha, beta, c + j * ldc, ldc);
  if (j + 2 <= n) {
    column_group<read_c, 2>(columns, b + j * ldb, ldb, alpha, beta, c + j * ldc, ldc);
    j += 2;
  }
  if (j < n) column_group<read_c, 1>(columns, b + j * ldb, ldb, alpha, beta, c + j * ldc, ldc);
}

}  // namespace

extern "C" {

void zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6(const char*, const char*, const int64_t*,
                                               const int64_t* n, const int64_t*, const float* alpha,
                                               const float* a, const int64_t* lda, const float* b,
                                               const int64_t* ldb, const float* beta, float* c,
                                               const int64_t* ldc) noexcept {
  six_by_six<true>(n, alpha, a, lda, b, ldb, beta, c, ldc);
}

void zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6_b0(const char*, const char*, const int64_t*,
                                                  const int64_t* n, const int64_t*,
                                                  const float* alpha, const float* a,
                                                  const int64_t* lda, const float* b,
                                                  const int64_t* ldb, const float* beta, float* c,
                                                  const int64_t* ldc) noexcept {
  six_by_six<false>(n, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
