// The avx512 family's GEMM micro-kernels and panel packers: the 48 x 8 register tile (three 16-lane vectors by eight columns) with every
// edge tile, the beta wrappers, the down and right packers and the copy
// routines over them. The code is the shared bodies of blas/gemm_kernel.inc
// and blas/gemm_pack.inc over the family's vector type, instantiated under
// the family's exported names.

#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm_engine.h"

namespace {

#include "blas/avx512/gemm_vectors.inc"
#include "blas/gemm_kernel.inc"
#include "blas/gemm_pack.inc"

}  // namespace

ZEB_GEMM_KERNEL_ENTRIES(avx512, avx512_family)
ZEB_GEMM_PACK_ENTRIES(avx512, avx512_family, 48, 8)
