// Blocked reduction of a general m x n matrix to bidiagonal form,
// B = Q'*A*P, with the standard layout of the reflectors (see sgebd2).
//
// nb rows and columns at a time are reduced by slabrd, which also returns X
// and Y; the trailing matrix is then updated with two matrix products,
// A := A - V*Y' - X*U'. The last nx rows and columns go to the unblocked
// sgebd2. Block size, crossover and minimum block size come from ilaenv.
// A short workspace lowers the block size, down to the unblocked code. No
// argument checks: the callers pass valid arguments.

#include "blas/gemm.h"
#include "lapack/lapack.h"
#include "service/numeric.h"

namespace {

int64_t tuning(int64_t ispec, int64_t m, int64_t n) {
  const int64_t unused = -1;
  return zeb_lapack_ilaenv(&ispec, "SGEBRD", " ", &m, &n, &unused, &unused, 6, 1);
}

}  // namespace

extern "C" void zeb_lapack_sgebrd(const int64_t* m, const int64_t* n, float* a,
                                  const int64_t* lda, float* d, float* e, float* tauq,
                                  float* taup, float* work, const int64_t* lwork,
                                  int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  *info = 0;
  const int64_t minmn = rows < cols ? rows : cols;
  int64_t nb = tuning(1, rows, cols);
  if (nb < 1) nb = 1;
  const int64_t optimal = (rows + cols) * nb;
  work[0] = zeb_serv_int2f_ceil(&optimal);
  if (*lwork == -1) return;
  if (minmn == 0) {
    work[0] = 1.0f;
    return;
  }

  int64_t used = rows > cols ? rows : cols;
  int64_t nx = minmn;
  if (nb > 1 && nb < minmn) {
    nx = tuning(3, rows, cols);
    if (nx < nb) nx = nb;
    if (nx < minmn) {
      used = (rows + cols) * nb;
      if (*lwork < used) {
        const int64_t nbmin = tuning(2, rows, cols);
        if (*lwork >= (rows + cols) * nbmin) {
          nb = *lwork / (rows + cols);
        } else {
          nb = 1;
          nx = minmn;
        }
      }
    }
  }

  // X is m x nb at the start of work, Y is n x nb after it.
  const int64_t ldx = rows, ldy = cols;
  float* x = work;
  float* y = work + ldx * nb;
  const float minus_one = -1.0f, plus_one = 1.0f;
  int64_t i = 0;
  for (; i < minmn - nx; i += nb) {
    const int64_t panel_rows = rows - i, panel_cols = cols - i;
    float* corner = a + i + i * ld;
    zeb_lapack_slabrd(&panel_rows, &panel_cols, &nb, corner, lda, d + i, e + i, tauq + i,
                      taup + i, x, &ldx, y, &ldy);
    const int64_t trailing_rows = rows - i - nb, trailing_cols = cols - i - nb;
    float* trailing = a + (i + nb) + (i + nb) * ld;
    zeb_blas_sgemm("N", "T", &trailing_rows, &trailing_cols, &nb, &minus_one, a + (i + nb) + i * ld,
                   lda, y + nb, &ldy, &plus_one, trailing, lda);
    zeb_blas_sgemm("N", "N", &trailing_rows, &trailing_cols, &nb, &minus_one, x + nb, &ldx,
                   a + i + (i + nb) * ld, lda, &plus_one, trailing, lda);
    // slabrd left 1 on the panel's diagonal and off-diagonal.
    for (int64_t j = i; j < i + nb; ++j) {
      a[j + j * ld] = d[j];
      if (rows >= cols)
        a[j + (j + 1) * ld] = e[j];
      else
        a[(j + 1) + j * ld] = e[j];
    }
  }

  const int64_t tail_rows = rows - i, tail_cols = cols - i;
  int64_t status = 0;
  zeb_lapack_sgebd2(&tail_rows, &tail_cols, a + i + i * ld, lda, d + i, e + i, tauq + i, taup + i,
                    work, &status);
  work[0] = zeb_serv_int2f_ceil(&used);
}
