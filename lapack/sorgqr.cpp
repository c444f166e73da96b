// The first n columns of Q = H(1)*...*H(k) from a QR factorisation, formed
// in place, blocked.
//
// Theory of operation. The columns beyond the last block start as those of
// the unit matrix and the trailing block is formed unblocked; then the
// blocks are taken backwards: each block's T (slarft) and its block
// reflector applied to the columns on its right (slarfb), then the block's
// own columns unblocked. T and W share ldwork*nb floats with ldwork = n. A
// caller's work shorter than that is replaced by a buffer of the library's;
// only when none can be had do the blocks narrow to the caller's work, and
// below ilaenv's minimum block size the routine works unblocked.
#include "lapack/lapack.h"
#include "lapack/panel_workspace.h"
#include "lapack/qr.h"
#include "service/memory.h"
#include "service/numeric.h"

namespace {

// Up to this order the unblocked code does all the work.
constexpr int64_t unblocked_order = 31;

int64_t ask(int64_t ispec, int64_t m, int64_t n, int64_t k) {
  const int64_t minus_one = -1;
  return zeb_lapack_ilaenv(&ispec, "SORGQR", " ", &m, &n, &k, &minus_one, 6, 1);
}

}  // namespace

extern "C" void zeb_lapack_sorgqr(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                                  const int64_t* lda, const float* tau, float* work,
                                  const int64_t* lwork, int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, count = *k, ld = *lda, length = *lwork;
  *info = 0;
  if (cols < 1) {
    work[0] = 1.0f;
    return;
  }
  const bool query = length == -1;
  int64_t largest = rows > cols ? rows : cols;
  if (count > largest) largest = count;
  if (largest <= unblocked_order) {
    work[0] = static_cast<float>(cols);
    if (query) return;
    // The unblocked code needs n floats; a short work is replaced by one on
    // the stack, which is small here.
    float small[unblocked_order + 1];
    int64_t unblocked_info = 0;
    zeb_lapack_sorg2r(m, n, k, a, lda, tau, length >= cols ? work : small, &unblocked_info);
    work[0] = static_cast<float>(cols);
    return;
  }
  int64_t nb = ask(1, rows, cols, count);
  if (nb < 1) nb = 1;
  const int64_t optimal = cols * nb;
  work[0] = zeb_serv_int2f_ceil(&optimal);
  if (query) return;

  float* space = work;
  float* owned = nullptr;
  int64_t nbmin = 2;
  if (length < optimal) {
    owned = static_cast<float*>(zeb_serv_malloc(static_cast<size_t>(optimal) * sizeof(float),
                                                zeb::lapack::buffer_alignment));
    if (owned != nullptr) {
      space = owned;
    } else {
      nb = length / cols;
      nbmin = ask(2, rows, cols, count);
      if (nbmin < 2) nbmin = 2;
    }
  }
  int64_t nx = 0;
  if (nb > 1 && nb < count) {
    nx = ask(3, rows, cols, count);
    if (nx < 0) nx = 0;
  }

  const int64_t ldwork = cols;
  int64_t kk = 0, ki = 0;
  const bool blocked = nb >= nbmin && nb < count && nx < count;
  if (blocked) {
    // The last block starts at ki; its columns and those beyond are zeroed
    // above the block's rows.
    ki = ((count - nx - 1) / nb) * nb;
    kk = count < ki + nb ? count : ki + nb;
    for (int64_t j = kk; j < cols; ++j)
      for (int64_t i = 0; i < kk; ++i) a[i + j * ld] = 0.0f;
  }
  int64_t unblocked_info = 0;
  if (kk < cols) {
    const int64_t sub_rows = rows - kk, sub_cols = cols - kk, sub_count = count - kk;
    zeb_lapack_sorg2r(&sub_rows, &sub_cols, &sub_count, a + kk + kk * ld, lda, tau + kk, space,
                      &unblocked_info);
  }
  if (blocked) {
    for (int64_t i = ki; i >= 0; i -= nb) {
      const int64_t width = nb < count - i ? nb : count - i;
      const int64_t sub_rows = rows - i;
      float* block = a + i + i * ld;
      if (i + width < cols) {
        const int64_t right = cols - i - width;
        zeb_lapack_slarft("F", "C", &sub_rows, &width, block, lda, tau + i, space, &ldwork, 1, 1);
        zeb_lapack_slarfb("L", "N", "F", "C", &sub_rows, &right, &width, block, lda, space,
                          &ldwork, block + width * ld, lda, space + width, &ldwork, 1, 1, 1, 1);
      }
      zeb_lapack_sorg2r(&sub_rows, &width, &width, block, lda, tau + i, space, &unblocked_info);
      for (int64_t j = i; j < i + width; ++j)
        for (int64_t l = 0; l < i; ++l) a[l + j * ld] = 0.0f;
    }
  }
  if (owned != nullptr) zeb_serv_free(owned);
  work[0] = zeb_serv_int2f_ceil(&optimal);
}
