// The matrix-vector kernels of the avx512 family: 16-lane vectors with fused
// multiply-adds and mask registers, from the shared AVX body.
//
// SGEMV needs no scratch buffer: a strided x or y is read 16 elements at a
// time with vector gathers and a strided y is written back with vector
// scatters, so the column loops of the unit-stride case serve every
// increment. Two cases stay scalar, with the same fused rounding: an
// increment of 0 for y in "N" (every row adds into one element, which the
// lanes of a scatter cannot do one after another) or for x in "T", and an
// increment so large that 15 steps of it leave the 32-bit gather offsets.

#include "blas/level2.h"

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/vector_kernels.h"

namespace {

#include "blas/avx512/vector_traits.inc"

#include "blas/avx2/level2_kernels.inc"

using family = avx512_vectors;

// The largest increment whose 15 steps fit the 32-bit offsets of a gather.
constexpr int64_t largest_gather_increment = 0x7FFFFFFF / 16;

inline bool gatherable(int64_t inc) {
  return inc != 0 && inc <= largest_gather_increment && -inc <= largest_gather_increment;
}

// A strided vector read with gathers and written with scatters; element i is
// at start + i*inc (start is element 0, so a negative increment walks down).
template <class Element>
struct gathered {
  static constexpr __mmask16 all_lanes = 0xFFFF;
  Element* start;
  int64_t inc;
  __m512i offsets;  // lane k: k*inc

  gathered(Element* first, int64_t increment)
      : start(first),
        inc(increment),
        offsets(_mm512_mullo_epi32(
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
            _mm512_set1_epi32(static_cast<int>(increment)))) {}

  // The full-mask form of the plain gather: the plain one starts from an
  // undefined register, which this compiler reports once inlined.
  __m512 load(int64_t i) const { return load(i, all_lanes); }
  __m512 load(int64_t i, __mmask16 on) const {
    return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), on, offsets, start + i * inc, 4);
  }
  void store(int64_t i, __m512 value) const {
    _mm512_i32scatter_ps(start + i * inc, offsets, value, 4);
  }
  void store(int64_t i, __mmask16 on, __m512 value) const {
    _mm512_mask_i32scatter_ps(start + i * inc, on, offsets, value, 4);
  }
};

void gemv_kernel(const char* trans, const int64_t* m_arg, const int64_t* n_arg,
                 const float* alpha_arg, const float* a, const int64_t* lda_arg, const float* x,
                 const int64_t* incx_arg, const float* beta_arg, float* y,
                 const int64_t* incy_arg) {
  const int64_t m = *m_arg, n = *n_arg;
  const float alpha = *alpha_arg, beta = *beta_arg;
  // Ordered comparisons: a NaN alpha or beta goes on to compute.
  if (m <= 0 || n <= 0 || (alpha == 0.0f && beta == 1.0f)) return;
  const bool no_trans = letter_is(trans, 'N');
  const int64_t lda = *lda_arg, incx = *incx_arg, incy = *incy_arg;
  // beta acts on y once, before any product is added.
  scale_y<zeb_blas_avx512_xsscal>(no_trans ? m : n, beta, y, incy);
  if (alpha == 0.0f) return;
  if (no_trans) {
    if (incy == 1)
      product_into_y<family>(m, n, alpha, a, lda, x, incx, contiguous<family, float>{y});
    else if (gatherable(incy))
      product_into_y<family>(m, n, alpha, a, lda, x, incx,
                             gathered<float>(first_element(y, m, incy), incy));
    else
      strided_product(true, m, n, alpha, a, lda, x, incx, y, incy, fused_madd{});
    return;
  }
  if (incx == 1)
    product_dot_x<family>(m, n, alpha, a, lda, contiguous<family, const float>{x}, y, incy);
  else if (gatherable(incx))
    product_dot_x<family>(m, n, alpha, a, lda,
                          gathered<const float>(first_element(x, m, incx), incx), y, incy);
  else
    strided_product(false, m, n, alpha, a, lda, x, incx, y, incy, fused_madd{});
}

}  // namespace

extern "C" {

void zeb_blas_avx512_xsgemv(const char* trans, const int64_t* m, const int64_t* n,
                            const float* alpha, const float* a, const int64_t* lda,
                            const float* x, const int64_t* incx, const float* beta, float* y,
                            const int64_t* incy, int64_t) noexcept {
  gemv_kernel(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void zeb_blas_avx512_xsger(const int64_t* m, const int64_t* n, const float* alpha,
                           const float* x, const int64_t* incx, const float* y,
                           const int64_t* incy, float* a, const int64_t* lda) noexcept {
  ger_kernel<zeb_blas_avx512_xsaxpy>(m, n, alpha, x, incx, y, incy, a, lda);
}

void zeb_blas_avx512_strmv_in(const char* uplo, const char* trans, const char* diag,
                              const int64_t* n, const float* a, const int64_t* lda, float* x,
                              const int64_t* incx) noexcept {
  strmv_in_kernel<family>(uplo, trans, diag, n, a, lda, x, incx);
}

void zeb_blas_avx512_xstrmv(const char* uplo, const char* trans, const char* diag,
                            const int64_t* n, const float* a, const int64_t* lda, float* x,
                            const int64_t* incx, int64_t, int64_t, int64_t) noexcept {
  trmv_kernel<zeb_blas_avx512_strmv_in, zeb_blas_avx512_xsgemv>(uplo, trans, diag, n, a, lda, x,
                                                                  incx);
}

}  // extern "C"
