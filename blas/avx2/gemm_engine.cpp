// The avx2 family's GEMM entry and blocked driver: the family entry
// zeb_blas_avx2_xsgemm, the strategy and kernel-info set-up, the buffer plan,
// the generic driver, the C scaler, the no-buffer fallback and the direct
// path. The code is the shared bodies of blas/gemm_engine.inc and
// blas/gemm_direct.inc over the family's vector type.

#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm.h"
#include "blas/gemm_engine.h"
#include "blas/gemm_small.h"
#include "blas/strmm_engine.h"
#include "blas/strmm_kernels.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

#include "blas/avx2/gemm_vectors.inc"
#include "blas/gemm_engine.inc"
#include "blas/gemm_direct.inc"

ZEB_GEMM_ROUTINES(avx2)

}  // namespace

ZEB_GEMM_ENGINE_ENTRIES(avx2, avx2_family)
ZEB_GEMM_DIRECT_ENTRY(avx2, avx2_family)
