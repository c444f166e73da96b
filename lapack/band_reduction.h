// The routines of the two-stage bidiagonal reduction (sgerdb): the panel
// factorisations of the first stage (dense to band) and the band-to-
// bidiagonal reductions of the second, by Householder bulge chasing on
// ordinary column-major storage (sgbbrdm) or by Givens rotations on band
// storage (sgbbrd).
//
// Calling form of the LAPACK layer (see lapack/lapack.h). Band storage is
// the standard one: element (i, j) of the band lies at ab(ku+1+i-j, j).
#pragma once

#include <stdint.h>

extern "C" {

// One panel of the first stage. uplo 'L': QR of the m x nb column panel A;
// w1 := V (m x nb, unit diagonal written, zeros above it) and
// w2 := Z = V*T, so that Q' = I - V*Z'. uplo 'U': LQ of the nb x m row
// panel A; w1 := V (nb x m, unit diagonal, zeros below it) and
// w2 := Z = T*V, so that Q' = I - V'*Z. The reflector scalars go to tau.
// work/lwork is scratch for the fused panel kernels; a short one (even
// lwork = 0) selects the slower column-by-column code.
void zeb_lapack_sgerb2m(const char* uplo, const int64_t* m, const int64_t* nb, float* a,
                        const int64_t* lda, float* tau, float* w1, const int64_t* ldw1, float* w2,
                        const int64_t* ldw2, float* work, const int64_t* lwork,
                        int64_t uplo_length) noexcept;

// QR of the m x nb panel A column by column, forming V and Z = V*T as it
// goes (the fallback of sgerb2m('L')): per column, two SGEMV apply the
// earlier reflectors, SLARFG makes the new one, and two SGEMV extend Z.
void zeb_lapack_ssyrb2(const int64_t* m, const int64_t* nb, float* a, const int64_t* lda,
                       float* tau, float* v, const int64_t* ldv, float* z,
                       const int64_t* ldz) noexcept;

// The bulge-chasing kernels. sgbredr reduces the column segment a(1..n, 1)
// to its head a(1, 1) and applies the reflector to the ncols columns right
// of it, a(1..n, 2..ncols+1); sgbredc reduces the row segment a(1, 1..n)
// (stride lda) and applies it to the nrows rows below, a(2..nrows+1, 1..n).
// The reflector vector stays in the annihilated entries (v(1) = 1 implied).
// work holds ncols + 1 (nrows + 1) floats.
void zeb_lapack_sgbredr(const int64_t* n, const int64_t* ncols, float* a, const int64_t* lda,
                        float* tau, float* work) noexcept;
void zeb_lapack_sgbredc(const int64_t* n, const int64_t* nrows, float* a, const int64_t* lda,
                        float* tau, float* work) noexcept;

// Band to bidiagonal by Householder bulge chasing. The m x n band (kl sub-
// and ku superdiagonals) is held in ordinary column-major storage ab with
// zeros outside the band; it is overwritten. vect 'N', 'Q', 'P' or 'B'
// selects Q (m x m), P' (n x n), both or neither, formed from the identity;
// C (m x ncc) is overwritten by Q'*C. On exit work(1..k) holds the diagonal
// and work(k+1..2k-1) the superdiagonal (m >= n) or subdiagonal (m < n),
// k = min(m, n). lwork >= 2*(max(m, n) + kl + ku); a query answers that
// plus one. Argument errors are reported as "SGBBRDM".
void zeb_lapack_sgbbrdm(const char* vect, const int64_t* m, const int64_t* n, const int64_t* ncc,
                        const int64_t* kl, const int64_t* ku, float* ab, const int64_t* ldab,
                        float* q, const int64_t* ldq, float* pt, const int64_t* ldpt, float* c,
                        const int64_t* ldc, float* work, const int64_t* lwork, int64_t* info,
                        int64_t vect_length) noexcept;

// The standard Givens band reduction to upper bidiagonal form on band
// storage (ldab >= kl + ku + 1), with the standard arguments and a work of
// 2*max(m, n) floats. Argument errors are reported as "SGBBRD".
void zeb_lapack_sgbbrd(const char* vect, const int64_t* m, const int64_t* n, const int64_t* ncc,
                       const int64_t* kl, const int64_t* ku, float* ab, const int64_t* ldab,
                       float* d, float* e, float* q, const int64_t* ldq, float* pt,
                       const int64_t* ldpt, float* c, const int64_t* ldc, float* work,
                       int64_t* info, int64_t vect_length) noexcept;

// Copies the band (kl sub-, ku superdiagonals) of the dense m x n array A
// into band storage AB with ldab >= kl + ku + 1; entries of AB that lie
// outside the matrix are set to zero. AB may be A itself when ldab <= lda:
// the columns are moved in increasing order, each after the previous one.
void zeb_lapack_sden2band(const int64_t* m, const int64_t* n, const int64_t* kl,
                          const int64_t* ku, float* a, const int64_t* lda, float* ab,
                          const int64_t* ldab) noexcept;

}  // extern "C"
