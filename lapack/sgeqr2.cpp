// The unblocked QR factorisation A = Q*R, one reflector per column. R is
// left on and above the diagonal, the reflectors' vectors below it, their
// scalars in tau. work holds n floats.
#include "lapack/lapack.h"
#include "lapack/qr.h"

extern "C" void zeb_lapack_sgeqr2(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                                  float* tau, float* work, int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  *info = zeb::lapack::check_factor(rows, cols, ld);
  if (*info != 0) {
    zeb::lapack::report("SGEQR2", *info);
    return;
  }
  const int64_t k = rows < cols ? rows : cols;
  const int64_t unit = 1;
  for (int64_t i = 0; i < k; ++i) {
    float* diagonal = a + i + i * ld;
    const int64_t length = rows - i;
    float* below = length > 1 ? diagonal + 1 : diagonal;
    zeb_lapack_slarfg(&length, diagonal, below, &unit, tau + i);
    if (i + 1 < cols) {
      // H(i) is applied from the left to A(i:m, i+1:n), with the unit
      // element in place of the diagonal for the time of the update.
      const float beta = *diagonal;
      *diagonal = 1.0f;
      const int64_t right = cols - i - 1;
      zeb_lapack_slarf("L", &length, &right, diagonal, &unit, tau + i, diagonal + ld, lda, work, 1);
      *diagonal = beta;
    }
  }
}
