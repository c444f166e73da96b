// The mc3 family's tiny products: C := C + alpha*op(A)*op(B) for at most ten
// rows and columns and a fixed depth of 1 to 10, with beta = 1 (the family
// entry sends nothing else here).
//
// Columns of C go in pairs (a last odd one alone); within them the rows go in
// vectors of four, then one by one. Every product and every sum is rounded on
// its own, in the order of the depth: t := op(A)(i, 0)*op(B)(0, j) +
// op(A)(i, 1)*op(B)(1, j) + ..., then t := t*alpha unless alpha is 1, then
// C := C + t. A depth of one applies alpha to op(B) first instead.

#include <emmintrin.h>
#include <smmintrin.h>
#include <stdint.h>

#include "blas/gemm_small.h"

namespace {

bool not_transposed(const char* code) { return *code == 'N' || *code == 'n'; }

// Rows per vector.
constexpr int64_t vector_rows = 4;

template <int depth, bool a_trans, bool b_trans>
struct tiny_product {
  const float* a;
  int64_t lda;
  float element_a(int64_t i, int p) const { return a_trans ? a[p + i * lda] : a[i + p * lda]; }
  __m128 rows_a(int64_t i, int p) const {
    if (a_trans)
      return _mm_setr_ps(a[p + i * lda], a[p + (i + 1) * lda], a[p + (i + 2) * lda],
                         a[p + (i + 3) * lda]);
    return _mm_loadu_ps(a + i + p * lda);
  }

  // One column of C; `values` holds op(B)(p, j) (alpha*op(B)(0, j) for a
  // depth of one and alpha not 1).
  void column(int64_t m, const float (&values)[depth], bool scale, float alpha, float* c) const {
    int64_t i = 0;
    for (; i + vector_rows <= m; i += vector_rows) {
      __m128 t = _mm_mul_ps(rows_a(i, 0), _mm_set1_ps(values[0]));
      for (int p = 1; p < depth; ++p)
        t = _mm_add_ps(t, _mm_mul_ps(rows_a(i, p), _mm_set1_ps(values[p])));
      if (scale) t = _mm_mul_ps(t, _mm_set1_ps(alpha));
      _mm_storeu_ps(c + i, _mm_add_ps(_mm_loadu_ps(c + i), t));
    }
    for (; i < m; ++i) {
      float t = element_a(i, 0) * values[0];
      for (int p = 1; p < depth; ++p) t = t + element_a(i, p) * values[p];
      if (scale) t = t * alpha;
      c[i] = c[i] + t;
    }
  }

  void run(int64_t m, int64_t n, float alpha, const float* b, int64_t ldb, float* c,
           int64_t ldc) const {
    // A NaN alpha is not 1: it is applied.
    const bool apply_alpha = alpha != 1.0f;
    const bool scale_sum = apply_alpha && depth > 1;
    for (int64_t j = 0; j < n; ++j) {
      float values[depth];
      for (int p = 0; p < depth; ++p) {
        values[p] = b_trans ? b[j + p * ldb] : b[p + j * ldb];
        if (depth == 1 && apply_alpha) values[p] = alpha * values[p];
      }
      column(m, values, scale_sum, alpha, c + j * ldc);
    }
  }
};

template <int depth>
void tiny(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
          const float* alpha, const float* a, const int64_t* lda, const float* b,
          const int64_t* ldb, float* c, const int64_t* ldc) {
  if (*m <= 0 || *n <= 0 || *alpha == 0.0f) return;
  const bool a_plain = not_transposed(transa), b_plain = not_transposed(transb);
  if (a_plain && b_plain)
    tiny_product<depth, false, false>{a, *lda}.run(*m, *n, *alpha, b, *ldb, c, *ldc);
  else if (a_plain)
    tiny_product<depth, false, true>{a, *lda}.run(*m, *n, *alpha, b, *ldb, c, *ldc);
  else if (b_plain)
    tiny_product<depth, true, false>{a, *lda}.run(*m, *n, *alpha, b, *ldb, c, *ldc);
  else
    tiny_product<depth, true, true>{a, *lda}.run(*m, *n, *alpha, b, *ldb, c, *ldc);
}

}  // namespace

extern "C" {

#define ZEB_TINY_PRODUCT(kk, depth)                                                               \
  void zeb_blas_mc3_sgemm_sm_##kk(                                                                \
      const char* transa, const char* transb, const int64_t* m, const int64_t* n, const int64_t*, \
      const float* alpha, const float* a, const int64_t* lda, const float* b, const int64_t* ldb, \
      const float*, float* c, const int64_t* ldc) noexcept {                                      \
    tiny<depth>(transa, transb, m, n, alpha, a, lda, b, ldb, c, ldc);                             \
  }
ZEB_TINY_PRODUCT(01, 1)
ZEB_TINY_PRODUCT(02, 2)
ZEB_TINY_PRODUCT(03, 3)
ZEB_TINY_PRODUCT(04, 4)
ZEB_TINY_PRODUCT(05, 5)
ZEB_TINY_PRODUCT(06, 6)
ZEB_TINY_PRODUCT(07, 7)
ZEB_TINY_PRODUCT(08, 8)
ZEB_TINY_PRODUCT(09, 9)
ZEB_TINY_PRODUCT(10, 10)
#undef ZEB_TINY_PRODUCT

void zeb_blas_mc3_sgemm_sm_01_10(const char* transa, const char* transb, const int64_t* m,
                                 const int64_t* n, const int64_t* k, const float* alpha,
                                 const float* a, const int64_t* lda, const float* b,
                                 const int64_t* ldb, const float* beta, float* c,
                                 const int64_t* ldc) noexcept {
  using tiny_routine = decltype(&zeb_blas_mc3_sgemm_sm_01);
  static constexpr tiny_routine by_depth[] = {zeb_blas_mc3_sgemm_sm_01, zeb_blas_mc3_sgemm_sm_02,
                                              zeb_blas_mc3_sgemm_sm_03, zeb_blas_mc3_sgemm_sm_04,
                                              zeb_blas_mc3_sgemm_sm_05, zeb_blas_mc3_sgemm_sm_06,
                                              zeb_blas_mc3_sgemm_sm_07, zeb_blas_mc3_sgemm_sm_08,
                                              zeb_blas_mc3_sgemm_sm_09, zeb_blas_mc3_sgemm_sm_10};
  const int64_t depth = *k;
  if (depth < 1 || depth > 10) return;
  by_depth[depth - 1](transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
