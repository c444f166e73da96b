// The LQ factorisation A = L*Q of an m x n matrix.
//
// Theory of operation. Where ilaenv says so (wide matrices on processors of
// class 4 and above), A is transposed into a buffer, factored by the QR
// code, and transposed back: the QR of A' holds exactly the LQ layout of A,
// and the QR code's panels run down contiguous columns instead of across
// rows. Otherwise A is factored in row blocks: a block by the fused LQ
// panel kernel (which also forms T) or by the unblocked code and slarft,
// then its block reflector is applied to the rows below by slarfb. T and
// slarfb's W share nb*m floats of work (leading dimension m); with less,
// the blocks narrow to what fits, and below ilaenv's minimum block size the
// matrix is factored unblocked, in m floats.
#include "lapack/lapack.h"
#include "lapack/panel_workspace.h"
#include "lapack/qr.h"
#include "service/memory.h"
#include "service/numeric.h"
#include "trans/transpose.h"

namespace {

int64_t ask(int64_t ispec, const char* opts, int64_t rows, int64_t cols) {
  const int64_t minus_one = -1;
  return zeb_lapack_ilaenv(&ispec, "SGELQF", opts, &rows, &cols, &minus_one, &minus_one, 6, 1);
}

// The factorisation through the transposed QR; false when no buffer could
// be had, and nothing was done.
bool transposed_qr(int64_t rows, int64_t cols, float* a, int64_t lda, float* tau, float* work,
                   const int64_t* lwork, int64_t* info) {
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  float* buffer = static_cast<float*>(
      zeb_serv_malloc(count * sizeof(float), zeb::lapack::buffer_alignment));
  if (buffer == nullptr) return false;
  const size_t m = static_cast<size_t>(rows), n = static_cast<size_t>(cols);
  zeb_trans_zeb_somatcopy('C', 'T', m, n, 1.0f, a, static_cast<size_t>(lda), buffer, n);
  zeb_lapack_sgeqrf(&cols, &rows, buffer, &cols, tau, work, lwork, info);
  // Also after a stop, so that A holds what was factored.
  zeb_trans_zeb_somatcopy('C', 'T', n, m, 1.0f, buffer, n, a, static_cast<size_t>(lda));
  zeb_serv_free(buffer);
  return true;
}

}  // namespace

extern "C" void zeb_lapack_sgelqf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                                  float* tau, float* work, const int64_t* lwork,
                                  int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda, length = *lwork;
  *info = 0;
  const int64_t k = rows < cols ? rows : cols;
  int64_t nb = ask(1, " ", rows, cols);
  if (nb < 1) nb = 1;
  const int64_t optimal = nb * rows > 1 ? nb * rows : 1;
  if (length == -1) {
    work[0] = zeb_serv_int2f_ceil(&optimal);
    return;
  }
  if (rows <= 0 || cols <= 0) {
    work[0] = 1.0f;
    return;
  }

  if (rows < cols && ask(3, "T", rows, cols) != 0) {
    if (zeb::lapack::progress_stops(rows < nb ? rows : nb, "SGELQF")) {
      *info = -1002;
      return;
    }
    if (transposed_qr(rows, cols, a, ld, tau, work, lwork, info)) {
      if (*info == 0) work[0] = zeb_serv_int2f_ceil(&optimal);
      return;
    }
  }

  int64_t nbmin = 2, nx = 0;
  if (nb > 1 && nb < k) {
    nx = ask(3, " ", rows, cols);
    if (nx < 0) nx = 0;
    if (nx < k && length < rows * nb) {
      nb = length / rows;
      nbmin = ask(2, " ", rows, cols);
      if (nbmin < 2) nbmin = 2;
    }
  }

  int64_t i = 0;  // 0-based first row not yet factored
  const bool blocked = nb >= nbmin && nb < k && nx < k;
  const int64_t used = blocked ? rows * nb : rows;
  if (blocked) {
    // The fused kernel's products; without them the unblocked code serves.
    const int64_t scratch_length = cols + nb;
    float* scratch = static_cast<float*>(zeb_serv_malloc(
        static_cast<size_t>(scratch_length) * sizeof(float), zeb::lapack::buffer_alignment));
    float* t = work;
    float* w = work + nb;  // slarfb's W: rows nb.. of the same m-row array
    for (; i < k - nx; i += nb) {
      const int64_t height = k - i < nb ? k - i : nb;
      const int64_t sub_cols = cols - i, below = rows - i - height;
      float* panel = a + i + i * ld;
      if (scratch != nullptr && below > 0 && cols - i - 1 >= 2 * height) {
        zeb_lapack_sgelqf_pf(&height, &sub_cols, panel, lda, tau + i, t, m, scratch,
                             &scratch_length);
      } else {
        int64_t unblocked_info = 0;
        zeb_lapack_sgelq2(&height, &sub_cols, panel, lda, tau + i, work, &unblocked_info);
        if (below > 0) zeb_lapack_slarft("F", "R", &sub_cols, &height, panel, lda, tau + i, t, m, 1, 1);
      }
      if (zeb::lapack::progress_stops(i + height, "SGELQF")) {
        zeb_serv_free(scratch);
        *info = -1002;
        return;
      }
      if (below > 0)
        zeb_lapack_slarfb("R", "N", "F", "R", &below, &sub_cols, &height, panel, lda, t, m,
                          panel + height, lda, w, m, 1, 1, 1, 1);
    }
    zeb_serv_free(scratch);
  }
  if (i < k) {
    const int64_t sub_rows = rows - i, sub_cols = cols - i;
    int64_t unblocked_info = 0;
    zeb_lapack_sgelq2(&sub_rows, &sub_cols, a + i + i * ld, lda, tau + i, work, &unblocked_info);
  }
  if (zeb::lapack::progress_stops(k, "SGELQF")) {
    *info = -1002;
    return;
  }
  work[0] = zeb_serv_int2f_ceil(&used);
}
