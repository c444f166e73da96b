// The QR and LQ unit's own routines: the recursive panel, the fused tail
// kernel and the steps the fused kernels share, the small-matrix kernels of
// each family and their dispatcher, and the argument checks that the
// routines applying Q have in common. The routines other units call are in
// lapack/lapack.h.
//
// Declarations only, apart from the checks, which only baseline code uses.
#pragma once

#include <stdint.h>

#include "service/lifecycle.h"
#include "service/zeb_service.h"

extern "C" {

// Factors the m x n panel A = Q*R and forms its triangular factor T (n x n,
// upper, leading dimension ldt), recursively for wide panels. work holds
// lwork floats; with less than the panel needs it takes a buffer of its own.
void zeb_lapack_slaqrf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                       float* tau, float* t, const int64_t* ldt, float* work,
                       const int64_t* lwork) noexcept;

// The fused QR of an m x n panel without the triangular factor; work holds
// at least n floats.
void zeb_lapack_sgeqrf_pfnr(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                            float* tau, float* work, const int64_t* lwork) noexcept;

// The column (row) loop shared by the fused panel kernels. Factors the first
// min(m, n) columns of the m x n panel (rows for `rowwise`), applying each
// reflector to the rest at once, and forms T when t is not null. w holds n
// floats (m for `rowwise`).
void zeb_lapack_sfused_panel(int64_t m, int64_t n, float* a, int64_t lda, float* tau, float* t,
                             int64_t ldt, float* w, bool rowwise) noexcept;

// w(i) := -tau * (a(i) + factor * w(i)) for i = 1..n, a with increment inca:
// the reflector's products with the other columns (rows), formed before its
// vector was scaled, turned into update coefficients.
void zeb_lapack_sdfirstval(const int64_t* n, float* w, const float* a, const int64_t* inca,
                           const float* factor, const float* tau) noexcept;

// The update step of the fused panel kernels. v points at a reflector's
// unit element (which holds 1 for the time of the call); when flag <= 0 its
// other elements, the next mr-1 (columns) or nc-1 (rows) with increment
// incv, are first scaled by the deferred factor. Then the rank-1 term is
// added: A(mr x nc) += v * w' (columns, `rowwise` false) or A += w * v'
// (rows, `rowwise` true).
void zeb_lapack_slarfser(const int64_t* mr, const int64_t* nc, float* v, const int64_t* incv,
                         const float* factor, const int64_t* flag, const float* w, float* a,
                         const int64_t* lda, bool rowwise) noexcept;

// The QR of a matrix with max(m, n) <= 20: the table-style dispatcher and
// the kernel of each family. Same arguments and results as sgeqrf; the
// workspace query answers max(1, n), and no workspace is used.
#define ZEB_SGEQRF_SMALL_ARGUMENTS                                                      \
  const int64_t *m, const int64_t *n, float *a, const int64_t *lda, float *tau, float *work, \
      const int64_t *lwork, int64_t *info

void zeb_lapack_ps_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept;
void zeb_lapack_ps_def_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept;
void zeb_lapack_ps_mc3_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept;
void zeb_lapack_ps_avx2_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept;
void zeb_lapack_ps_avx512_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept;

}  // extern "C"

namespace zeb::lapack {

// The progress report of the factorisations: thread 0, `step` rows or
// columns finished, under the stage name (six characters). True when the
// callback asks to stop.
inline bool progress_stops(int64_t step, const char* stage) {
  const int64_t thread = 0;
  return zeb_serv_progress(&thread, &step, stage, 6) != 0;
}

// The checks that the routines applying Q from a QR (lq false) or an LQ
// factorisation share, in their order: side -1, trans -2, m -3, n -4, k -5,
// lda -7, ldc -10. Returns info (0 or minus the position).
inline int64_t check_apply_q(const char* side, const char* trans, int64_t m, int64_t n, int64_t k,
                             int64_t lda, int64_t ldc, bool lq) {
  const bool left = zeb_serv_lsame(side, "L") != 0;
  const int64_t order = left ? m : n;
  const int64_t lda_needed = lq ? k : order;
  if (!left && zeb_serv_lsame(side, "R") == 0) return -1;
  if (zeb_serv_lsame(trans, "N") == 0 && zeb_serv_lsame(trans, "T") == 0) return -2;
  if (m < 0) return -3;
  if (n < 0) return -4;
  if (k < 0 || k > order) return -5;
  if (lda < (lda_needed > 1 ? lda_needed : 1)) return -7;
  if (ldc < (m > 1 ? m : 1)) return -10;
  return 0;
}

// The checks of the unblocked factorisations: m -1, n -2, lda -4.
inline int64_t check_factor(int64_t m, int64_t n, int64_t lda) {
  if (m < 0) return -1;
  if (n < 0) return -2;
  if (lda < (m > 1 ? m : 1)) return -4;
  return 0;
}

// Reports a bad argument (info = -position) under the routine's name.
inline void report(const char* name, int64_t info) {
  const int64_t position = -info;
  zeb_serv_xerbla(name, &position, 6);
}

}  // namespace zeb::lapack
