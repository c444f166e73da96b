// sisnan: 1 when x is a NaN, else 0; a NaN is the only value that differs
// from itself.
#include "lapack/lapack.h"

extern "C" int64_t zeb_lapack_sisnan(const float* x) noexcept { return zeb_lapack_slaisnan(x, x); }
