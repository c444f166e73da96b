// The two kernels of the small singular value decomposition: the two-sided
// Jacobi diagonalisation of a square matrix of order at most five, with its
// rotations accumulated into U and V', and the application of a vector of
// plane rotations to pairs of elements (used by the Givens band reduction).
// Both are chosen once per process by a table-style dispatcher
// (zeb_lapack_ps_<routine>) among the family kernels
// zeb_lapack_ps_<family>_<routine>.
//
// Calling form of the LAPACK layer (see lapack/lapack.h): arguments by
// address, one trailing length per character argument.
//
// Declarations only: also included by the family translation units.
#pragma once

#include <stdint.h>

extern "C" {

// sgesvd_square_small: ju and jvt are 'Y' (start U, respectively V', from
// the identity), 'U' (U or V' already holds the orthogonal factor of a QR or
// LQ compression: the rotations multiply into it) or 'N' (not wanted). Only
// the leading min(m, n) square of A is active; U is m x nu and V' is nvt x n.
// On exit s holds the singular values in decreasing order; the workspace is
// not used. info is 0.
//
// slartv: for i = 1..n, x(i) := c(i)*x(i) + s(i)*y(i) and
// y(i) := c(i)*y(i) - s(i)*x(i), both from the old values; every product
// and sum rounded on its own, so that every family gives the same bits.
#define ZEB_SMALL_SVD_KERNELS(prefix)                                                             \
  void prefix##sgesvd_square_small(const char* ju, const char* jvt, const int64_t* m,             \
                                   const int64_t* n, float* a, const int64_t* lda, float* s,      \
                                   const int64_t* nu, float* u, const int64_t* ldu,               \
                                   const int64_t* nvt, float* vt, const int64_t* ldvt,            \
                                   float* work, const int64_t* lwork, int64_t* info,              \
                                   int64_t ju_length, int64_t jvt_length) noexcept;               \
  void prefix##slartv(const int64_t* n, float* x, const int64_t* incx, float* y,                  \
                      const int64_t* incy, const float* c, const float* s, const int64_t* incc)   \
      noexcept;

// The dispatchers, then the kernels of each family.
ZEB_SMALL_SVD_KERNELS(zeb_lapack_ps_)
ZEB_SMALL_SVD_KERNELS(zeb_lapack_ps_def_)
ZEB_SMALL_SVD_KERNELS(zeb_lapack_ps_mc3_)
ZEB_SMALL_SVD_KERNELS(zeb_lapack_ps_avx2_)
ZEB_SMALL_SVD_KERNELS(zeb_lapack_ps_avx512_)

#undef ZEB_SMALL_SVD_KERNELS

}  // extern "C"
