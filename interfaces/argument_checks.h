// Argument checks of the public matrix routines. Each returns 0 when the
// arguments are valid; otherwise it reports the first bad argument through
// the error handler, with the routine's name and the argument's 1-based
// position, and returns 1.
#pragma once

#include <stdint.h>

extern "C" {

int zeb_blas_errchk_sgemm(const char* transa, const char* transb, const int64_t* m,
                          const int64_t* n, const int64_t* k, const float* alpha, const float* a,
                          const int64_t* lda, const float* b, const int64_t* ldb,
                          const float* beta, const float* c, const int64_t* ldc, int64_t len1,
                          int64_t len2) noexcept;
int zeb_blas_errchk_gemm_f16f16f32(const char* transa, const char* transb, const int64_t* m,
                                   const int64_t* n, const int64_t* k, const float* alpha,
                                   const uint16_t* a, const int64_t* lda, const uint16_t* b,
                                   const int64_t* ldb, const float* beta, const float* c,
                                   const int64_t* ldc, int64_t len1, int64_t len2) noexcept;
int zeb_blas_errchk_gemm_bf16bf16f32(const char* transa, const char* transb, const int64_t* m,
                                     const int64_t* n, const int64_t* k, const float* alpha,
                                     const uint16_t* a, const int64_t* lda, const uint16_t* b,
                                     const int64_t* ldb, const float* beta, const float* c,
                                     const int64_t* ldc, int64_t len1, int64_t len2) noexcept;

// Also sets *info to 0, or to minus the bad argument's position.
int zeb_lapack_errchk_sgesvd(const char* jobu, const char* jobvt, const int64_t* m,
                             const int64_t* n, const float* a, const int64_t* lda, const float* s,
                             const float* u, const int64_t* ldu, const float* vt,
                             const int64_t* ldvt, const float* work, const int64_t* lwork,
                             int64_t* info, int64_t len1, int64_t len2) noexcept;

}  // extern "C"
