// slapy2: sqrt(x*x + y*y), computed as w*sqrt(1 + (z/w)^2) with w the larger
// and z the smaller magnitude so that no square overflows or underflows.
#include <cmath>

#include "lapack/lapack.h"

extern "C" float zeb_lapack_slapy2(const float* x, const float* y) noexcept {
  // A NaN comes back as it is; y's NaN wins when both are NaN.
  if (zeb_lapack_sisnan(y)) return *y;
  if (zeb_lapack_sisnan(x)) return *x;
  const float overflow = zeb_lapack_slamch("O", 1);
  const float x_magnitude = std::fabs(*x);
  const float y_magnitude = std::fabs(*y);
  const float larger = x_magnitude > y_magnitude ? x_magnitude : y_magnitude;
  const float smaller = x_magnitude > y_magnitude ? y_magnitude : x_magnitude;
  if (smaller == 0.0f || larger > overflow) return larger;
  const float ratio = smaller / larger;
  return larger * std::sqrt(1.0f + ratio * ratio);
}
