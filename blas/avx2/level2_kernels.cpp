// The matrix-vector kernels of the avx2 family: 8-lane vectors with fused
// multiply-adds, masked heads and tails, from the shared AVX body.
//
// SGEMV runs on two contiguous-vector cores, zeb_blas_avx2_xsgemv_n (unit-
// stride y) and zeb_blas_avx2_xsgemv_t (unit-stride x). A call with another
// increment packs the strided vector into a 2048-byte scratch buffer, 512
// elements at a time, so that the cores still see contiguous vectors: for
// "N" a piece of y is gathered, updated by the core and scattered back, for
// "T" a piece of x is gathered and the core adds its share of the dot
// products to y. Without a buffer the product is computed directly with
// strided loops.

#include "blas/level2.h"

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "blas/vector_kernels.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

#include "blas/avx2/vector_traits.inc"

#include "blas/avx2/level2_kernels.inc"

using family = avx2_vectors;

// The scratch buffer of the strided calls: 512 floats, aligned for the
// cores' vector loads.
constexpr size_t scratch_bytes = 2048;
constexpr int scratch_alignment = 128;
constexpr int64_t scratch_floats = static_cast<int64_t>(scratch_bytes / sizeof(float));

// "N" with a strided y: each piece of y is gathered into the buffer (unless
// beta = 0, which never reads y), scaled and updated there by the core, and
// scattered back, so every element of y is scaled exactly once.
void buffered_product_n(const int64_t* m, const int64_t* n, const float* alpha, const float* a,
                        const int64_t* lda, const float* x, const int64_t* incx,
                        const float* beta, float* y, const int64_t* incy, float* buffer) {
  float* y_first = first_element(y, *m, *incy);
  for (int64_t first = 0; first < *m; first += scratch_floats) {
    const int64_t count = *m - first < scratch_floats ? *m - first : scratch_floats;
    float* piece = sub_vector(y_first, first, count, *incy);
    if (*beta != 0.0f) zeb_blas_avx2_xscopy(&count, piece, incy, buffer, &unit_increment);
    zeb_blas_avx2_xsgemv_n(&count, n, alpha, a + first, lda, x, incx, beta, buffer);
    zeb_blas_avx2_xscopy(&count, buffer, &unit_increment, piece, incy);
  }
}

// "T" with a strided x: each piece of x is gathered into the buffer and the
// core adds the rows' share of every dot product to y; beta goes with the
// first piece only.
void buffered_product_t(const int64_t* m, const int64_t* n, const float* alpha, const float* a,
                        const int64_t* lda, const float* x, const int64_t* incx,
                        const float* beta, float* y, const int64_t* incy, float* buffer) {
  const float* x_first = first_element(x, *m, *incx);
  for (int64_t first = 0; first < *m; first += scratch_floats) {
    const int64_t count = *m - first < scratch_floats ? *m - first : scratch_floats;
    zeb_blas_avx2_xscopy(&count, sub_vector(x_first, first, count, *incx), incx, buffer,
                         &unit_increment);
    const float* piece_beta = first == 0 ? beta : &unit_scalar;
    zeb_blas_avx2_xsgemv_t(&count, n, alpha, a + first, lda, buffer, piece_beta, y, incy);
  }
}

}  // namespace

extern "C" {

void zeb_blas_avx2_xsgemv_n(const int64_t* m_arg, const int64_t* n_arg, const float* alpha_arg,
                            const float* a, const int64_t* lda, const float* x,
                            const int64_t* incx, const float* beta_arg, float* y) noexcept {
  const int64_t m = *m_arg, n = *n_arg;
  const float alpha = *alpha_arg, beta = *beta_arg;
  if (m <= 0 || n <= 0 || (alpha == 0.0f && beta == 1.0f)) return;
  scale_y<zeb_blas_avx2_xsscal>(m, beta, y, 1);
  if (alpha == 0.0f) return;
  product_into_y<family>(m, n, alpha, a, *lda, x, *incx, contiguous<family, float>{y});
}

void zeb_blas_avx2_xsgemv_t(const int64_t* m_arg, const int64_t* n_arg, const float* alpha_arg,
                            const float* a, const int64_t* lda, const float* x,
                            const float* beta_arg, float* y, const int64_t* incy) noexcept {
  const int64_t m = *m_arg, n = *n_arg;
  const float alpha = *alpha_arg, beta = *beta_arg;
  if (m <= 0 || n <= 0 || (alpha == 0.0f && beta == 1.0f)) return;
  scale_y<zeb_blas_avx2_xsscal>(n, beta, y, *incy);
  if (alpha == 0.0f) return;
  product_dot_x<family>(m, n, alpha, a, *lda, contiguous<family, const float>{x}, y, *incy);
}

void zeb_blas_avx2_xsgemv(const char* trans, const int64_t* m, const int64_t* n,
                          const float* alpha, const float* a, const int64_t* lda, const float* x,
                          const int64_t* incx, const float* beta, float* y, const int64_t* incy,
                          int64_t) noexcept {
  if (*m <= 0 || *n <= 0 || (*alpha == 0.0f && *beta == 1.0f)) return;
  // "N" or "n": the letter with its case bit masked.
  const bool no_trans = (*trans & ~0x20) == 'N';
  if (!no_trans && *incx == 1) {
    zeb_blas_avx2_xsgemv_t(m, n, alpha, a, lda, x, beta, y, incy);
    return;
  }
  if (no_trans && *incy == 1) {
    zeb_blas_avx2_xsgemv_n(m, n, alpha, a, lda, x, incx, beta, y);
    return;
  }
  const int64_t y_length = no_trans ? *m : *n;
  if (*alpha == 0.0f) {
    // Only the scaling is left: neither A nor x is read.
    scale_y<zeb_blas_avx2_xsscal>(y_length, *beta, y, *incy);
    return;
  }
  // An increment of 0 for y makes every row add into one element, which a
  // gathered copy of y could not express; it takes the strided loops.
  if (!no_trans || *incy != 0) {
    float* buffer = static_cast<float*>(zeb_serv_allocate(scratch_bytes, scratch_alignment));
    if (!zeb_serv_check_ptr_and_warn(buffer, "SGEMV")) {
      if (no_trans)
        buffered_product_n(m, n, alpha, a, lda, x, incx, beta, y, incy, buffer);
      else
        buffered_product_t(m, n, alpha, a, lda, x, incx, beta, y, incy, buffer);
      zeb_serv_deallocate(buffer);
      return;
    }
  }
  // No buffer: the product directly, with strided loops.
  scale_y<zeb_blas_avx2_xsscal>(y_length, *beta, y, *incy);
  strided_product(no_trans, *m, *n, *alpha, a, *lda, x, *incx, y, *incy, fused_madd{});
}

void zeb_blas_avx2_xsger(const int64_t* m, const int64_t* n, const float* alpha, const float* x,
                         const int64_t* incx, const float* y, const int64_t* incy, float* a,
                         const int64_t* lda) noexcept {
  ger_kernel<zeb_blas_avx2_xsaxpy>(m, n, alpha, x, incx, y, incy, a, lda);
}

void zeb_blas_avx2_strmv_in(const char* uplo, const char* trans, const char* diag,
                            const int64_t* n, const float* a, const int64_t* lda, float* x,
                            const int64_t* incx) noexcept {
  strmv_in_kernel<family>(uplo, trans, diag, n, a, lda, x, incx);
}

void zeb_blas_avx2_xstrmv(const char* uplo, const char* trans, const char* diag, const int64_t* n,
                          const float* a, const int64_t* lda, float* x, const int64_t* incx,
                          int64_t, int64_t, int64_t) noexcept {
  trmv_kernel<zeb_blas_avx2_strmv_in, zeb_blas_avx2_xsgemv>(uplo, trans, diag, n, a, lda, x, incx);
}

}  // extern "C"
