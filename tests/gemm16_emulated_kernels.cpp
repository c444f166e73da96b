// The library's 16-bit kernel sources, built with the scalar stand-ins of
// tests/gemm16_emulated_intrinsics.h instead of the dot-product and tile
// instructions. This unit is compiled with AVX-512 F/BW/VL/DQ only and holds
// no static initialisation, so it is safe in a program that runs on any
// processor as long as its functions are called only on AVX-512 ones.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "tests/gemm16_emulated_intrinsics.h"
#include "tests/gemm16_emulated.h"

namespace {
namespace dot {
#include "blas/avx512/gemm16_dot_kernel.inc"
}  // namespace dot
#include "blas/avx512/gemm16_tile_precisions.inc"

template <bool accumulate>
void dot_kernel(const int64_t* m, const int64_t* n, const int64_t* k, const float* alpha,
                const uint16_t* a, const uint16_t* b, float* c, int64_t ldc) noexcept {
  dot::dot_kernel<accumulate>(*m, *n, *k, *alpha, a, b, c, ldc);
}
template <bool accumulate>
void bf16_tile_kernel(const int64_t* m, const int64_t* n, const int64_t* k, const float*,
                      const uint16_t* a, const uint16_t* b, float* c, int64_t ldc) noexcept {
  bf16_tiles::tile_kernel<accumulate>(*m, *n, *k, a, b, c, ldc);
}
template <bool accumulate>
void f16_tile_kernel(const int64_t* m, const int64_t* n, const int64_t* k, const float*,
                     const uint16_t* a, const uint16_t* b, float* c, int64_t ldc) noexcept {
  f16_tiles::tile_kernel<accumulate>(*m, *n, *k, a, b, c, ldc);
}
void gemv_t(const int64_t* m, const int64_t* n, const float* alpha, const uint16_t* a,
            const int64_t* lda, const uint16_t* x, float* y) noexcept {
  dot::gemv_t(*m, *n, *alpha, a, *lda, x, y);
}
void gemv_n(const int64_t* m, const int64_t* n, const float* alpha, const uint16_t* a,
            const int64_t* lda, const uint16_t* x, float* y) noexcept {
  dot::gemv_n(*m, *n, *alpha, a, *lda, x, y);
}

}  // namespace

namespace zeb::emulated {

kernel_set kernels() noexcept {
  return {dot_kernel<true>,        dot_kernel<false>,       bf16_tile_kernel<true>,
          bf16_tile_kernel<false>, f16_tile_kernel<true>,   f16_tile_kernel<false>,
          ::gemv_t,                ::gemv_n};
}

}  // namespace zeb::emulated
