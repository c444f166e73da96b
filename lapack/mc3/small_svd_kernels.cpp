// The small-SVD kernels of the mc3 family: the separately rounded 128-bit
// arithmetic of the def family, compiled for SSE4.2.

#include <nmmintrin.h>
#include <stdint.h>

#include <type_traits>

#include "lapack/lapack.h"
#include "lapack/small_svd.h"

namespace {
#include "lapack/small_svd_kernels.inc"
#include "lapack/def/small_svd_arithmetic.inc"
}  // namespace

ZEB_SMALL_SVD_DEFINE_KERNELS(mc3, separate_arithmetic)
