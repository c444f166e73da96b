// The slange kernel of the mc3 family (SSE4.2), four lanes per register.
#include <emmintrin.h>
#include <stdint.h>

#include <cmath>
#include <limits>

#include "blas/vector_kernels.h"
#include "lapack/norm_kernels.h"
#include "service/zeb_service.h"

namespace {
#include "lapack/def/norm_vectors.inc"
#include "lapack/slange_kernel.inc"
}  // namespace

extern "C" float zeb_lapack_ps_mc3_xslange(const char* norm, const int64_t* m, const int64_t* n,
                                           const float* a, const int64_t* lda, float* work,
                                           int64_t) noexcept {
  return matrix_norm<sse_norm_vectors>(norm, m, n, a, lda, work);
}
