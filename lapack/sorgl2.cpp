// The first m rows of Q = H(k)*...*H(1) from an LQ factorisation, formed in
// place, unblocked. work holds m floats.
#include "blas/vector_kernels.h"
#include "lapack/lapack.h"
#include "lapack/qr.h"

// Builds the rows of Q from the last reflector back to the first, starting from unit rows. Each
// H(i) is applied from the right to the rows beneath it, and only then is its stored vector
// replaced by row i of the result.
extern "C" void zeb_lapack_sorgl2(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                                  const int64_t* lda, const float* tau, float* work,
                                  int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, count = *k, ld = *lda;
  *info = 0;
  if (rows < 0)
    *info = -1;
  else if (cols < rows)
    *info = -2;
  else if (count < 0 || count > rows)
    *info = -3;
  else if (ld < (rows > 1 ? rows : 1))
    *info = -5;
  if (*info != 0) {
    zeb::lapack::report("SORGL2", *info);
    return;
  }
  if (rows <= 0) return;
  // Rows k+1..m start as those of the unit matrix.
  if (count < rows)
    for (int64_t j = 0; j < cols; ++j) {
      for (int64_t l = count; l < rows; ++l) a[l + j * ld] = 0.0f;
      // With count = 2 and rows = 4, only columns 2 and 3 receive a one.
      if (j >= count && j < rows) a[j + j * ld] = 1.0f;
    }
  for (int64_t i = count - 1; i >= 0; --i) {
    float* diagonal = a + i + i * ld;
    const int64_t length = cols - i;
    if (i + 1 < cols) {
      if (i + 1 < rows) {
        *diagonal = 1.0f;
        const int64_t below = rows - i - 1;
        // The vector lies along a row, so its stride is lda; it must still be unscaled here.
        zeb_lapack_slarf("R", &below, &length, diagonal, lda, tau + i, diagonal + 1, lda, work, 1);
      }
      const int64_t right = cols - i - 1;
      const float minus_tau = -tau[i];
      zeb_blas_sscal(&right, &minus_tau, diagonal + ld, lda);
    }
    *diagonal = 1.0f - tau[i];
    // These entries held the L factor; row i of the product is zero left of the diagonal.
    for (int64_t l = 0; l < i; ++l) a[i + l * ld] = 0.0f;
  }
}
