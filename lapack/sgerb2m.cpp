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
    for (int64_t j = 0; j < width; ++j)
      for (int64_t i = 0; i < length; ++i) {
        const float value = i < j ? 0.0f : i == j ? 1.0f : a[i + j * ld];
        w1[i + j * lv] = value;
        w2[i + j * lz] = value;
      }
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
  for (int64_t j = 0; j < length; ++j)
    for (int64_t i = 0; i < width; ++i) {
      const float value = j < i ? 0.0f : i == j ? 1.0f : a[i + j * ld];
      w1[i + j * lv] = value;
      w2[i + j * lz] = value;
    }
  zeb_blas_strmm("L", "U", "N", "N", nb, m, &one, t, nb, w2, ldw2);
}
