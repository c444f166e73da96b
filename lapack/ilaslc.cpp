// ilaslc: the last column of A that holds a nonzero entry (a NaN counts as
// nonzero), 0 when there is none. The corners of the last column answer
// most calls at once; otherwise the columns are scanned from the last.
#include "lapack/lapack.h"

extern "C" int64_t zeb_lapack_ilaslc(const int64_t* m, const int64_t* n, const float* a,
                                     const int64_t* lda) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  if (rows <= 0 || cols <= 0) return 0;
  const float* last_column = a + (cols - 1) * ld;
  if (last_column[0] != 0.0f || last_column[rows - 1] != 0.0f) return cols;
  for (int64_t j = cols; j > 0; --j)
    for (int64_t i = 0; i < rows; ++i)
      if (a[i + (j - 1) * ld] != 0.0f) return j;
  return 0;
}
