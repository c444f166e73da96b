// The blocked matrix multiply of the def family (baseline SSE2): the family
// entry zeb_blas_def_xsgemm, the generic driver with its 8 x 4 kernels, the
// Bulldozer/Zen and Barcelona drivers and every packer, from the shared body
// blas/def/gemm_blocked.inc. The fused 16 x 4 kernels of the Bulldozer/Zen
// driver live in files of their own, compiled with their instruction sets.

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

ZEB_DEF_ROUTINES(def)
}  // namespace

ZEB_DEF_BLOCKED_ENTRIES(def)
