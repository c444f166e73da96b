// The 16 x 4 kernel of the def family's Bulldozer/Zen driver on Zen
// processors: 256-bit FMA3 fused multiply-adds over the packed blocks of
// that driver. Compiled with AVX and FMA3 alone (see CMakeLists.txt); only
// the def driver calls it, and only when the Zen test answers yes.

#include <immintrin.h>
#include <stdint.h>

#include <type_traits>

#include "blas/gemm_sse.h"

namespace {
#include "blas/gemm_parts.inc"
#include "blas/gemm_kernel.inc"
#include "blas/def/gemm_tile16x4.inc"

using zen_tile = tile16x4_family<lanes8, lanes4, lanes2, lanes1>;
}  // namespace

extern "C" {
void zeb_blas_def_sgemm_kernel_0_zen(const int64_t* m, const int64_t* n, const int64_t* k,
                                     const float*, const float* a, const float* b, float* c,
                                     int64_t ldc) noexcept {
  micro_kernel<zen_tile, true, false>(m, n, k, a, b, c, ldc);
}
void zeb_blas_cnr_def_sgemm_kernel_0_zen(const int64_t* m, const int64_t* n, const int64_t* k,
                                         const float*, const float* a, const float* b, float* c,
                                         int64_t ldc) noexcept {
  micro_kernel<zen_tile, true, false>(m, n, k, a, b, c, ldc);
}
}  // extern "C"
