// Application of a block reflector H = I - V*T*V' or its transpose to a
// matrix C (m x n) from the left or the right, for forward or backward
// blocks stored columnwise or rowwise.
//
// Theory of operation. V splits into V1, the k x k unit triangle, and V2,
// the rectangular rest; C splits the same way into C1 (the k rows, or
// columns, that meet V1) and C2. From the left, op(H)*C = C - V*op(T)*V'*C:
//   W := C1'                  (a transposing copy)
//   W := W*V1 + C2'*V2        (STRMM, SGEMM)
//   W := W*op(T)'             (STRMM)
//   C2 := C2 - V2*W'          (SGEMM)
//   C1 := C1 - (W*V1')'       (STRMM, then a subtraction)
// and from the right the same on columns with W := C*V. The four layouts
// differ only in where V1 and V2 lie and in whether the stored triangle is
// V1 or its transpose, which the options of each call absorb.
#include "blas/gemm.h"
#include "blas/strmm.h"
#include "blas/vector_kernels.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_slarfb(const char* side, const char* trans, const char* direct,
                                  const char* storev, const int64_t* m, const int64_t* n,
                                  const int64_t* k, const float* v, const int64_t* ldv,
                                  const float* t, const int64_t* ldt, float* c,
                                  const int64_t* ldc, float* work, const int64_t* ldwork, int64_t,
                                  int64_t, int64_t, int64_t) noexcept {
  const int64_t rows = *m, cols = *n, count = *k, ld = *ldc, ldw = *ldwork;
  if (rows <= 0 || cols <= 0 || count <= 0) return;
  const bool left = zeb_serv_lsame(side, "L") != 0;
  const bool forward = zeb_serv_lsame(direct, "F") != 0;
  const bool rowwise = zeb_serv_lsame(storev, "R") != 0;
  const bool transposed = zeb_serv_lsame(trans, "T") != 0;

  // Where V1 and V2 lie along the order of H, and how each is stored.
  const int64_t order = left ? rows : cols;
  const int64_t rest = order - count;
  const int64_t triangle_at = forward ? 0 : rest, rest_at = forward ? count : 0;
  const int64_t step = rowwise ? *ldv : 1;
  const float* v1 = v + triangle_at * step;
  const float* v2 = v + rest_at * step;
  const char* v1_uplo = forward != rowwise ? "L" : "U";
  const char* v1_plain = rowwise ? "T" : "N";
  const char* v1_transposed = rowwise ? "N" : "T";
  const char* v2_plain = rowwise ? "T" : "N";
  const char* v2_transposed = rowwise ? "N" : "T";
  const char* t_uplo = forward ? "U" : "L";

  const float one = 1.0f, minus_one = -1.0f;
  const int64_t unit = 1;
  if (left) {
    // W (n x k) := C1' * V1 + C2' * V2.
    float* c1 = c + triangle_at;
    float* c2 = c + rest_at;
    // Column by column of C1, for the same reason as the subtraction below.
    for (int64_t i = 0; i < cols; ++i)
      for (int64_t j = 0; j < count; ++j) work[i + j * ldw] = c1[j + i * ld];
    zeb_blas_strmm("R", v1_uplo, v1_plain, "U", &cols, &count, &one, v1, ldv, work, ldwork);
    if (rest > 0)
      zeb_blas_sgemm("T", v2_plain, &cols, &count, &rest, &one, c2, ldc, v2, ldv, &one, work,
                     ldwork);
    // op(H) = I - V*op(T)*V', so W is multiplied by op(T)'.
    zeb_blas_strmm("R", t_uplo, transposed ? "N" : "T", "N", &cols, &count, &one, t, ldt, work,
                   ldwork);
    if (rest > 0)
      zeb_blas_sgemm(v2_plain, "T", &rest, &cols, &count, &minus_one, v2, ldv, work, ldwork, &one,
                     c2, ldc);
    zeb_blas_strmm("R", v1_uplo, v1_transposed, "U", &cols, &count, &one, v1, ldv, work, ldwork);
    // Down each column of C1, so that C1 is walked in storage order and the
    // k lines of W that one column needs stay in the first-level cache.
    for (int64_t i = 0; i < cols; ++i)
      for (int64_t j = 0; j < count; ++j) c1[j + i * ld] -= work[i + j * ldw];
  } else {
    // W (m x k) := C1 * V1 + C2 * V2.
    float* c1 = c + triangle_at * ld;
    float* c2 = c + rest_at * ld;
    for (int64_t j = 0; j < count; ++j)
      zeb_blas_scopy(&rows, c1 + j * ld, &unit, work + j * ldw, &unit);
    zeb_blas_strmm("R", v1_uplo, v1_plain, "U", &rows, &count, &one, v1, ldv, work, ldwork);
    if (rest > 0)
      zeb_blas_sgemm("N", v2_plain, &rows, &count, &rest, &one, c2, ldc, v2, ldv, &one, work,
                     ldwork);
    zeb_blas_strmm("R", t_uplo, transposed ? "T" : "N", "N", &rows, &count, &one, t, ldt, work,
                   ldwork);
    if (rest > 0)
      zeb_blas_sgemm("N", v2_transposed, &rows, &rest, &count, &minus_one, work, ldwork, v2, ldv,
                     &one, c2, ldc);
    zeb_blas_strmm("R", v1_uplo, v1_transposed, "U", &rows, &count, &one, v1, ldv, work, ldwork);
    for (int64_t j = 0; j < count; ++j)
      for (int64_t i = 0; i < rows; ++i) c1[i + j * ld] -= work[i + j * ldw];
  }
}
