// The internal entry of the triangular matrix multiply, B := alpha*op(A)*B
// or B := alpha*B*op(A).
//
// With alpha exactly 1, a single column of B on the left or a single row of
// B on the right is a triangular matrix-vector product, which STRMV does
// without any packing. Those reductions change the order of the operations,
// so the strict reproducible mode skips them and sends every shape to the
// dispatcher. The LAPACK routines call this front with valid arguments;
// nothing is checked here.
#include "blas/level2.h"
#include "blas/strmm.h"
#include "service/zeb_service.h"

namespace {

// Bit of the reproducibility setting that asks for strict reproducibility.
constexpr int strict_reproducibility = 0x10000;

constexpr int64_t unit_stride = 1;

bool is_left(const char* side) { return *side == 'L' || *side == 'l'; }
bool is_right(const char* side) { return *side == 'R' || *side == 'r'; }

// The STRMV call that computes the product when B is one column on the left
// or one row on the right; false when the shape does not reduce. On the
// right, the row of B times op(A) is op(A)^T times the row, read with
// stride ldb. A conjugate-transposed A is reduced on the left only.
bool reduce_to_strmv(const char* side, const char* uplo, const char* transa, const char* diag,
                     const int64_t* m, const int64_t* n, const float* a, const int64_t* lda,
                     float* b, const int64_t* ldb) {
  const bool left_column = is_left(side) && *n == 1;
  const bool right_row = is_right(side) && *m == 1;
  switch (*transa) {
    case 'N': case 'n':
      if (left_column) {
        zeb_blas_strmv(uplo, "N", diag, m, a, lda, b, &unit_stride);
        return true;
      }
      if (right_row) {
        zeb_blas_strmv(uplo, "T", diag, n, a, lda, b, ldb);
        return true;
      }
      return false;
    case 'T': case 't':
      if (left_column) {
        zeb_blas_strmv(uplo, "T", diag, m, a, lda, b, &unit_stride);
        return true;
      }
      if (right_row) {
        zeb_blas_strmv(uplo, "N", diag, n, a, lda, b, ldb);
        return true;
      }
      return false;
    case 'C': case 'c':
      if (left_column) {
        zeb_blas_strmv(uplo, "C", diag, m, a, lda, b, &unit_stride);
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

void zeb_blas_strmm(const char* side, const char* uplo, const char* transa, const char* diag,
                    const int64_t* m, const int64_t* n, const float* alpha, const float* a,
                    const int64_t* lda, float* b, const int64_t* ldb) noexcept {
  if (*m <= 0 || *n <= 0) return;
  if ((zeb_serv_cbwr_get(-1) & strict_reproducibility) == 0 && *alpha == 1.0f &&
      reduce_to_strmv(side, uplo, transa, diag, m, n, a, lda, b, ldb))
    return;
  zeb_blas_xstrmm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

}  // extern "C"
