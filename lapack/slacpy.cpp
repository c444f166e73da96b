// slacpy: copies the upper triangle ('U'), the lower triangle ('L') or the
// whole of an m-by-n matrix A into B.
#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace {

constexpr int64_t short_column = 25;  // below this many rows, copy in groups of four

void copy_column(int64_t count, const float* source, float* target) {
  int64_t i = 0;
  if (count < short_column) {
    for (; i + 4 <= count; i += 4) {
      target[i] = source[i];
      target[i + 1] = source[i + 1];
      target[i + 2] = source[i + 2];
      target[i + 3] = source[i + 3];
    }
  }
  for (; i < count; ++i) target[i] = source[i];
}

}  // namespace

extern "C" void zeb_lapack_slacpy(const char* uplo, const int64_t* m, const int64_t* n,
                                  const float* a, const int64_t* lda, float* b, const int64_t* ldb,
                                  int64_t) noexcept {
  const int64_t rows = *m, cols = *n, lda_value = *lda, ldb_value = *ldb;
  if (rows <= 0 || cols <= 0) return;
  if (zeb_serv_lsame(uplo, "U")) {
    for (int64_t j = 0; j < cols; ++j)
      copy_column(j + 1 < rows ? j + 1 : rows, a + j * lda_value, b + j * ldb_value);
  } else if (zeb_serv_lsame(uplo, "L")) {
    const int64_t diagonal = rows < cols ? rows : cols;
    for (int64_t j = 0; j < diagonal; ++j)
      copy_column(rows - j, a + j + j * lda_value, b + j + j * ldb_value);
  } else {
    for (int64_t j = 0; j < cols; ++j) copy_column(rows, a + j * lda_value, b + j * ldb_value);
  }
}
