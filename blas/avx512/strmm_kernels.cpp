// The avx512 family's triangular-multiply kernels: the triangle kernels on the
// 48 x 8 register tile (and their reproducible twins), the triangular
// packers over the family's GEMM packers, and the unit-diagonal scalers. The
// code is the shared body of blas/strmm_kernel.inc over the family's vector
// type, instantiated under the family's exported names.

#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm_engine.h"
#include "blas/strmm_engine.h"

namespace {

#include "blas/avx512/gemm_vectors.inc"
#include "blas/gemm_kernel.inc"
#include "blas/strmm_kernel.inc"

}  // namespace

ZEB_STRMM_KERNEL_ENTRIES(avx512, avx512_family, 48, 8)
