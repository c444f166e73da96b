// The QR of a panel together with its triangular factor T, for the blocked
// QR factorisation.
//
// Theory of operation. A panel no wider than ilaenv's block size for SLAQRF
// (and at most 256 columns) is factored in one piece: by the fused kernel,
// which returns T at no extra pass, or, for a panel at least as wide as it
// is tall, by the unblocked code and slarft. A wider panel is cut into
// column blocks; each is factored by a recursive call that leaves its T on
// the diagonal of the panel's T, its reflectors are applied to the columns
// on its right, and the coupling block with the blocks before it is
//   T12 := -T11 * (V1' * V2) * T22,
// with V1'*V2 made of its unit-triangular part (a copy of V1's rows times
// the triangle of V2, by STRMM) and the rest (SGEMM).
#include "blas/gemm.h"
#include "blas/strmm.h"
#include "lapack/lapack.h"
#include "lapack/panel_workspace.h"
#include "lapack/qr.h"

namespace {

// The widest panel that is factored in one piece.
constexpr int64_t widest_piece = 256;

// The panel in one piece: fused, or unblocked and slarft when the panel is
// not taller than it is wide.
void factor_piece(int64_t m, int64_t n, float* a, int64_t lda, float* tau, float* t, int64_t ldt,
                  float* work, int64_t lwork) {
  if (n >= m) {
    const int64_t k = m < n ? m : n;
    int64_t info = 0;
    zeb::lapack::panel_workspace scratch(work, lwork, n);
    zeb_lapack_sgeqr2(&m, &n, a, &lda, tau, scratch.data(), &info);
    zeb_lapack_slarft("F", "C", &m, &k, a, &lda, tau, t, &ldt, 1, 1);
  } else {
    zeb_lapack_sgeqrf_pf(&m, &n, a, &lda, tau, t, &ldt, work, &lwork);
  }
}

}  // namespace

extern "C" void zeb_lapack_slaqrf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                                  float* tau, float* t, const int64_t* ldt, float* work,
                                  const int64_t* lwork) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda, ldtt = *ldt;
  if (rows <= 0 || cols <= 0) return;
  const int64_t ispec = 1, minus_one = -1;
  int64_t block = zeb_lapack_ilaenv(&ispec, "SLAQRF", " ", m, n, &minus_one, &minus_one, 6, 1);
  if (block > widest_piece) block = widest_piece;
  if (block < 1) block = 1;
  if (block >= cols || rows < cols) {
    factor_piece(rows, cols, a, ld, tau, t, ldtt, work, *lwork);
    return;
  }
  // The update of the columns right of a block needs (n - block) x block
  // floats, a piece n of them.
  const int64_t update = (cols - block) * block;
  zeb::lapack::panel_workspace scratch(work, *lwork, update > cols ? update : cols);
  float* w = scratch.data();
  const int64_t scratch_length = update > cols ? update : cols;
  const float one = 1.0f, minus = -1.0f;
  auto A = [&](int64_t i, int64_t j) { return a + i + j * ld; };
  auto T = [&](int64_t i, int64_t j) { return t + i + j * ldtt; };
  for (int64_t j0 = 0; j0 < cols; j0 += block) {
    const int64_t width = cols - j0 < block ? cols - j0 : block;
    const int64_t sub_rows = rows - j0, right = cols - j0 - width;
    zeb_lapack_slaqrf(&sub_rows, &width, A(j0, j0), lda, tau + j0, T(j0, j0), ldt, w,
                      &scratch_length);
    if (right > 0)
      zeb_lapack_slarfb("L", "T", "F", "C", &sub_rows, &right, &width, A(j0, j0), lda, T(j0, j0),
                        ldt, A(j0, j0 + width), lda, w, &right, 1, 1, 1, 1);
    if (j0 == 0) continue;
    // T12 := V1(j0:j0+width, :)' * V2's unit triangle ...
    float* t12 = T(0, j0);
    for (int64_t c = 0; c < width; ++c)
      for (int64_t r = 0; r < j0; ++r) t12[r + c * ldtt] = *A(j0 + c, r);
    zeb_blas_strmm("R", "L", "N", "U", &j0, &width, &one, A(j0, j0), lda, t12, ldt);
    // ... plus the rows below that triangle ...
    const int64_t below = rows - j0 - width;
    if (below > 0)
      zeb_blas_sgemm("T", "N", &j0, &width, &below, &one, A(j0 + width, 0), lda,
                     A(j0 + width, j0), lda, &one, t12, ldt);
    // ... then T12 := -T11 * T12 * T22.
    zeb_blas_strmm("L", "U", "N", "N", &j0, &width, &minus, t, ldt, t12, ldt);
    zeb_blas_strmm("R", "U", "N", "N", &j0, &width, &one, T(j0, j0), ldt, t12, ldt);
  }
}
