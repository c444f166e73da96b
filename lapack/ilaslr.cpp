// ilaslr: the last row of A that holds a nonzero entry (a NaN counts as
// nonzero), 0 when there is none. The corners of the last row answer most
// calls at once; otherwise every column is scanned upward from the bottom
// and the lowest nonzero row of any column wins.
#include "lapack/lapack.h"

extern "C" int64_t zeb_lapack_ilaslr(const int64_t* m, const int64_t* n, const float* a,
                                     const int64_t* lda) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  if (rows <= 0 || cols <= 0) return 0;
  if (a[rows - 1] != 0.0f || a[rows - 1 + (cols - 1) * ld] != 0.0f) return rows;
  int64_t last = 0;
  for (int64_t j = 0; j < cols; ++j) {
    int64_t i = rows;
    while (i > last && a[i - 1 + j * ld] == 0.0f) --i;
    if (i > last) last = i;
    if (last == rows) break;
  }
  return last;
}
