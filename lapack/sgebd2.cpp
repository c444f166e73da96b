// Unblocked reduction of a general m x n matrix to bidiagonal form,
// B = Q'*A*P: reflectors from the left (columns) and from the right (rows)
// alternately. For m >= n B is upper bidiagonal, for m < n lower; the
// reflector vectors stay in A below the diagonal and right of the first
// superdiagonal (or the transposed arrangement), their scalars in tauq and
// taup. work holds max(m, n) floats.

#include "lapack/lapack.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_sgebd2(const int64_t* m, const int64_t* n, float* a,
                                  const int64_t* lda, float* d, float* e, float* tauq,
                                  float* taup, float* work, int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  *info = 0;
  if (rows < 0)
    *info = -1;
  else if (cols < 0)
    *info = -2;
  else if (ld < (rows > 1 ? rows : 1))
    *info = -4;
  if (*info < 0) {
    const int64_t position = -*info;
    zeb_serv_xerbla("SGEBD2", &position, 6);
    return;
  }
  auto at = [a, ld](int64_t i, int64_t j) { return a + i + j * ld; };
  const int64_t one = 1;

  if (rows >= cols) {
    for (int64_t i = 0; i < cols; ++i) {
      // H(i) annihilates A(i+1:m, i).
      const int64_t column_length = rows - i;
      zeb_lapack_slarfg(&column_length, at(i, i), at(i + 1 < rows ? i + 1 : i, i), &one,
                        &tauq[i]);
      d[i] = *at(i, i);
      if (i + 1 < cols) {
        const int64_t right = cols - i - 1;
        *at(i, i) = 1.0f;
        zeb_lapack_slarf("L", &column_length, &right, at(i, i), &one, &tauq[i], at(i, i + 1), lda,
                         work, 1);
        *at(i, i) = d[i];
        // G(i) annihilates A(i, i+2:n).
        zeb_lapack_slarfg(&right, at(i, i + 1), at(i, i + 2 < cols ? i + 2 : i + 1), lda,
                          &taup[i]);
        e[i] = *at(i, i + 1);
        *at(i, i + 1) = 1.0f;
        const int64_t below = rows - i - 1;
        zeb_lapack_slarf("R", &below, &right, at(i, i + 1), lda, &taup[i], at(i + 1, i + 1), lda,
                         work, 1);
        *at(i, i + 1) = e[i];
      } else {
        taup[i] = 0.0f;
      }
    }
    return;
  }

  for (int64_t i = 0; i < rows; ++i) {
    // G(i) annihilates A(i, i+1:n).
    const int64_t row_length = cols - i;
    zeb_lapack_slarfg(&row_length, at(i, i), at(i, i + 1 < cols ? i + 1 : i), lda, &taup[i]);
    d[i] = *at(i, i);
    if (i + 1 < rows) {
      const int64_t below = rows - i - 1;
      *at(i, i) = 1.0f;
      zeb_lapack_slarf("R", &below, &row_length, at(i, i), lda, &taup[i], at(i + 1, i), lda, work,
                       1);
      *at(i, i) = d[i];
      // H(i) annihilates A(i+2:m, i).
      zeb_lapack_slarfg(&below, at(i + 1, i), at(i + 2 < rows ? i + 2 : i + 1, i), &one,
                        &tauq[i]);
      e[i] = *at(i + 1, i);
      *at(i + 1, i) = 1.0f;
      const int64_t right = cols - i - 1;
      zeb_lapack_slarf("L", &below, &right, at(i + 1, i), &one, &tauq[i], at(i + 1, i + 1), lda,
                       work, 1);
      *at(i + 1, i) = e[i];
    } else {
      tauq[i] = 0.0f;
    }
  }
}
