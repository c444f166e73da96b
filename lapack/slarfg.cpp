// Generation of an elementary reflector H = I - tau*v*v' with
// H*(alpha; x) = (beta; 0) and v(1) = 1; x is overwritten with v(2..n).
#include <math.h>

#include "blas/vector_kernels.h"
#include "lapack/lapack.h"

namespace {

// A tiny beta is brought into the normal range by at most this many
// multiplications by 1/safmin before the reflector is formed.
constexpr int max_rescalings = 20;

}  // namespace

extern "C" void zeb_lapack_slarfg(const int64_t* n, float* alpha, float* x, const int64_t* incx,
                                  float* tau) noexcept {
  if (*n <= 1) {
    *tau = 0.0f;
    return;
  }
  const int64_t length = *n - 1;
  float xnorm = zeb_lapack_snrm20(&length, x, incx);
  if (xnorm == 0.0f) {
    *tau = 0.0f;
    return;
  }
  float beta = -copysignf(zeb_lapack_slapy2(alpha, &xnorm), *alpha);
  const float safmin = zeb_lapack_slamch("S", 1) / zeb_lapack_slamch("E", 1);
  int rescalings = 0;
  if (fabsf(beta) < safmin) {
    // beta (and with it the whole vector) may have lost accuracy to
    // underflow: scale up and recompute the norm.
    const float inverse = 1.0f / safmin;
    do {
      ++rescalings;
      zeb_blas_sscal(&length, &inverse, x, incx);
      beta *= inverse;
      *alpha *= inverse;
    } while (fabsf(beta) < safmin && rescalings < max_rescalings);
    xnorm = zeb_lapack_snrm20(&length, x, incx);
    beta = -copysignf(zeb_lapack_slapy2(alpha, &xnorm), *alpha);
  }
  *tau = (beta - *alpha) / beta;
  const float factor = 1.0f / (*alpha - beta);
  zeb_blas_sscal(&length, &factor, x, incx);
  for (int i = 0; i < rescalings; ++i) beta *= safmin;
  *alpha = beta;
}
