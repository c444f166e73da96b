// The fused QR of an m x n panel without its triangular factor: the tail of
// a tall blocked factorisation, where no later block needs T. work holds n
// floats.
#include "lapack/panel_workspace.h"
#include "lapack/qr.h"

extern "C" void zeb_lapack_sgeqrf_pfnr(const int64_t* m, const int64_t* n, float* a,
                                       const int64_t* lda, float* tau, float* work,
                                       const int64_t* lwork) noexcept {
  if (*m <= 0 || *n <= 0) return;
  zeb::lapack::panel_workspace products(work, *lwork, *n);
  zeb_lapack_sfused_panel(*m, *n, a, *lda, tau, nullptr, 0, products.data(), false);
}
