// The first m rows of Q = H(k)*...*H(1) from an LQ factorisation, formed in
// place, blocked: the row-wise mirror of sorgqr, with ldwork = m.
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
  return zeb_lapack_ilaenv(&ispec, "SORGLQ", " ", &m, &n, &k, &minus_one, 6, 1);
}

}  // namespace

extern "C" void zeb_lapack_sorglq(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                                  const int64_t* lda, const float* tau, float* work,
                                  const int64_t* lwork, int64_t* info) noexcept {
  const int64_t rows = *m, cols = *n, count = *k, ld = *lda, length = *lwork;
  *info = 0;
  if (rows < 1) {
    work[0] = 1.0f;
    return;
  }
  const bool query = length == -1;
  int64_t largest = rows > cols ? rows : cols;
  if (count > largest) largest = count;
  if (largest <= unblocked_order) {
    work[0] = static_cast<float>(rows);
    if (query) return;
    float small[unblocked_order + 1];
    int64_t unblocked_info = 0;
    zeb_lapack_sorgl2(m, n, k, a, lda, tau, length >= rows ? work : small, &unblocked_info);
    work[0] = static_cast<float>(rows);
    return;
  }
  int64_t nb = ask(1, rows, cols, count);
  if (nb < 1) nb = 1;
  const int64_t optimal = rows * nb;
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
      nb = length / rows;
      nbmin = ask(2, rows, cols, count);
      if (nbmin < 2) nbmin = 2;
    }
  }
  int64_t nx = 0;
  if (nb > 1 && nb < count) {
    nx = ask(3, rows, cols, count);
    if (nx < 0) nx = 0;
  }

  const int64_t ldwork = rows;
  int64_t kk = 0, ki = 0;
  const bool blocked = nb >= nbmin && nb < count && nx < count;
  if (blocked) {
    ki = ((count - nx - 1) / nb) * nb;
    kk = count < ki + nb ? count : ki + nb;
    for (int64_t j = 0; j < kk; ++j)
      for (int64_t i = kk; i < rows; ++i) a[i + j * ld] = 0.0f;
  }
  int64_t unblocked_info = 0;
  if (kk < rows) {
    const int64_t sub_rows = rows - kk, sub_cols = cols - kk, sub_count = count - kk;
    zeb_lapack_sorgl2(&sub_rows, &sub_cols, &sub_count, a + kk + kk * ld, lda, tau + kk, space,
                      &unblocked_info);
  }
  if (blocked) {
    for (int64_t i = ki; i >= 0; i -= nb) {
      const int64_t height = nb < count - i ? nb : count - i;
      const int64_t sub_cols = cols - i;
      float* block = a + i + i * ld;
      if (i + height < rows) {
        const int64_t below = rows - i - height;
        zeb_lapack_slarft("F", "R", &sub_cols, &height, block, lda, tau + i, space, &ldwork, 1, 1);
        zeb_lapack_slarfb("R", "T", "F", "R", &below, &sub_cols, &height, block, lda, space,
                          &ldwork, block + height, lda, space + height, &ldwork, 1, 1, 1, 1);
      }
      zeb_lapack_sorgl2(&height, &sub_cols, &height, block, lda, tau + i, space, &unblocked_info);
      for (int64_t j = 0; j < i; ++j)
        for (int64_t l = i; l < i + height; ++l) a[l + j * ld] = 0.0f;
    }
  }
  if (owned != nullptr) zeb_serv_free(owned);
  work[0] = zeb_serv_int2f_ceil(&optimal);
}
