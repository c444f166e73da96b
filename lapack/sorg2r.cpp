// The first n columns of Q = H(1)*...*H(k) from a QR factorisation, formed
// in place, unblocked. work holds n floats.
#include "blas/vector_kernels.h"
#include "lapack/lapack.h"
#include "lapack/qr.h"

// Works backwards from the last reflector, growing Q from unit columns. Each step applies H(i) to
// the columns on its right, then overwrites the reflector's own column with column i of the
// product, so a vector is destroyed only after its last use.
extern "C" void zeb_lapack_sorg2r(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                                  const int64_t* lda, const float* tau, float* work,
                                  int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, count = *k, ld = *lda;
  *info = 0;
  if (rows < 0)
    *info = -1;
  else if (cols < 0 || cols > rows)
    *info = -2;
  else if (count < 0 || count > cols)
    *info = -3;
  else if (ld < (rows > 1 ? rows : 1))
    *info = -5;
  if (*info != 0) {
    zeb::lapack::report("SORG2R", *info);
    return;
  }
  if (cols <= 0) return;
  // Columns k+1..n start as those of the unit matrix.
  for (int64_t j = count; j < cols; ++j) {
    for (int64_t i = 0; i < rows; ++i) a[i + j * ld] = 0.0f;
    a[j + j * ld] = 1.0f;
  }
  const int64_t unit = 1;
  // Columns to the right are already zero in row i and above, so H(i) need only act on rows i and
  // down.
  for (int64_t i = count - 1; i >= 0; --i) {
    float* diagonal = a + i + i * ld;
    const int64_t length = rows - i;
    if (i + 1 < cols) {
      *diagonal = 1.0f;
      const int64_t right = cols - i - 1;
      zeb_lapack_slarf("L", &length, &right, diagonal, &unit, tau + i, diagonal + ld, lda, work, 1);
    }
    if (i + 1 < rows) {
      const int64_t below = rows - i - 1;
      // Column i becomes e_i - tau*v: with tau = 1.6 and v = (1, 0.5) it is (-0.6, -0.8).
      const float minus_tau = -tau[i];
      zeb_blas_sscal(&below, &minus_tau, diagonal + 1, &unit);
    }
    *diagonal = 1.0f - tau[i];
    for (int64_t l = 0; l < i; ++l) a[l + i * ld] = 0.0f;
  }
}
