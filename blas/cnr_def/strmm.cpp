// The triangular multiply of the cnr_def family, chosen when a
// reproducibility branch is set: the def family's code once more, whose
// loops never branch on the alignment of the data. The family entry works
// through diagonal blocks and the family's SGEMM (blas/strmm_blocked.inc);
// the column-by-column routine needs no scratch memory.

#include <stdint.h>

#include "blas/gemm.h"
#include "blas/strmm_kernels.h"

namespace {
#include "blas/strmm_pst.inc"
#include "blas/strmm_blocked.inc"
}  // namespace

ZEB_STRMM_SSE_ENTRIES(cnr_def, generic_family_product)
