// The triangular multiply of the cnr_def family, chosen when a
// reproducibility branch is set: the def family's code once more, whose
// loops never branch on the alignment of the data. The family entry computes
// the product column by column, without scratch memory.

#include <stdint.h>

#include "blas/strmm_kernels.h"

namespace {
#include "blas/strmm_pst.inc"
}  // namespace

ZEB_STRMM_PST_ENTRY(cnr_def, separate_columns)

extern "C" void zeb_blas_cnr_def_xstrmm(ZEB_STRMM_ARGUMENTS) noexcept {
  zeb_blas_cnr_def_strmm_pst(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
