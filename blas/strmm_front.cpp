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

bool same_letter(char option, char upper) { return option == upper || option == upper - 'A' + 'a'; }

// The shapes that reduce to STRMV: a single column of B on the left is
// x := op(A)*x; a single row of B on the right is x^T := x^T*op(A), that is
// x := op(A)^T*x with the row's stride ldb. A conjugate-transposed A is
// reduced on the left only. The left-side test comes first.
struct strmv_reduction {
  char transa;
  bool left;
  const char* trans;  // STRMV's option
};

constexpr strmv_reduction reductions[] = {
    {'N', true, "N"}, {'N', false, "T"}, {'T', true, "T"}, {'T', false, "N"}, {'C', true, "C"},
};

// Runs the STRMV call that computes the product, if the shape reduces.
bool reduce_to_strmv(const char* side, const char* uplo, const char* transa, const char* diag,
                     const int64_t* m, const int64_t* n, const float* a, const int64_t* lda,
                     float* b, const int64_t* ldb) {
  for (const strmv_reduction& reduction : reductions) {
    if (!same_letter(*transa, reduction.transa)) continue;
    if (reduction.left ? same_letter(*side, 'L') && *n == 1 : same_letter(*side, 'R') && *m == 1) {
      zeb_blas_strmv(uplo, reduction.trans, diag, reduction.left ? m : n, a, lda, b,
                     reduction.left ? &unit_stride : ldb);
      return true;
    }
  }
  return false;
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
