// The body that sormqr and sormlq share: C := op(Q)*C or C*op(Q) for the Q
// of a QR factorisation (reflectors in the columns of A) or of an LQ
// factorisation (reflectors in its rows).
//
// Theory of operation. Small problems and block sizes below ilaenv's
// minimum go to the unblocked code. Otherwise the triangular factor of
// every block of nb reflectors is formed once and kept (nb*k floats); then
// C is taken in chunks of at most 256 columns (side 'L') or rows (side
// 'R'), and every block reflector is applied to a chunk, in the order that
// op(Q) asks for, while the chunk is still in the caches. The caller's work
// serves when it holds nb*(nw + k) floats, otherwise a buffer of the
// library's; without either the unblocked code does the work.
#include "lapack/orthogonal_factors.h"

#include "lapack/lapack.h"
#include "lapack/panel_workspace.h"
#include "lapack/qr.h"
#include "service/memory.h"
#include "service/numeric.h"

namespace {

// Below this order the unblocked code does all the work.
constexpr int64_t unblocked_order = 32;
// The widest chunk of C that every block reflector is applied to in turn.
constexpr int64_t chunk_width = 256;

}  // namespace

namespace zeb::lapack {

void apply_q(bool lq, const char* side, const char* trans, const int64_t* m, const int64_t* n,
             const int64_t* k, const float* a, const int64_t* lda, const float* tau, float* c,
             const int64_t* ldc, float* work, const int64_t* lwork, int64_t* info) {
  const char* name = lq ? "SORMLQ" : "SORMQR";
  const int64_t rows = *m, cols = *n, count = *k, length = *lwork;
  const bool query = length == -1;
  const bool left = zeb_serv_lsame(side, "L") != 0;
  const int64_t nw = left ? cols : rows;
  const int64_t minimum = nw > 1 ? nw : 1;
  *info = check_apply_q(side, trans, rows, cols, count, *lda, *ldc, lq);
  if (*info == 0 && length < minimum && !query) *info = -12;
  if (*info != 0) {
    report(name, *info);
    return;
  }
  if (rows == 0 || cols == 0 || count == 0) {
    work[0] = 1.0f;
    return;
  }
  const bool transposed = zeb_serv_lsame(trans, "T") != 0;
  auto unblocked = [&] {
    int64_t unblocked_info = 0;
    if (lq)
      zeb_lapack_sorml2(side, trans, m, n, k, a, lda, tau, c, ldc, work, &unblocked_info, 1, 1);
    else
      zeb_lapack_sorm2r(side, trans, m, n, k, a, lda, tau, c, ldc, work, &unblocked_info, 1, 1);
  };
  int64_t largest = rows > cols ? rows : cols;
  if (count > largest) largest = count;
  if (largest < unblocked_order) {
    work[0] = zeb_serv_int2f_ceil(&minimum);
    if (query) return;
    unblocked();
    work[0] = zeb_serv_int2f_ceil(&minimum);
    return;
  }
  const char options[2] = {left ? 'L' : 'R', transposed ? 'T' : 'N'};
  const int64_t minus_one = -1, ispec_block = 1, ispec_minimum = 2;
  int64_t nb = zeb_lapack_ilaenv(&ispec_block, name, options, m, n, k, &minus_one, 6, 2);
  if (nb < 1) nb = 1;
  int64_t optimal = nb * (nw + count);
  if (optimal < 1) optimal = 1;
  work[0] = zeb_serv_int2f_ceil(&optimal);
  if (query) return;

  int64_t nbmin = zeb_lapack_ilaenv(&ispec_minimum, name, options, m, n, k, &minus_one, 6, 2);
  if (nbmin < 2) nbmin = 2;
  float* owned = nullptr;
  float* space = work;
  if (nb >= nbmin && nb < count && length < optimal) {
    owned = static_cast<float*>(
        zeb_serv_malloc(static_cast<size_t>(optimal) * sizeof(float), buffer_alignment));
    space = owned;
  }
  if (nb < nbmin || nb >= count || space == nullptr) {
    unblocked();
    work[0] = zeb_serv_int2f_ceil(&optimal);
    return;
  }

  // The T of the block starting at reflector i is at factors + i*nb, with
  // leading dimension nb; W follows.
  const int64_t order = left ? rows : cols, ld = *lda, ldcc = *ldc;
  float* factors = space;
  float* w = space + nb * count;
  for (int64_t i = 0; i < count; i += nb) {
    const int64_t width = nb < count - i ? nb : count - i, sub_order = order - i;
    zeb_lapack_slarft("F", lq ? "R" : "C", &sub_order, &width, a + i + i * ld, lda, tau + i,
                      factors + i * nb, &nb, 1, 1);
  }
  // QR: Q = H(1)...H(k), so Q'*C and C*Q take the first block first. LQ:
  // Q = H(k)...H(1), whose blocks are the transposes of the forward block
  // reflectors, so the order and the transposition both turn round.
  const bool ascending = lq ? left != transposed : left == transposed;
  const char* block_trans = (transposed != lq) ? "T" : "N";
  const int64_t blocks = (count + nb - 1) / nb;
  const int64_t extent = left ? cols : rows;
  for (int64_t start = 0; start < extent; start += chunk_width) {
    const int64_t chunk = extent - start < chunk_width ? extent - start : chunk_width;
    for (int64_t step = 0; step < blocks; ++step) {
      const int64_t i = (ascending ? step : blocks - 1 - step) * nb;
      const int64_t width = nb < count - i ? nb : count - i;
      const int64_t sub_rows = left ? rows - i : chunk, sub_cols = left ? chunk : cols - i;
      float* target = left ? c + i + start * ldcc : c + start + i * ldcc;
      zeb_lapack_slarfb(side, block_trans, "F", lq ? "R" : "C", &sub_rows, &sub_cols, &width,
                        a + i + i * ld, lda, factors + i * nb, &nb, target, ldc, w, &chunk, 1, 1,
                        1, 1);
    }
  }
  if (owned != nullptr) zeb_serv_free(owned);
  work[0] = zeb_serv_int2f_ceil(&optimal);
}

}  // namespace zeb::lapack
