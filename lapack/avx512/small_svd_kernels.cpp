// The small-SVD kernels of the avx512 family: fused multiply-adds in the
// rotations, with the first product of each pair rounded first where the
// rotation is formed; 16-lane vectors in the rotation vector kernel.

#include <immintrin.h>
#include <stdint.h>

#include <type_traits>

#include "lapack/lapack.h"
#include "lapack/small_svd.h"

namespace {
#include "lapack/small_svd_kernels.inc"
#include "lapack/avx2/small_svd_arithmetic.inc"

struct avx512_wide {
  using wide = __m512;
  static constexpr int64_t wide_lanes = 16;
  static wide wload(const float* p) { return _mm512_loadu_ps(p); }
  static void wstore(float* p, wide value) { _mm512_storeu_ps(p, value); }
  static wide wmul(wide a, wide b) { return _mm512_mul_ps(a, b); }
  static wide wadd(wide a, wide b) { return _mm512_add_ps(a, b); }
  static wide wsub(wide a, wide b) { return _mm512_sub_ps(a, b); }
};

using avx512_arithmetic = fused_arithmetic<true, avx512_wide>;
}  // namespace

ZEB_SMALL_SVD_DEFINE_KERNELS(avx512, avx512_arithmetic)
