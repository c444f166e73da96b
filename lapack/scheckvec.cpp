// The safety test of the fused panel kernels: may the products they formed
// in one pass be used as they are?
#include <math.h>

#include "lapack/lapack.h"

extern "C" void zeb_lapack_scheckvec(const int64_t* n, const float* w, const float* lower,
                                     int64_t* flag) noexcept {
  const float upper = zeb_lapack_slamch("O", 1);
  const float bound = *lower;
  // The comparison is written so that a NaN fails it as well.
  bool unsafe = false;
  for (int64_t i = 0; i < *n; ++i) {
    const float magnitude = fabsf(w[i]);
    unsafe |= !(magnitude >= bound && magnitude <= upper);
  }
  *flag = unsafe ? 1 : 0;
}
