// slaset: sets the off-diagonal entries of the chosen part of a matrix to
// alpha and its diagonal to beta. 'U' addresses the strictly upper part,
// 'L' the strictly lower part, anything else the whole matrix.
#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace {

// Fills x(0..count-1) with value; the simple loop lets the compiler use
// aligned vector stores for the body.
void fill(int64_t count, float value, float* x) {
  for (int64_t i = 0; i < count; ++i) x[i] = value;
}

}  // namespace

extern "C" void zeb_lapack_slaset(const char* uplo, const int64_t* m, const int64_t* n,
                                  const float* alpha, const float* beta, float* a,
                                  const int64_t* lda, int64_t) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  if (rows <= 0 || cols <= 0) return;
  const float off = *alpha;
  if (zeb_serv_lsame(uplo, "U")) {
    for (int64_t j = 1; j < cols; ++j) fill(j < rows ? j : rows, off, a + j * ld);
  } else if (zeb_serv_lsame(uplo, "L")) {
    const int64_t diagonal = rows < cols ? rows : cols;
    for (int64_t j = 0; j < diagonal; ++j) fill(rows - j - 1, off, a + j + 1 + j * ld);
  } else {
    for (int64_t j = 0; j < cols; ++j) fill(rows, off, a + j * ld);
  }
  const int64_t diagonal = rows < cols ? rows : cols;
  for (int64_t i = 0; i < diagonal; ++i) a[i + i * ld] = *beta;
}
