// The library's 16-bit dot-product and tile kernel sources compiled a second
// time against tests/gemm16_emulated_intrinsics.h (see
// tests/gemm16_emulated_kernels.cpp), with the library's kernel argument
// lists. They need AVX-512 F, BW and VL, nothing more.
#pragma once

#include <stdint.h>

namespace zeb::emulated {

using inner_kernel = void (*)(const int64_t* m, const int64_t* n, const int64_t* k,
                              const float* alpha, const uint16_t* a, const uint16_t* b, float* c,
                              int64_t ldc) noexcept;
using gemv_kernel = void (*)(const int64_t* m, const int64_t* n, const float* alpha,
                             const uint16_t* a, const int64_t* lda, const uint16_t* x,
                             float* y) noexcept;

struct kernel_set {
  inner_kernel dot, dot_b0, bf16_tile, bf16_tile_b0, f16_tile, f16_tile_b0;
  gemv_kernel gemv_t, gemv_n;
};

// The emulated kernels (plain function addresses; no code runs until one is
// called).
kernel_set kernels() noexcept;

}  // namespace zeb::emulated
