// The LAPACK layer beneath the singular value decomposition: the routines
// that more than one unit calls, declared once here.
//
// Calling form. Every routine is exported as zeb_lapack_<name>; every
// argument is passed by address (integers are signed 64-bit, reals 32-bit
// IEEE single); each character argument contributes one trailing 64-bit
// length, after the ordinary arguments, in the order of the character
// arguments. Only the first character of an option is read, without regard
// to case. Matrices are column-major: element (i, j), 1-based, lies at
// offset (i-1) + (j-1)*ld. A routine that takes a workspace answers the
// query lwork = -1 by storing its optimal size in work(1), as a float
// rounded up so that it is never below the integer (zeb_serv_int2f_ceil).
//
// Routines that only one unit uses are declared in that unit's own header.
// Declarations only: also included by the family translation units.
#pragma once

#include <stdint.h>

extern "C" {

// ---- Auxiliaries --------------------------------------------------------
float zeb_lapack_slamch(const char* cmach, int64_t cmach_length) noexcept;
int64_t zeb_lapack_sisnan(const float* x) noexcept;
int64_t zeb_lapack_slaisnan(const float* x, const float* y) noexcept;
float zeb_lapack_slapy2(const float* x, const float* y) noexcept;
void zeb_lapack_slartg(const float* f, const float* g, float* c, float* s, float* r) noexcept;
void zeb_lapack_slargv(const int64_t* n, float* x, const int64_t* incx, float* y,
                       const int64_t* incy, float* c, const int64_t* incc) noexcept;
void zeb_lapack_slas2(const float* f, const float* g, const float* h, float* ssmin,
                      float* ssmax) noexcept;
void zeb_lapack_slasv2(const float* f, const float* g, const float* h, float* ssmin, float* ssmax,
                       float* snr, float* csr, float* snl, float* csl) noexcept;
void zeb_lapack_slascl(const char* type, const int64_t* kl, const int64_t* ku, const float* cfrom,
                       const float* cto, const int64_t* m, const int64_t* n, float* a,
                       const int64_t* lda, int64_t* info, int64_t type_length) noexcept;
float zeb_lapack_slange(const char* norm, const int64_t* m, const int64_t* n, const float* a,
                        const int64_t* lda, float* work, int64_t norm_length) noexcept;
void zeb_lapack_slaset(const char* uplo, const int64_t* m, const int64_t* n, const float* alpha,
                       const float* beta, float* a, const int64_t* lda,
                       int64_t uplo_length) noexcept;
void zeb_lapack_slacpy(const char* uplo, const int64_t* m, const int64_t* n, const float* a,
                       const int64_t* lda, float* b, const int64_t* ldb,
                       int64_t uplo_length) noexcept;
void zeb_lapack_slasrt(const char* id, const int64_t* n, float* d, int64_t* info,
                       int64_t id_length) noexcept;
int64_t zeb_lapack_ilaslr(const int64_t* m, const int64_t* n, const float* a,
                          const int64_t* lda) noexcept;
int64_t zeb_lapack_ilaslc(const int64_t* m, const int64_t* n, const float* a,
                          const int64_t* lda) noexcept;

// ---- Tuning parameters --------------------------------------------------
int64_t zeb_lapack_ilaenv(const int64_t* ispec, const char* name, const char* opts,
                          const int64_t* n1, const int64_t* n2, const int64_t* n3,
                          const int64_t* n4, int64_t name_length, int64_t opts_length) noexcept;

// ---- Householder reflectors ---------------------------------------------
float zeb_lapack_snrm20(const int64_t* n, const float* x, const int64_t* incx) noexcept;
void zeb_lapack_slarfg(const int64_t* n, float* alpha, float* x, const int64_t* incx,
                       float* tau) noexcept;
// Reflector from a precomputed squared norm; with flag <= 0 x is not scaled
// and the deferred factor 1/(alpha - beta) is returned (and stored into
// xnorm2); with flag > 0 it is slarfg, and 1 is returned.
float zeb_lapack_slarfgn(const int64_t* n, float* alpha, float* x, const int64_t* incx,
                         float* xnorm2, float* tau, const int64_t* flag) noexcept;
void zeb_lapack_slarf(const char* side, const int64_t* m, const int64_t* n, const float* v,
                      const int64_t* incv, const float* tau, float* c, const int64_t* ldc,
                      float* work, int64_t side_length) noexcept;
// As slarf, with v(k) = 1 implied and never read or written.
void zeb_lapack_slarf1(const char* side, const int64_t* m, const int64_t* n, const int64_t* k,
                       const float* v, const int64_t* incv, const float* tau, float* c,
                       const int64_t* ldc, float* work, int64_t side_length) noexcept;
void zeb_lapack_slarft(const char* direct, const char* storev, const int64_t* n, const int64_t* k,
                       const float* v, const int64_t* ldv, const float* tau, float* t,
                       const int64_t* ldt, int64_t direct_length, int64_t storev_length) noexcept;
void zeb_lapack_slarfb(const char* side, const char* trans, const char* direct,
                       const char* storev, const int64_t* m, const int64_t* n, const int64_t* k,
                       const float* v, const int64_t* ldv, const float* t, const int64_t* ldt,
                       float* c, const int64_t* ldc, float* work, const int64_t* ldwork,
                       int64_t side_length, int64_t trans_length, int64_t direct_length,
                       int64_t storev_length) noexcept;
// flag := 1 if any of w(1..n) is NaN, above slamch('O') in magnitude or
// below `lower` in magnitude (zero included), else 0.
void zeb_lapack_scheckvec(const int64_t* n, const float* w, const float* lower,
                          int64_t* flag) noexcept;

// ---- QR and LQ factorisations -------------------------------------------
void zeb_lapack_sgeqrf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda, float* tau,
                       float* work, const int64_t* lwork, int64_t* info) noexcept;
void zeb_lapack_sgelqf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda, float* tau,
                       float* work, const int64_t* lwork, int64_t* info) noexcept;
void zeb_lapack_sgeqr2(const int64_t* m, const int64_t* n, float* a, const int64_t* lda, float* tau,
                       float* work, int64_t* info) noexcept;
void zeb_lapack_sgelq2(const int64_t* m, const int64_t* n, float* a, const int64_t* lda, float* tau,
                       float* work, int64_t* info) noexcept;
// The fused panel factorisations: the QR (LQ) of an m x n panel with its
// triangular factor T (n x n, respectively m x m, upper), using at least n
// (respectively m) floats of work.
void zeb_lapack_sgeqrf_pf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                          float* tau, float* t, const int64_t* ldt, float* work,
                          const int64_t* lwork) noexcept;
void zeb_lapack_sgelqf_pf(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                          float* tau, float* t, const int64_t* ldt, float* work,
                          const int64_t* lwork) noexcept;
void zeb_lapack_sorgqr(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                       const int64_t* lda, const float* tau, float* work, const int64_t* lwork,
                       int64_t* info) noexcept;
void zeb_lapack_sorglq(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                       const int64_t* lda, const float* tau, float* work, const int64_t* lwork,
                       int64_t* info) noexcept;
void zeb_lapack_sorg2r(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                       const int64_t* lda, const float* tau, float* work, int64_t* info) noexcept;
void zeb_lapack_sorgl2(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                       const int64_t* lda, const float* tau, float* work, int64_t* info) noexcept;
void zeb_lapack_sormqr(const char* side, const char* trans, const int64_t* m, const int64_t* n,
                       const int64_t* k, const float* a, const int64_t* lda, const float* tau,
                       float* c, const int64_t* ldc, float* work, const int64_t* lwork,
                       int64_t* info, int64_t side_length, int64_t trans_length) noexcept;
void zeb_lapack_sormlq(const char* side, const char* trans, const int64_t* m, const int64_t* n,
                       const int64_t* k, const float* a, const int64_t* lda, const float* tau,
                       float* c, const int64_t* ldc, float* work, const int64_t* lwork,
                       int64_t* info, int64_t side_length, int64_t trans_length) noexcept;
void zeb_lapack_sorm2r(const char* side, const char* trans, const int64_t* m, const int64_t* n,
                       const int64_t* k, const float* a, const int64_t* lda, const float* tau,
                       float* c, const int64_t* ldc, float* work, int64_t* info,
                       int64_t side_length, int64_t trans_length) noexcept;
void zeb_lapack_sorml2(const char* side, const char* trans, const int64_t* m, const int64_t* n,
                       const int64_t* k, const float* a, const int64_t* lda, const float* tau,
                       float* c, const int64_t* ldc, float* work, int64_t* info,
                       int64_t side_length, int64_t trans_length) noexcept;

// ---- Bidiagonal reduction -----------------------------------------------
void zeb_lapack_sgebrd(const int64_t* m, const int64_t* n, float* a, const int64_t* lda, float* d,
                       float* e, float* tauq, float* taup, float* work, const int64_t* lwork,
                       int64_t* info) noexcept;
void zeb_lapack_sgebd2(const int64_t* m, const int64_t* n, float* a, const int64_t* lda, float* d,
                       float* e, float* tauq, float* taup, float* work, int64_t* info) noexcept;
void zeb_lapack_slabrd(const int64_t* m, const int64_t* n, const int64_t* nb, float* a,
                       const int64_t* lda, float* d, float* e, float* tauq, float* taup, float* x,
                       const int64_t* ldx, float* y, const int64_t* ldy) noexcept;
// Two-stage reduction (dense to band, band to bidiagonal); nb is the
// bandwidth. Leaves d and e only: no reflectors in the standard layout.
void zeb_lapack_sgerdb(const char* jobu, const char* jobvt, const int64_t* m, const int64_t* n,
                       const int64_t* nb, float* a, const int64_t* lda, float* d, float* e,
                       float* tauq, float* taup, float* u, const int64_t* ldu, float* vt,
                       const int64_t* ldvt, float* work, const int64_t* lwork, int64_t* info,
                       int64_t jobu_length, int64_t jobvt_length) noexcept;

// ---- Bidiagonal transform factors ---------------------------------------
void zeb_lapack_sorgbr(const char* vect, const int64_t* m, const int64_t* n, const int64_t* k,
                       float* a, const int64_t* lda, const float* tau, float* work,
                       const int64_t* lwork, int64_t* info, int64_t vect_length) noexcept;
void zeb_lapack_sormbr(const char* vect, const char* side, const char* trans, const int64_t* m,
                       const int64_t* n, const int64_t* k, const float* a, const int64_t* lda,
                       const float* tau, float* c, const int64_t* ldc, float* work,
                       const int64_t* lwork, int64_t* info, int64_t vect_length,
                       int64_t side_length, int64_t trans_length) noexcept;

// ---- Singular values of a bidiagonal matrix -----------------------------
void zeb_lapack_slasq1(const int64_t* n, float* d, float* e, float* work, int64_t* info) noexcept;
void zeb_lapack_sbdsqr(const char* uplo, const int64_t* n, const int64_t* ncvt, const int64_t* nru,
                       const int64_t* ncc, float* d, float* e, float* vt, const int64_t* ldvt,
                       float* u, const int64_t* ldu, float* c, const int64_t* ldc, float* work,
                       int64_t* info, int64_t uplo_length) noexcept;
void zeb_lapack_slasr(const char* side, const char* pivot, const char* direct, const int64_t* m,
                      const int64_t* n, const float* c, const float* s, float* a,
                      const int64_t* lda, int64_t side_length, int64_t pivot_length,
                      int64_t direct_length) noexcept;

// ---- The singular value decomposition -----------------------------------
// Tiny matrices (2 <= min(m, n), max(m, n) <= 5): QR or LQ compression and
// a two-sided Jacobi kernel. jobu and jobvt in 'A', 'S', 'N'.
void zeb_lapack_sgesvd_small(const char* jobu, const char* jobvt, const int64_t* m,
                             const int64_t* n, float* a, const int64_t* lda, float* s, float* u,
                             const int64_t* ldu, float* vt, const int64_t* ldvt, float* work,
                             const int64_t* lwork, int64_t* info, int64_t jobu_length,
                             int64_t jobvt_length) noexcept;
// The internal entry of SGESVD, after the entry layer's argument checks.
void zeb_lapack_sgesvd(const char* jobu, const char* jobvt, const int64_t* m, const int64_t* n,
                       float* a, const int64_t* lda, float* s, float* u, const int64_t* ldu,
                       float* vt, const int64_t* ldvt, float* work, const int64_t* lwork,
                       int64_t* info, int64_t jobu_length, int64_t jobvt_length) noexcept;

}  // extern "C"
