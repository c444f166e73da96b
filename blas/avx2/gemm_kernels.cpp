// The avx2 family's GEMM micro-kernels and panel packers: the 24 x 4 register tile (three 8-lane vectors by four columns) with every
// edge tile, the beta wrappers, the down and right packers and the copy
// routines over them. The code is the shared bodies of blas/gemm_kernel.inc
// and blas/gemm_pack.inc over the family's vector type, instantiated under
// the family's exported names.

#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm_engine.h"

namespace {

#include "blas/avx2/gemm_vectors.inc"
#include "blas/gemm_kernel.inc"
#include "blas/gemm_pack.inc"

}  // namespace

ZEB_GEMM_KERNEL_ENTRIES(avx2, avx2_family)
ZEB_GEMM_PACK_ENTRIES(avx2, avx2_family, 24, 4)
