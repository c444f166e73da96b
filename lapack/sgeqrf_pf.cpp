// The fused QR of an m x n panel with its triangular factor T: one SGEMV
// per column forms everything the column's reflector, its update and its
// column of T need (see sfused_panel.cpp). work holds n floats.
#include "lapack/lapack.h"
#include "lapack/panel_workspace.h"
#include "lapack/qr.h"

extern "C" void zeb_lapack_sgeqrf_pf(const int64_t* m, const int64_t* n, float* a,
                                     const int64_t* lda, float* tau, float* t, const int64_t* ldt,
                                     float* work, const int64_t* lwork) noexcept {
  if (*m <= 0 || *n <= 0) return;
  zeb::lapack::panel_workspace products(work, *lwork, *n);
  zeb_lapack_sfused_panel(*m, *n, a, *lda, tau, t, *ldt, products.data(), false);
}
