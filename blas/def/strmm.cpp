// The triangular multiply of the def family (baseline SSE2): every product
// and sum rounded on its own. The family entry computes
// the product column by column, without scratch memory.

#include <stdint.h>

#include "blas/strmm_kernels.h"

namespace {
#include "blas/strmm_pst.inc"
}  // namespace

ZEB_STRMM_PST_ENTRY(def, separate_columns)

extern "C" void zeb_blas_def_xstrmm(ZEB_STRMM_ARGUMENTS) noexcept {
  zeb_blas_def_strmm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
