// The matrix multiply of the cnr_def family, chosen when a reproducibility
// branch is set: the direct path, the def family's 128-bit body once more.
// Its loops never branch on the alignment of the data, so results do not
// depend on where the matrices lie in memory.

#include "blas/gemm.h"

#include <emmintrin.h>
#include <stdint.h>

namespace {
#include "blas/def/gemm_direct.inc"
}  // namespace

extern "C" {

void zeb_blas_cnr_def_sgemm_pst(const char* transa, const char* transb, const int64_t* m,
                                const int64_t* n, const int64_t* k, const float* alpha,
                                const float* a, const int64_t* lda, const float* b,
                                const int64_t* ldb, const float* beta, float* c,
                                const int64_t* ldc) noexcept {
  direct_product(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // extern "C"
