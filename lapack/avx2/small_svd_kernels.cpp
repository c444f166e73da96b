// The small-SVD kernels of the avx2 family: fused multiply-adds in the
// rotations, with the second product of each pair rounded first where the
// rotation is formed; 8-lane vectors in the rotation vector kernel.

#include <immintrin.h>
#include <stdint.h>

#include <type_traits>

#include "lapack/lapack.h"
#include "lapack/small_svd.h"

namespace {
#include "lapack/small_svd_kernels.inc"
#include "lapack/avx2/small_svd_arithmetic.inc"

struct avx2_wide {
  using wide = __m256;
  static constexpr int64_t wide_lanes = 8;
  static wide wload(const float* p) { return _mm256_loadu_ps(p); }
  static void wstore(float* p, wide value) { _mm256_storeu_ps(p, value); }
  static wide wmul(wide a, wide b) { return _mm256_mul_ps(a, b); }
  static wide wadd(wide a, wide b) { return _mm256_add_ps(a, b); }
  static wide wsub(wide a, wide b) { return _mm256_sub_ps(a, b); }
};

using avx2_arithmetic = fused_arithmetic<false, avx2_wide>;
}  // namespace

ZEB_SMALL_SVD_DEFINE_KERNELS(avx2, avx2_arithmetic)
