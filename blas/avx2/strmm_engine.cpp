// The triangular multiply of the avx2 family: the family entry
// zeb_blas_avx2_xstrmm, the small-order routine, the four triangular drivers
// on the descriptor-driven engine, and the no-buffer routine, whose updates
// are fused multiply-adds over whole vectors of rows, the last one masked.
// The code is the shared bodies of blas/strmm_engine.inc and
// blas/strmm_pst.inc over the family's types.

#include <immintrin.h>
#include <stdint.h>

#include <type_traits>

#include "blas/gemm.h"
#include "blas/gemm_engine.h"
#include "blas/gemm_small.h"
#include "blas/strmm_engine.h"
#include "blas/strmm_kernels.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

#include "blas/avx2/gemm_vectors.inc"
#include "blas/avx2/vector_traits.inc"
#include "blas/gemm_engine.inc"
#include "blas/strmm_pst.inc"
#include "blas/strmm_engine.inc"

ZEB_GEMM_ROUTINES(avx2)

}  // namespace

ZEB_STRMM_PST_ENTRY(avx2, fused_columns<avx2_vectors>)
ZEB_STRMM_ENGINE_ENTRIES(avx2, avx2_family, avx2_vectors)
