// The column loop of the fused panel factorisations (the row loop for LQ).
//
// Theory of operation. For column j one SGEMV forms the products of the
// part of column j below the diagonal with the same rows of the other
// columns: for the later columns they are what the reflector's update
// needs, for the earlier ones (when T is wanted) what T's column needs,
// and the product with column j itself is its squared norm. When all of
// them are finite and not tiny, the reflector follows from the squared norm
// without another pass, its vector is left unscaled, and the products are
// corrected for the deferred scaling (sdfirstval) instead of being formed
// again; the vector is scaled as part of the update (slarfser). Otherwise
// the careful generator scales the vector first and one more SGEMV forms
// the products from it. T's column is completed from the earlier products
// by one STRMV with the finished part of T. The row loop is the same on
// rows.
#include "blas/level2.h"
#include "blas/vector_kernels.h"
#include "lapack/lapack.h"
#include "lapack/qr.h"

extern "C" void zeb_lapack_sfused_panel(int64_t m, int64_t n, float* a, int64_t lda, float* tau,
                                        float* t, int64_t ldt, float* w, bool rowwise) noexcept {
  const int64_t k = m < n ? m : n;
  // The order of the reflectors (rows for QR, columns for LQ) and the
  // number of columns (rows) they are applied to.
  const int64_t order = rowwise ? n : m, others = rowwise ? m : n;
  // Moving along a reflector, and from one column (row) to the next.
  const int64_t along = rowwise ? lda : 1, across = rowwise ? 1 : lda;
  const char* products = rowwise ? "N" : "T";
  const float lower = zeb_lapack_slamch("S", 1) / zeb_lapack_slamch("E", 1);
  const float one = 1.0f, zero = 0.0f;
  const int64_t unit = 1;
  for (int64_t j = 0; j < k; ++j) {
    float* diagonal = a + j + j * lda;
    // With T every column's products are formed, otherwise the later ones.
    const int64_t first = t != nullptr ? 0 : j, formed = others - first;
    const int64_t length = order - j, beyond = length - 1;
    float* x = diagonal + along;
    const float* block = a + (rowwise ? first + (j + 1) * lda : j + 1 + first * lda);
    if (beyond > 0) {
      if (rowwise)
        zeb_blas_sgemv(products, &formed, &beyond, &one, block, &lda, x, &along, &zero, w + first,
                       &unit);
      else
        zeb_blas_sgemv(products, &beyond, &formed, &one, block, &lda, x, &along, &zero, w + first,
                       &unit);
    } else {
      for (int64_t c = first; c < others; ++c) w[c] = 0.0f;
    }
    int64_t flag = 0;
    const int64_t checked = others - j;
    zeb_lapack_scheckvec(&checked, w + j, &lower, &flag);
    const float factor =
        zeb_lapack_slarfgn(&length, diagonal, beyond > 0 ? x : diagonal, &along, w + j, tau + j,
                           &flag);
    const float beta = *diagonal;
    *diagonal = 1.0f;
    if (flag <= 0) {
      // The element of each other column (row) that meets the unit element.
      const float* meets = a + (rowwise ? first + j * lda : j + first * lda);
      const int64_t earlier = j - first, later = others - j - 1;
      zeb_lapack_sdfirstval(&earlier, w + first, meets, &across, &factor, tau + j);
      zeb_lapack_sdfirstval(&later, w + j + 1, meets + (j + 1 - first) * across, &across, &factor,
                            tau + j);
    } else {
      const float* from = a + (rowwise ? first + j * lda : j + first * lda);
      if (rowwise)
        zeb_blas_sgemv(products, &formed, &length, &one, from, &lda, diagonal, &along, &zero,
                       w + first, &unit);
      else
        zeb_blas_sgemv(products, &length, &formed, &one, from, &lda, diagonal, &along, &zero,
                       w + first, &unit);
      const float minus_tau = -tau[j];
      zeb_blas_sscal(&formed, &minus_tau, w + first, &unit);
    }
    // The reflector's update of the later columns (rows).
    const int64_t later = others - j - 1;
    float* rest = diagonal + across;
    if (rowwise)
      zeb_lapack_slarfser(&later, &length, diagonal, &along, &factor, &flag, w + j + 1, rest, &lda,
                          true);
    else
      zeb_lapack_slarfser(&length, &later, diagonal, &along, &factor, &flag, w + j + 1, rest, &lda,
                          false);
    *diagonal = beta;
    if (t != nullptr) {
      // T(1:j-1, j) := T(1:j-1, 1:j-1) * (-tau(j) * V(:, 1:j-1)' * v(j)).
      float* column = t + j * ldt;
      for (int64_t i = 0; i < j; ++i) column[i] = w[i];
      if (j > 0) zeb_blas_strmv("U", "N", "N", &j, t, &ldt, column, &unit);
      column[j] = tau[j];
    }
  }
}
