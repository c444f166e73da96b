// Copies the band of a dense matrix into band storage, ab(ku+1+i-j, j) =
// a(i, j). The copy may be made in place (ab = a, ldab <= lda): column j's
// band never lands on the entries of a later column, so the columns are
// moved in increasing order, each with a move that tolerates the overlap
// with its own source.

#include <string.h>

#include "lapack/band_reduction.h"

extern "C" void zeb_lapack_sden2band(const int64_t* m, const int64_t* n, const int64_t* kl,
                                     const int64_t* ku, float* a, const int64_t* lda, float* ab,
                                     const int64_t* ldab) noexcept {
  const int64_t rows = *m, cols = *n, lower = *kl, upper = *ku, ld = *lda, band_ld = *ldab;
  const int64_t height = lower + upper + 1;
  for (int64_t j = 0; j < cols; ++j) {
    const int64_t first = j - upper > 0 ? j - upper : 0;
    const int64_t end = j + lower + 1 < rows ? j + lower + 1 : rows;  // one past the last row
    float* column = ab + j * band_ld;
    const int64_t offset = upper + first - j;  // band row of the first matrix row
    if (end > first)
      memmove(column + offset, a + first + j * ld, static_cast<size_t>(end - first) * sizeof(float));
    for (int64_t r = 0; r < offset; ++r) column[r] = 0.0f;
    const int64_t filled = end > first ? offset + (end - first) : offset;
    for (int64_t r = filled; r < height; ++r) column[r] = 0.0f;
  }
}
