// The avx512 family's tall-and-skinny product: C := alpha*A'*B + beta*C for
// 2 to 15 columns and a long depth, where every element of C is the dot
// product of a column of A with a column of B.
//
// Theory of operation. The columns of C go in groups of three, with one or
// two groups of two first when n is not a multiple of three; each group walks
// the rows of C four at a time, then two, then one. Every element of a
// 4 x 3 (or smaller) block keeps a 16-lane sum: lane l takes the fused
// multiply-adds of the depth steps p + l, p = 0, 16, 32, ... in order (the
// last k mod 16 steps masked into the low lanes), so the depth streams at
// full vector width through both columns. A sum is folded into one number by
// adding its four quarters of four lanes in order, then those four lanes as
// (l0 + l1) + (l2 + l3). The store adds alpha*s to the rounded beta*C with one
// fused multiply-add, or, for beta = 0, writes alpha*s + 0 without reading C.

#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm_small.h"

namespace {

constexpr int64_t lanes = 16;

inline float fold(__m512 sum) {
  // The zero-masking extracts: the plain ones trip a false uninitialised-
  // value warning of the compiler.
  const __mmask8 all = 0xff;
  __m128 quarter = _mm_add_ps(_mm512_maskz_extractf32x4_ps(all, sum, 0),
                              _mm512_maskz_extractf32x4_ps(all, sum, 1));
  quarter = _mm_add_ps(quarter, _mm512_maskz_extractf32x4_ps(all, sum, 2));
  quarter = _mm_add_ps(quarter, _mm512_maskz_extractf32x4_ps(all, sum, 3));
  __m128 pairs = _mm_hadd_ps(quarter, quarter);  // l0 + l1, l2 + l3, ...
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

// Rows i .. i + rows - 1 of the group's `columns` columns.
template <int rows, int columns, bool read_c>
inline void dot_block(int64_t i, int64_t k, float alpha, const float* a, int64_t lda,
                      const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
  __m512 sums[rows][columns];
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < columns; ++j) sums[r][j] = _mm512_setzero_ps();
  const float* a_rows = a + i * lda;
  const int64_t whole = k - k % lanes;
#pragma GCC unroll 4
  for (int64_t p = 0; p < whole; p += lanes) {
    __m512 column_b[columns];
    for (int j = 0; j < columns; ++j) column_b[j] = _mm512_loadu_ps(b + p + j * ldb);
    for (int r = 0; r < rows; ++r) {
      __m512 column_a = _mm512_loadu_ps(a_rows + p + r * lda);
      for (int j = 0; j < columns; ++j)
        sums[r][j] = _mm512_fmadd_ps(column_a, column_b[j], sums[r][j]);
    }
  }
  if (whole < k) {
    const __mmask16 tail = static_cast<__mmask16>((1u << (k - whole)) - 1u);
    __m512 column_b[columns];
    for (int j = 0; j < columns; ++j)
      column_b[j] = _mm512_maskz_loadu_ps(tail, b + whole + j * ldb);
    for (int r = 0; r < rows; ++r) {
      __m512 column_a = _mm512_maskz_loadu_ps(tail, a_rows + whole + r * lda);
      for (int j = 0; j < columns; ++j)
        sums[r][j] = _mm512_mask3_fmadd_ps(column_a, column_b[j], sums[r][j], tail);
    }
  }
  const __m128 scale = _mm_set_ss(alpha);
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < columns; ++j) {
      float* target = c + (i + r) + j * ldc;
      __m128 base = read_c ? _mm_mul_ss(_mm_set_ss(beta), _mm_set_ss(*target)) : _mm_setzero_ps();
      *target = _mm_cvtss_f32(_mm_fmadd_ss(scale, _mm_set_ss(fold(sums[r][j])), base));
    }
}

template <int columns, bool read_c>
void column_group(int64_t m, int64_t k, float alpha, const float* a, int64_t lda, const float* b,
                  int64_t ldb, float beta, float* c, int64_t ldc) {
  int64_t i = 0;
  for (; i + 4 <= m; i += 4)
    dot_block<4, columns, read_c>(i, k, alpha, a, lda, b, ldb, beta, c, ldc);
  if (i + 2 <= m) {
    dot_block<2, columns, read_c>(i, k, alpha, a, lda, b, ldb, beta, c, ldc);
    i += 2;
  }
  if (i < m) dot_block<1, columns, read_c>(i, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

template <bool read_c>
void group_product(int64_t m, int64_t nn, int64_t k, float alpha, const float* a, int64_t lda,
                   const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
  if (nn == 3)
    column_group<3, read_c>(m, k, alpha, a, lda, b, ldb, beta, c, ldc);
  else if (nn == 2)
    column_group<2, read_c>(m, k, alpha, a, lda, b, ldb, beta, c, ldc);
  else if (nn == 1)
    column_group<1, read_c>(m, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

// Column groups: threes, after one group of two when n mod 3 = 2 and two
// groups of two when n mod 3 = 1.
constexpr int64_t group_of_three = 3;
constexpr int64_t group_of_two = 2;
// The bytes of A that one block of rows may span (a part of the
// second-level cache).
constexpr int64_t tall_skinny_block_bytes = 256 * 1024;

}  // namespace

extern "C" {

void sgemm_t_n23(int64_t m, int64_t nn, int64_t k, float alpha, const float* a, int64_t lda,
                 const float* b, int64_t ldb, float beta, float* c, int64_t ldc) noexcept {
  group_product<true>(m, nn, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void sgemm_t_n23_b0(int64_t m, int64_t nn, int64_t k, float alpha, const float* a, int64_t lda,
                    const float* b, int64_t ldb, float beta, float* c, int64_t ldc) noexcept {
  group_product<false>(m, nn, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void zeb_blas_avx512_sgemm_t_smalln(const int64_t* m, const int64_t* n, const int64_t* k,
                                    const float* alpha, const float* a, const int64_t* lda,
                                    const float* b, const int64_t* ldb, const float* beta, float* c,
                                    const int64_t* ldc) noexcept {
  const int64_t columns = *n;
  if (columns <= 0) return;
  const int64_t twos = columns % group_of_three == 0 ? 0 : columns % group_of_three == 2 ? 1 : 2;
  // Only a beta of exactly 0 skips reading C; a NaN beta reads it.
  const auto group = *beta == 0.0f ? sgemm_t_n23_b0 : sgemm_t_n23;
  const int64_t depth = *k, lda_value = *lda, ldb_value = *ldb, ldc_value = *ldc;
  // The rows go in blocks whose columns of A stay in the second-level cache
  // while every column group passes over them, so that A streams from
  // memory once instead of once per group. No element's order changes.
  int64_t block_rows = *m;
  if (depth > 0) {
    block_rows = tall_skinny_block_bytes / (depth * static_cast<int64_t>(sizeof(float))) / 4 * 4;
    if (block_rows < 4) block_rows = 4;
  }
  for (int64_t i = 0; i < *m; i += block_rows) {
    const int64_t rows = *m - i < block_rows ? *m - i : block_rows;
    const float* a_rows = a + i * lda_value;
    float* c_rows = c + i;
    // A single column (which the family entry never sends) is a group of its own.
    if (columns == 1) {
      group(rows, 1, depth, *alpha, a_rows, lda_value, b, ldb_value, *beta, c_rows, ldc_value);
      continue;
    }
    int64_t j = 0;
    for (int64_t g = 0; g < twos && j < columns; ++g, j += group_of_two)
      group(rows, group_of_two, depth, *alpha, a_rows, lda_value, b + j * ldb_value, ldb_value,
            *beta, c_rows + j * ldc_value, ldc_value);
    for (; j < columns; j += group_of_three)
      group(rows, group_of_three, depth, *alpha, a_rows, lda_value, b + j * ldb_value, ldb_value,
            *beta, c_rows + j * ldc_value, ldc_value);
  }
}

}  // extern "C"
