// One panel of the first stage of the two-stage bidiagonal reduction: the QR
// of a column panel ('L') or the LQ of a row panel ('U'), with the two
// matrices through which the caller applies the panel's block reflector to
// the rest of the matrix with two matrix products: V, the reflectors with
// their unit diagonal written out and zeros on the other side, and Z = V*T
// ('L') or Z = T*V ('U').
//
// The fused panel kernels form T on the way; they run when the panel is
// longer than it is wide and the scratch holds T and their own workspace.
// Otherwise a column panel is reduced column by column by ssyrb2 (which
// forms V and Z itself, with no scratch), and a row panel by sgelq2 and
// slarft, which need nb*(nb + 1) floats of scratch.

#include "blas/strmm.h"
#include "lapack/band_reduction.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace {

// V, the reflectors of the rows x cols panel with the unit diagonal written
// and zeros on the other side (above it for columns, below it for rows),
// into both w1 and w2 (where Z is then formed in place).
void copy_reflectors(int64_t rows, int64_t cols, const float* a, int64_t lda, bool in_columns,
                     float* w1, int64_t ldw1, float* w2, int64_t ldw2) {
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = 0; i < rows; ++i) {
      const bool outside = in_columns ? i < j : j < i;
      const float value = outside ? 0.0f : i == j ? 1.0f : a[i + j * lda];
      w1[i + j * ldw1] = value;
      w2[i + j * ldw2] = value;
    }
}

}  // namespace

extern "C" void zeb_lapack_sgerb2m(const char* uplo, const int64_t* m, const int64_t* nb, float* a,
                                   const int64_t* lda, float* tau, float* w1,
                                   const int64_t* ldw1, float* w2, const int64_t* ldw2,
                                   float* work, const int64_t* lwork, int64_t) noexcept {
  const int64_t length = *m, width = *nb, ld = *lda, lv = *ldw1, lz = *ldw2;
  const int64_t triangle = width * width;
  const float one = 1.0f;
  float* t = work;
  float* rest = work + triangle;
  const int64_t rest_length = *lwork - triangle;

  if (zeb_serv_lsame(uplo, "L")) {
    if (!(*lwork >= width * (1 + width) && width + 1 < length)) {
      zeb_lapack_ssyrb2(m, nb, a, lda, tau, w1, ldw1, w2, ldw2);
      return;
    }
    zeb_lapack_sgeqrf_pf(m, nb, a, lda, tau, t, nb, rest, &rest_length);
    copy_reflectors(length, width, a, ld, true, w1, lv, w2, lz);
    zeb_blas_strmm("R", "U", "N", "N", m, nb, &one, t, nb, w2, ldw2);
    return;
  }

  if (width < length && *lwork >= width * (1 + width) + length) {
    zeb_lapack_sgelqf_pf(nb, m, a, lda, tau, t, nb, rest, &rest_length);
  } else {
    int64_t status = 0;
    zeb_lapack_sgelq2(nb, m, a, lda, tau, rest, &status);
    zeb_lapack_slarft("F", "R", m, nb, a, lda, tau, t, nb, 1, 1);
  }
  copy_reflectors(width, length, a, ld, false, w1, lv, w2, lz);
  zeb_blas_strmm("L", "U", "N", "N", nb, m, &one, t, nb, w2, ldw2);
}
