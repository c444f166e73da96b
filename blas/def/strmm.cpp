// The triangular multiply of the def family (baseline SSE2): every product
// and sum rounded on its own. The family entry works
// through diagonal blocks and the family's SGEMM (blas/strmm_blocked.inc);
// the column-by-column routine needs no scratch memory.

#include <stdint.h>

#include "blas/gemm.h"
#include "blas/strmm_kernels.h"

namespace {
#include "blas/strmm_pst.inc"
#include "blas/strmm_blocked.inc"
}  // namespace

ZEB_STRMM_SSE_ENTRIES(def, generic_family_product)
