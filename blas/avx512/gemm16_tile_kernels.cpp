// The avx512 family's tile kernels of the 16-bit products (AMX-BF16 and
// AMX-FP16). This unit alone is compiled with the tile instructions; its
// routines are only called once the processor has been found to have them
// and the operating system has granted the tile data state.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/avx512/gemm16_native.h"

// The half-precision tile product, for compilers whose intrinsics stop at
// the bfloat16 one: the instruction itself, in the same operand order.
#ifndef _tile_dpfp16ps
#define _tile_dpfp16ps(dst, src1, src2) \
  __asm__ volatile("tdpfp16ps %%tmm" #src2 ", %%tmm" #src1 ", %%tmm" #dst ::)
#endif

namespace {
#include "blas/avx512/gemm16_tile_precisions.inc"
}  // namespace

extern "C" {

#define ZEB_GEMM16_TILE_ENTRY(name, space, accumulate)                                         \
  void name(const int64_t* m, const int64_t* n, const int64_t* k, const float*,                \
            const uint16_t* a, const uint16_t* b, float* c, int64_t ldc) noexcept {            \
    space::tile_kernel<accumulate>(*m, *n, *k, a, b, c, ldc);                                  \
  }

ZEB_GEMM16_TILE_ENTRY(zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_amx, bf16_tiles, true)
ZEB_GEMM16_TILE_ENTRY(zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_b0_amx, bf16_tiles, false)
ZEB_GEMM16_TILE_ENTRY(zeb_blas_avx512_sinternal_gemm_f16f16f32_kernel_amx, f16_tiles, true)
ZEB_GEMM16_TILE_ENTRY(zeb_blas_avx512_sinternal_gemm_f16f16f32_kernel_b0_amx, f16_tiles, false)

#undef ZEB_GEMM16_TILE_ENTRY

}  // extern "C"
