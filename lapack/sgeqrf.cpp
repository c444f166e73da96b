// The QR factorisation A = Q*R of an m x n matrix.
//
// Theory of operation. Matrices with max(m, n) <= 20 go to the small-matrix
// kernel of the processor's family. Others are factored in panels: each
// panel is factored by slaqrf, which also forms its triangular factor T,
// and its block reflector is applied to the columns on its right by
// slarfb. The block size and the crossover to unblocked code are asked of
// ilaenv again after every panel, for the part that is left, so panels
// narrow as the trailing matrix shrinks. The columns left over go to the
// fused kernel without T (tall tails) or to the unblocked code.
//
// Workspace. T and slarfb's W share n*nb floats (leading dimension n, T in
// the first nb rows); slaqrf gets the rest. The optimal size is
// n + nb*(n+1). With less, the panels narrow to what fits, and when that
// falls below ilaenv's minimum block size the matrix is factored unblocked,
// which needs n floats: nothing is ever written past lwork.
#include "lapack/lapack.h"
#include "lapack/qr.h"
#include "service/numeric.h"

namespace {

int64_t ask(int64_t ispec, int64_t rows, int64_t cols) {
  const int64_t minus_one = -1;
  return zeb_lapack_ilaenv(&ispec, "SGEQRF", " ", &rows, &cols, &minus_one, &minus_one, 6, 1);
}

// Below this many rows the fused tail kernel does not pay.
constexpr int64_t fused_tail_rows = 63;

}  // namespace

extern "C" void zeb_lapack_sgeqrf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                                  float* tau, float* work, const int64_t* lwork,
                                  int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda, length = *lwork;
  *info = 0;
  if (rows <= 0 || cols <= 0) {
    work[0] = 1.0f;
    return;
  }
  if ((rows > cols ? rows : cols) <= 20) {
    zeb_lapack_ps_sgeqrf_small(m, n, a, lda, tau, work, lwork, info);
    return;
  }
  const int64_t k = rows < cols ? rows : cols;
  int64_t nb = 1;
  if (k > 10 || rows > 50) {
    nb = ask(1, rows, k);
    if (nb < 1) nb = 1;
  }
  const int64_t optimal = cols + nb * (cols + 1);
  if (length == -1) {
    work[0] = zeb_serv_int2f_ceil(&optimal);
    return;
  }

  int64_t nx = 1;
  bool blocked = false;
  if (nb < k) {
    nx = ask(3, rows, k);
    if (nx < nb) nx = nb;
    if (nx < k) {
      if (length < optimal) {
        // The widest panels whose T, W and slaqrf's share fit.
        nb = (length - cols) / (cols + 1);
        int64_t nbmin = ask(2, rows, k);
        if (nbmin < 2) nbmin = 2;
        if (nb < nbmin) nb = 0;
      }
      blocked = nb > 0;
    }
  }

  int64_t i = 0;  // 0-based first column not yet factored
  if (blocked) {
    float* t = work;
    float* w = work + nb;  // slarfb's W: rows nb.. of the same n-row array
    float* scratch = work + cols * nb;
    const int64_t scratch_length = length - cols * nb;
    while (k - (i + 1) >= nx) {
      const int64_t width = k - i < nb ? k - i : nb;
      const int64_t sub_rows = rows - i, right = cols - i - width;
      float* panel = a + i + i * ld;
      zeb_lapack_slaqrf(&sub_rows, &width, panel, lda, tau + i, t, n, scratch, &scratch_length);
      if (zeb::lapack::progress_stops(i + width, "SGEQRF")) {
        *info = -1002;
        return;
      }
      if (right > 0)
        zeb_lapack_slarfb("L", "T", "F", "C", &sub_rows, &right, &width, panel, lda, t, n,
                          panel + width * ld, lda, w, n, 1, 1, 1, 1);
      i += width;
      if (i >= k) break;
      nx = ask(3, rows - i, k - i);
      if (k - (i + 1) < nx) break;
      const int64_t narrower = ask(1, rows - i, k - i);
      if (narrower < nb) nb = narrower < 1 ? 1 : narrower;
    }
  }

  if (i < k) {
    const int64_t sub_rows = rows - i, sub_cols = cols - i;
    float* rest = a + i + i * ld;
    if (cols < rows && sub_cols <= length && sub_rows - 1 > fused_tail_rows) {
      zeb_lapack_sgeqrf_pfnr(&sub_rows, &sub_cols, rest, lda, tau + i, work, lwork);
    } else {
      int64_t unblocked_info = 0;
      zeb_lapack_sgeqr2(&sub_rows, &sub_cols, rest, lda, tau + i, work, &unblocked_info);
    }
  }
  if (zeb::lapack::progress_stops(k, "SGEQRF")) {
    *info = -1002;
    return;
  }
  work[0] = zeb_serv_int2f_ceil(&optimal);
}
