// The triangular multiply of the avx2 family: the family entry and the
// no-buffer routine, whose updates are fused multiply-adds over whole
// vectors of rows, the last one masked.

#include <immintrin.h>
#include <stdint.h>

#include "blas/strmm_kernels.h"

namespace {
#include "blas/avx2/vector_traits.inc"
#include "blas/strmm_pst.inc"
}  // namespace

ZEB_STRMM_PST_ENTRY(avx2, fused_columns<avx2_vectors>)

extern "C" void zeb_blas_avx2_xstrmm(ZEB_STRMM_ARGUMENTS) noexcept {
  zeb_blas_avx2_strmm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
