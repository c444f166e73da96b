// slaisnan: x differs from y. Kept apart from sisnan so that a compiler
// cannot fold the comparison of a value with itself.
#include "lapack/lapack.h"

extern "C" int64_t zeb_lapack_slaisnan(const float* x, const float* y) noexcept {
  return *x != *y ? 1 : 0;
}
