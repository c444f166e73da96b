// The Euclidean norm by a scaled sum of squares, in plain single-precision
// arithmetic. The reflector generator uses this routine rather than the
// vectorised SNRM2 so that its reflectors are the same bits whichever kernel
// family the processor selects.
#include <math.h>

#include "lapack/lapack.h"

extern "C" float zeb_lapack_snrm20(const int64_t* n, const float* x, const int64_t* incx) noexcept {
  const int64_t count = *n, step = *incx;
  if (count <= 0 || step <= 0) return 0.0f;
  if (count == 1) return fabsf(x[0]);
  // The norm is scale*sqrt(sum): scale is the largest magnitude seen so far,
  // so no square can overflow. A NaN element is not skipped as a zero is,
  // and it makes the sum NaN.
  float scale = 0.0f, sum = 1.0f;
  for (int64_t i = 0; i < count; ++i) {
    const float value = x[i * step];
    if (value == 0.0f) continue;
    const float magnitude = fabsf(value);
    if (scale < magnitude) {
      const float ratio = scale / magnitude;
      sum = 1.0f + sum * (ratio * ratio);
      scale = magnitude;
    } else {
      const float ratio = magnitude / scale;
      sum += ratio * ratio;
    }
  }
  return scale * sqrtf(sum);
}
