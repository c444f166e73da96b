// Vector primitives: the fronts, the dispatchers and the kernels of every
// family, all with the Fortran convention (every scalar by address).
//
// Theory of operation. A front (zeb_blas_saxpby, ...) makes the cheap early
// returns and calls its dispatcher (zeb_blas_xsaxpby, ...). The dispatcher
// binds itself on its first call to the kernel of the family that the
// processor class selects and from then on only jumps. The kernels
// zeb_blas_<family>_<op> compute the same mathematics; they differ in vector
// width and in rounding: def, cnr_def and mc3 round every product and sum
// separately, avx2 and avx512 fuse where noted. The Euclidean norm always
// accumulates in double precision.
//
// This header holds declarations only: it is included by the family
// translation units, which are compiled with their own instruction sets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fronts.
void zeb_blas_saxpby(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                     const float* beta, float* y, const int64_t* incy) noexcept;
void zeb_blas_scopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                    const int64_t* incy) noexcept;
void zeb_blas_sscal(const int64_t* n, const float* alpha, float* x, const int64_t* incx) noexcept;
void zeb_blas_saxpy(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                    float* y, const int64_t* incy) noexcept;

// Declares one operation under a family (or dispatcher) prefix.
#define ZEB_VECTOR_KERNELS(prefix)                                                              \
  void prefix##saxpby(const int64_t* n, const float* alpha, const float* x, const int64_t* incx, \
                      const float* beta, float* y, const int64_t* incy) noexcept;              \
  void prefix##scopy(const int64_t* n, const float* x, const int64_t* incx, float* y,          \
                     const int64_t* incy) noexcept;                                           \
  void prefix##sscal(const int64_t* n, const float* alpha, float* x, const int64_t* incx)      \
      noexcept;                                                                               \
  void prefix##saxpy(const int64_t* n, const float* alpha, const float* x, const int64_t* incx, \
                     float* y, const int64_t* incy) noexcept;                                 \
  float prefix##snrm2(const int64_t* n, const float* x, const int64_t* incx) noexcept;         \
  void prefix##sswap(const int64_t* n, float* x, const int64_t* incx, float* y,                \
                     const int64_t* incy) noexcept;                                           \
  void prefix##srot(const int64_t* n, float* x, const int64_t* incx, float* y,                 \
                    const int64_t* incy, const float* c, const float* s) noexcept;

// Dispatchers: zeb_blas_xsaxpby, zeb_blas_xscopy, ...
ZEB_VECTOR_KERNELS(zeb_blas_x)

// Kernels: zeb_blas_def_xsaxpby, ..., zeb_blas_avx512_xsrot.
ZEB_VECTOR_KERNELS(zeb_blas_def_x)
ZEB_VECTOR_KERNELS(zeb_blas_cnr_def_x)
ZEB_VECTOR_KERNELS(zeb_blas_mc3_x)
ZEB_VECTOR_KERNELS(zeb_blas_avx2_x)
ZEB_VECTOR_KERNELS(zeb_blas_avx512_x)

#undef ZEB_VECTOR_KERNELS

// The modified plane rotation of the AVX families, through which their
// rotation works. param = {flag, h11, h21, h12, h22}; flag -1 uses all four
// entries, 0 takes h11 = h22 = 1, 1 takes h12 = 1 and h21 = -1, and -2
// leaves both vectors unchanged.
void zeb_blas_avx2_xsrotm(const int64_t* n, float* x, const int64_t* incx, float* y,
                          const int64_t* incy, const float* param) noexcept;
void zeb_blas_avx512_xsrotm(const int64_t* n, float* x, const int64_t* incx, float* y,
                            const int64_t* incy, const float* param) noexcept;

#ifdef __cplusplus
}
#endif
