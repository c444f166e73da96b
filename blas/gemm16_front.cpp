// The internal entries of the products with 16-bit inputs and of the
// bfloat16 matrix-vector product.
//
// The bfloat16 front sends one column of C (n = 1, which also takes
// m = n = 1) or one row (m = 1) to the matrix-vector product, which needs
// neither packing nor scratch copies; everything else, and every
// half-precision product, goes to the dispatcher with the fixed offset mode
// and zero offsets. A depth of 0 is passed on: the family routines then
// leave C := beta*C.
#include "blas/gemm16.h"

namespace {

// The fixed offset mode and the zero offsets of the integer-product
// argument list: with them the offsets have no effect.
constexpr char fixed_offset[] = "F";
constexpr int16_t no_input_offset = 0;
constexpr int32_t no_output_offset = 0;

constexpr int64_t unit_stride = 1;

// 'N' and 'n' leave an operand as it is; 'T', 't', 'C' and 'c' transpose it.
bool not_transposed(const char* trans) { return *trans == 'N' || *trans == 'n'; }

}  // namespace

extern "C" {

void zeb_blas_gemm_bf16bf16f32(const char* transa, const char* transb, const int64_t* m,
                               const int64_t* n, const int64_t* k, const float* alpha,
                               const uint16_t* a, const int64_t* lda, const uint16_t* b,
                               const int64_t* ldb, const float* beta, float* c,
                               const int64_t* ldc) noexcept {
  if (*m <= 0 || *n <= 0) return;
  if (*n == 1) {
    // C is one column: op(A) times the column of op(B), which runs down B's
    // column unless B is transposed (then along a row, stride ldb).
    const int64_t* column_stride = not_transposed(transb) ? &unit_stride : ldb;
    if (not_transposed(transa))
      zeb_blas_gemv_bf16bf16f32("N", m, k, alpha, a, lda, b, column_stride, beta, c,
                                &unit_stride);
    else
      zeb_blas_gemv_bf16bf16f32("T", k, m, alpha, a, lda, b, column_stride, beta, c,
                                &unit_stride);
    return;
  }
  if (*m == 1) {
    // C is one row, stored with stride ldc: C^T = op(B)^T times the row of
    // op(A), which runs along A's row (stride lda) unless A is transposed.
    const int64_t* row_stride = not_transposed(transa) ? lda : &unit_stride;
    if (not_transposed(transb))
      zeb_blas_gemv_bf16bf16f32("T", k, n, alpha, b, ldb, a, row_stride, beta, c, ldc);
    else
      zeb_blas_gemv_bf16bf16f32("N", n, k, alpha, b, ldb, a, row_stride, beta, c, ldc);
    return;
  }
  zeb_blas_xgemm_bf16bf16f32(transa, transb, fixed_offset, m, n, k, alpha, a, lda,
                             &no_input_offset, b, ldb, &no_input_offset, beta, c, ldc,
                             &no_output_offset);
}

void zeb_blas_gemm_f16f16f32(const char* transa, const char* transb, const int64_t* m,
                             const int64_t* n, const int64_t* k, const float* alpha,
                             const uint16_t* a, const int64_t* lda, const uint16_t* b,
                             const int64_t* ldb, const float* beta, float* c,
                             const int64_t* ldc) noexcept {
  if (*m <= 0 || *n <= 0) return;
  zeb_blas_xgemm_f16f16f32(transa, transb, fixed_offset, m, n, k, alpha, a, lda,
                           &no_input_offset, b, ldb, &no_input_offset, beta, c, ldc,
                           &no_output_offset);
}

void zeb_blas_gemv_bf16bf16f32(const char* trans, const int64_t* m, const int64_t* n,
                               const float* alpha, const uint16_t* a, const int64_t* lda,
                               const uint16_t* x, const int64_t* incx, const float* beta,
                               float* y, const int64_t* incy) noexcept {
  zeb_blas_xgemv_bf16bf16f32(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

}  // extern "C"
