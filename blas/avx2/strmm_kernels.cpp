// The avx2 family's triangular-multiply kernels: the triangle kernels on the
// 24 x 4 register tile (and their reproducible twins), the triangular
// packers over the family's GEMM packers, and the unit-diagonal scalers. The
// code is the shared body of blas/strmm_kernel.inc over the family's vector
// type, instantiated under the family's exported names.

#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm_engine.h"
#include "blas/strmm_engine.h"

namespace {

#include "blas/avx2/gemm_vectors.inc"
#include "blas/gemm_kernel.inc"
#include "blas/strmm_kernel.inc"

}  // namespace

ZEB_STRMM_KERNEL_ENTRIES(avx2, avx2_family, 24, 4)
