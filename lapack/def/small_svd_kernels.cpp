// The small-SVD kernels of the def family: baseline SSE2, every product and
// every sum rounded on its own.

#include <emmintrin.h>
#include <stdint.h>

#include <type_traits>

#include "lapack/lapack.h"
#include "lapack/small_svd.h"

namespace {
#include "lapack/small_svd_kernels.inc"
#include "lapack/def/small_svd_arithmetic.inc"
}  // namespace

ZEB_SMALL_SVD_DEFINE_KERNELS(def, separate_arithmetic)
