// A reflector from a squared norm that the caller has already formed,
// together with other dot products, in one pass over the column. When those
// values were all found safe (flag <= 0) the reflector follows from the
// squared norm without rescaling, and x is left unscaled: the caller applies
// the returned factor 1/(alpha - beta) later, inside an update it makes
// anyway. Otherwise the careful generator does everything.
#include <math.h>

#include "lapack/lapack.h"

extern "C" float zeb_lapack_slarfgn(const int64_t* n, float* alpha, float* x, const int64_t* incx,
                                    float* xnorm2, float* tau, const int64_t* flag) noexcept {
  if (*flag > 0 || *n <= 1) {
    zeb_lapack_slarfg(n, alpha, x, incx, tau);
    *xnorm2 = 1.0f;
    return 1.0f;
  }
  const float xnorm = sqrtf(*xnorm2);
  // c = -beta; e = alpha - beta is computed without cancellation because
  // c carries the sign of alpha.
  const float c = copysignf(zeb_lapack_slapy2(alpha, &xnorm), *alpha);
  const float e = *alpha + c;
  *tau = e / c;
  *alpha = -c;
  const float factor = 1.0f / e;
  *xnorm2 = factor;
  return factor;
}
