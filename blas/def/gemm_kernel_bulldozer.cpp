// The 16 x 4 kernel of the def family's Bulldozer/Zen driver on Bulldozer
// processors: the Zen kernel's loop with the four-operand FMA4 multiply-add.
// Compiled with AVX and FMA4 alone (see CMakeLists.txt); only the def driver
// calls it, and only when the Bulldozer test answers yes and the Zen test
// no.

#include <x86intrin.h>
#include <stdint.h>

#include <type_traits>

#include "blas/gemm_sse.h"

namespace {
#include "blas/gemm_parts.inc"
#include "blas/gemm_kernel.inc"
#include "blas/def/gemm_tile16x4.inc"
#include "blas/def/gemm_fma4_parts.inc"
}  // namespace

extern "C" {
void zeb_blas_def_sgemm_kernel_0_bdz(const int64_t* m, const int64_t* n, const int64_t* k,
                                     const float*, const float* a, const float* b, float* c,
                                     int64_t ldc) noexcept {
  micro_kernel<fma4_tile, true, false>(m, n, k, a, b, c, ldc);
}
void zeb_blas_cnr_def_sgemm_kernel_0_bdz(const int64_t* m, const int64_t* n, const int64_t* k,
                                         const float*, const float* a, const float* b, float* c,
                                         int64_t ldc) noexcept {
  micro_kernel<fma4_tile, true, false>(m, n, k, a, b, c, ldc);
}
}  // extern "C"
