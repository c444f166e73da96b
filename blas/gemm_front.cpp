// The internal entry of the single-precision matrix multiply,
// C := alpha*op(A)*op(B) + beta*C, and the front of its rank-1 update.
//
// The front looks for the shapes in which the product degenerates before the
// general GEMM sees them: one row or one column of C is a matrix-vector
// product, a depth of one is a rank-1 update. These reductions change the
// order of the operations, so the strict reproducible mode skips them and
// sends every shape to the general GEMM.
//
// The arguments have passed the SGEMM check when they come from the public
// entry; the LAPACK routines call this front directly with valid arguments.
#include "blas/forwarding.h"
#include "blas/gemm.h"
#include "blas/level2.h"
#include "blas/vector_kernels.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

// Bit of the reproducibility setting that asks for strict reproducibility.
constexpr int strict_reproducibility = 0x10000;

// A strided x of at least this many elements is copied to a contiguous
// buffer before the rank-1 update: from here on the copy pays for itself.
constexpr int64_t rank1_copy_rows = 65;

// Alignment of the rank-1 update's contiguous copy of x.
constexpr int rank1_copy_alignment = 128;

constexpr int64_t unit_stride = 1;

// The reproducibility word with one load once it is known (it is fixed for
// the process from then on); the service determines it on the first call.
int32_t reproducibility_setting() {
  const int32_t word = __atomic_load_n(&zeb_cbwr, __ATOMIC_RELAXED);
  return word != -1 ? word : zeb_serv_cbwr_get(-1);
}

// 'N' and 'n' leave an operand as it is; any other letter that passed the
// check ('T', 't', 'C', 'c') transposes it.
bool not_transposed(const char* trans) { return *trans == 'N' || *trans == 'n'; }

// x is the single column of op(A) and y the single row of op(B).
void rank1_update(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                  const float* alpha, const float* a, const int64_t* lda, const float* b,
                  const int64_t* ldb, const float* beta, float* c, const int64_t* ldc) {
  const int64_t* incx = not_transposed(transa) ? &unit_stride : lda;
  const int64_t* incy = not_transposed(transb) ? ldb : &unit_stride;
  if (*incx == 1 || *m < rank1_copy_rows) {
    zeb_blas_sgemmger(transa, transb, m, n, alpha, a, incx, b, incy, beta, c, ldc);
    return;
  }
  float* contiguous = static_cast<float*>(
      zeb_serv_allocate(static_cast<size_t>(*m) * sizeof(float), rank1_copy_alignment));
  if (zeb_serv_check_ptr_and_warn(contiguous, "SGEMM")) {
    // No buffer: the kernel reads the strided column as it is.
    zeb_blas_sgemmger(transa, transb, m, n, alpha, a, incx, b, incy, beta, c, ldc);
    return;
  }
  zeb_blas_scopy(m, a, incx, contiguous, &unit_stride);
  zeb_blas_sgemmger(transa, transb, m, n, alpha, contiguous, &unit_stride, b, incy, beta, c, ldc);
  zeb_serv_deallocate(contiguous);
}

// The reductions of one row, one column and a depth of one, which the
// chooser below sends here.
void reduced_product(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                     const int64_t* k, const float* alpha, const float* a, const int64_t* lda,
                     const float* b, const int64_t* ldb, const float* beta, float* c,
                     const int64_t* ldc) noexcept {
  const bool a_as_is = not_transposed(transa), b_as_is = not_transposed(transb);

  if (*m == 1) {
    // C is one row, stored with stride ldc: C^T = op(B)^T * op(A)^T. The
    // row of op(A) runs along A's rows (stride lda) unless A is transposed.
    const int64_t* row_stride = a_as_is ? lda : &unit_stride;
    if (b_as_is)
      zeb_blas_sgemv("T", k, n, alpha, b, ldb, a, row_stride, beta, c, ldc);
    else
      zeb_blas_sgemv("N", n, k, alpha, b, ldb, a, row_stride, beta, c, ldc);
    return;
  }

  if (*n == 1) {
    // C is one column: C = op(A) * (the column of op(B)), which runs down
    // B's column (stride 1) unless B is transposed.
    const int64_t* column_stride = b_as_is ? &unit_stride : ldb;
    if (a_as_is)
      zeb_blas_sgemv("N", m, k, alpha, a, lda, b, column_stride, beta, c, &unit_stride);
    else
      zeb_blas_sgemv("T", k, m, alpha, a, lda, b, column_stride, beta, c, &unit_stride);
    return;
  }

  rank1_update(transa, transb, m, n, alpha, a, lda, b, ldb, beta, c, ldc);
}

// The front is a forwarding entry (blas/forwarding.h): its tests choose, and
// the general product reaches the dispatcher with the caller's frame as it
// came, as a tail call.
ZEB_FORWARDING_CHOOSER(zeb_blas_sgemm_choice, zeb_gemm_call);
zeb_forward_target zeb_blas_sgemm_choice(const zeb_gemm_call* call) noexcept {
  const int64_t m = *call->m, n = *call->n;
  if (m <= 0 || n <= 0) return zeb_forward_to(zeb_forward_nothing);
  // The strict mode sends every shape to the general GEMM, which also
  // performs C := beta*C when the depth is 0.
  if ((reproducibility_setting() & strict_reproducibility) != 0)
    return zeb_forward_to(zeb_blas_xsgemm);
  const int64_t k = *call->k;
  if (k == 0) return zeb_forward_to(zeb_blas_xsgemm);
  if (m == 1 || n == 1 || k == 1) return zeb_forward_to(reduced_product);
  return zeb_forward_to(zeb_blas_xsgemm);
}

}  // namespace

ZEB_FORWARDING_ENTRY(zeb_blas_sgemm, zeb_blas_sgemm_choice);

extern "C" {

void zeb_blas_sgemmger(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                       const float* alpha, const float* x, const int64_t* incx, const float* y,
                       const int64_t* incy, const float* beta, float* c,
                       const int64_t* ldc) noexcept {
  zeb_blas_xsgemmger(transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc);
}

}  // extern "C"
