// The body that sorgqr and sorglq share: the first n columns of
// Q = H(1)*...*H(k) from a QR factorisation, or the first m rows of
// Q = H(k)*...*H(1) from an LQ factorisation, formed in place, blocked.
//
// Theory of operation. Written once along the reflectors' order (rows for
// QR, columns for LQ) and across the vectors being formed (columns for QR,
// rows for LQ). The vectors beyond the last block start as those of the
// unit matrix and the trailing block is formed unblocked; then the blocks
// are taken backwards: each block's T (slarft) and its block reflector
// applied to the vectors after it (slarfb), then the block's own vectors
// unblocked. T and W share ldwork*nb floats, ldwork the number of vectors.
// A caller's work shorter than that is replaced by a buffer of the
// library's; only when none can be had do the blocks narrow to the caller's
// work, and below ilaenv's minimum block size the routine works unblocked.
#include "lapack/lapack.h"
#include "lapack/orthogonal_factors.h"
#include "lapack/panel_workspace.h"
#include "service/memory.h"
#include "service/numeric.h"

namespace {

// Up to this order the unblocked code does all the work.
constexpr int64_t unblocked_order = 31;

}  // namespace

namespace zeb::lapack {

void form_q(bool lq, const int64_t* m, const int64_t* n, const int64_t* k, float* a,
            const int64_t* lda, const float* tau, float* work, const int64_t* lwork,
            int64_t* info) {
  const char* name = lq ? "SORGLQ" : "SORGQR";
  const int64_t count = *k, ld = *lda, length = *lwork;
  // The order of the reflectors, and the number of vectors formed.
  const int64_t order = lq ? *n : *m, vectors = lq ? *m : *n;
  *info = 0;
  if (vectors < 1) {
    work[0] = 1.0f;
    return;
  }
  // Element x (along the order) of vector y.
  auto element = [&](int64_t x, int64_t y) { return lq ? a + y + x * ld : a + x + y * ld; };
  // The unblocked code on order x vectors, with `reflectors` reflectors.
  auto unblocked = [&](int64_t sub_order, int64_t sub_vectors, int64_t reflectors, float* at,
                       const float* scalars, float* space) {
    int64_t unblocked_info = 0;
    if (lq)
      zeb_lapack_sorgl2(&sub_vectors, &sub_order, &reflectors, at, lda, scalars, space,
                        &unblocked_info);
    else
      zeb_lapack_sorg2r(&sub_order, &sub_vectors, &reflectors, at, lda, scalars, space,
                        &unblocked_info);
  };
  const bool query = length == -1;
  int64_t largest = *m > *n ? *m : *n;
  if (count > largest) largest = count;
  if (largest <= unblocked_order) {
    work[0] = static_cast<float>(vectors);
    if (query) return;
    // The unblocked code needs a float per vector; a short work is replaced
    // by one on the stack, which is small here.
    float small[unblocked_order + 1];
    unblocked(order, vectors, count, a, tau, length >= vectors ? work : small);
    work[0] = static_cast<float>(vectors);
    return;
  }
  const int64_t minus_one = -1, ispec_block = 1, ispec_minimum = 2, ispec_crossover = 3;
  int64_t nb = zeb_lapack_ilaenv(&ispec_block, name, " ", m, n, k, &minus_one, 6, 1);
  if (nb < 1) nb = 1;
  const int64_t optimal = vectors * nb;
  work[0] = zeb_serv_int2f_ceil(&optimal);
  if (query) return;

  float* space = work;
  float* owned = nullptr;
  int64_t nbmin = 2;
  if (length < optimal) {
    owned = static_cast<float*>(
        zeb_serv_malloc(static_cast<size_t>(optimal) * sizeof(float), buffer_alignment));
    if (owned != nullptr) {
      space = owned;
    } else {
      nb = length / vectors;
      nbmin = zeb_lapack_ilaenv(&ispec_minimum, name, " ", m, n, k, &minus_one, 6, 1);
      if (nbmin < 2) nbmin = 2;
    }
  }
  int64_t nx = 0;
  if (nb > 1 && nb < count) {
    nx = zeb_lapack_ilaenv(&ispec_crossover, name, " ", m, n, k, &minus_one, 6, 1);
    if (nx < 0) nx = 0;
  }

  const int64_t ldwork = vectors;
  int64_t kk = 0, ki = 0;
  const bool blocked = nb >= nbmin && nb < count && nx < count;
  if (blocked) {
    // The last block starts at ki; the vectors from kk on are zeroed along
    // the order's first kk elements.
    ki = ((count - nx - 1) / nb) * nb;
    kk = count < ki + nb ? count : ki + nb;
    for (int64_t y = kk; y < vectors; ++y)
      for (int64_t x = 0; x < kk; ++x) *element(x, y) = 0.0f;
  }
  if (kk < vectors) unblocked(order - kk, vectors - kk, count - kk, element(kk, kk), tau + kk, space);
  if (blocked) {
    for (int64_t i = ki; i >= 0; i -= nb) {
      const int64_t width = nb < count - i ? nb : count - i;
      const int64_t sub_order = order - i;
      float* block = element(i, i);
      if (i + width < vectors) {
        const int64_t after = vectors - i - width;
        zeb_lapack_slarft("F", lq ? "R" : "C", &sub_order, &width, block, lda, tau + i, space,
                          &ldwork, 1, 1);
        // From the left on the columns after the block (QR), from the right
        // on the rows below it (LQ).
        const int64_t* c_rows = lq ? &after : &sub_order;
        const int64_t* c_cols = lq ? &sub_order : &after;
        zeb_lapack_slarfb(lq ? "R" : "L", lq ? "T" : "N", "F", lq ? "R" : "C", c_rows, c_cols,
                          &width, block, lda, space, &ldwork, element(i, i + width), lda,
                          space + width, &ldwork, 1, 1, 1, 1);
      }
      unblocked(sub_order, width, width, block, tau + i, space);
      for (int64_t y = i; y < i + width; ++y)
        for (int64_t x = 0; x < i; ++x) *element(x, y) = 0.0f;
    }
  }
  if (owned != nullptr) zeb_serv_free(owned);
  work[0] = zeb_serv_int2f_ceil(&optimal);
}

}  // namespace zeb::lapack
