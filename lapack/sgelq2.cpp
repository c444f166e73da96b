// The unblocked LQ factorisation A = L*Q, one reflector per row. L is left
// on and below the diagonal, the reflectors' vectors to the right of it,
// their scalars in tau. work holds m floats.
#include "lapack/lapack.h"
#include "lapack/qr.h"

extern "C" void zeb_lapack_sgelq2(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                                  float* tau, float* work, int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  *info = zeb::lapack::check_factor(rows, cols, ld);
  if (*info != 0) {
    zeb::lapack::report("SGELQ2", *info);
    return;
  }
  const int64_t k = rows < cols ? rows : cols;
  for (int64_t i = 0; i < k; ++i) {
    float* diagonal = a + i + i * ld;
    const int64_t length = cols - i;
    float* right = length > 1 ? diagonal + ld : diagonal;
    zeb_lapack_slarfg(&length, diagonal, right, lda, tau + i);
    if (i + 1 < rows) {
      const float beta = *diagonal;
      *diagonal = 1.0f;
      const int64_t below = rows - i - 1;
      zeb_lapack_slarf("R", &below, &length, diagonal, lda, tau + i, diagonal + 1, lda, work, 1);
      *diagonal = beta;
    }
  }
}
