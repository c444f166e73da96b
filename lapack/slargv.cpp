// slargv: a vector of plane rotations. For each pair (f, g) = (x(i), y(i))
// the rotation with c(i) and s(i) (stored over y(i)) takes (f, g) to
// (r, 0), and r is stored over x(i). The larger of |f| and |g| divides the
// other, so no square overflows.
#include <cmath>

#include "lapack/lapack.h"

extern "C" void zeb_lapack_slargv(const int64_t* n, float* x, const int64_t* incx, float* y,
                                  const int64_t* incy, float* c, const int64_t* incc) noexcept {
  int64_t ix = 0, iy = 0, ic = 0;
  for (int64_t i = 0; i < *n; ++i, ix += *incx, iy += *incy, ic += *incc) {
    const float f = x[ix], g = y[iy];
    if (g == 0.0f) {
      c[ic] = 1.0f;
    } else if (f == 0.0f) {
      c[ic] = 0.0f;
      y[iy] = 1.0f;
      x[ix] = g;
    } else if (std::fabs(f) > std::fabs(g)) {
      const float t = g / f;
      const float tt = std::sqrt(1.0f + t * t);
      c[ic] = 1.0f / tt;
      y[iy] = t * c[ic];
      x[ix] = f * tt;
    } else {
      const float t = f / g;
      const float tt = std::sqrt(1.0f + t * t);
      y[iy] = 1.0f / tt;
      c[ic] = t * y[iy];
      x[ix] = g * tt;
    }
  }
}
