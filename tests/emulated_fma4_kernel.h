// The def family's Bulldozer kernel compiled a second time, with the three
// FMA4 intrinsics it uses written as plain fused loops, so that its tiles,
// edges and order of operations are tested on processors without FMA4.
// The function needs AVX (the kernel's 256-bit vectors): callers check it.
#pragma once

#include <stdint.h>

namespace zeb::fma4_loops {

// The kernel contract of zeb_blas_def_sgemm_kernel_0_bdz.
void kernel_0_bdz(const int64_t* m, const int64_t* n, const int64_t* k, const float* alpha,
                  const float* a, const float* b, float* c, int64_t ldc);

}  // namespace zeb::fma4_loops
