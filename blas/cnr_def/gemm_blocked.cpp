// The blocked matrix multiply of the cnr_def family, chosen when a
// reproducibility branch is set: the def family's code under the cnr_def
// names (blas/def/gemm_blocked.inc). Under such a branch the processor tests
// answer no, so its entry always runs the generic kernels, whose results do
// not depend on the alignment of the data.

#include <emmintrin.h>
#include <stdint.h>

#include <type_traits>

#include "blas/gemm_sse.h"
#include "blas/level2.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {
#include "blas/gemm_sse_pack.inc"
#include "blas/def/gemm_blocked.inc"

ZEB_DEF_ROUTINES(cnr_def)
}  // namespace

ZEB_DEF_BLOCKED_ENTRIES(cnr_def)
