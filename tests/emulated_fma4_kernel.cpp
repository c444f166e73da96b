// The Bulldozer kernel's source (blas/def/gemm_kernel_bulldozer.cpp: the
// micro-kernel body over the FMA4 parts) compiled against loops that do what
// the FMA4 instructions do: each lane a*b + c with one rounding (the scalar
// form computes lane 0 and clears the others). Compiled with AVX alone (see
// tests/CMakeLists.txt); nothing here runs unless the caller found AVX.

#include <immintrin.h>
#include <stdint.h>

#include <cmath>
#include <type_traits>

#include "tests/emulated_fma4_kernel.h"

namespace {

__m256 _mm256_macc_ps(__m256 a, __m256 b, __m256 c) {
  alignas(32) float x[8], y[8], z[8];
  _mm256_store_ps(x, a);
  _mm256_store_ps(y, b);
  _mm256_store_ps(z, c);
  for (int l = 0; l < 8; ++l) z[l] = std::fma(x[l], y[l], z[l]);
  return _mm256_load_ps(z);
}
__m128 _mm_macc_ps(__m128 a, __m128 b, __m128 c) {
  alignas(16) float x[4], y[4], z[4];
  _mm_store_ps(x, a);
  _mm_store_ps(y, b);
  _mm_store_ps(z, c);
  for (int l = 0; l < 4; ++l) z[l] = std::fma(x[l], y[l], z[l]);
  return _mm_load_ps(z);
}
__m128 _mm_macc_ss(__m128 a, __m128 b, __m128 c) {
  return _mm_set_ss(std::fma(_mm_cvtss_f32(a), _mm_cvtss_f32(b), _mm_cvtss_f32(c)));
}

#include "blas/gemm_parts.inc"
#include "blas/gemm_kernel.inc"
#include "blas/def/gemm_tile16x4.inc"
#include "blas/def/gemm_fma4_parts.inc"

}  // namespace

namespace zeb::fma4_loops {

void kernel_0_bdz(const int64_t* m, const int64_t* n, const int64_t* k, const float*,
                  const float* a, const float* b, float* c, int64_t ldc) {
  micro_kernel<fma4_tile, true, false>(m, n, k, a, b, c, ldc);
}

}  // namespace zeb::fma4_loops
