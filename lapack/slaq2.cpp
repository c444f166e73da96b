// One shifted QR sweep, bottom to top, on the unreduced block d(ll..m),
// e(ll..m-1): the mirror image of slaq1, chasing the bulge from the bottom
// of the block to its top.
//
// Rotation i - ll (plane i-1, i) is recorded at entry i - ll - 1, with its
// sine negated, so that both sequences apply with slasr's 'B' direction
// exactly as recorded.
#include <cmath>

#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"

extern "C" void zeb_lapack_slaq2(const int64_t* ll_in, const int64_t* m_in, float* d, float* e,
                                 float* right_cos, float* right_sin, float* left_cos,
                                 float* left_sin, const float* shift_in) noexcept {
  const int64_t ll = *ll_in - 1, m = *m_in - 1;
  const float shift = *shift_in;
  float f = (std::fabs(d[m]) - shift) * (std::copysign(1.0f, d[m]) + shift / d[m]);
  float g = e[m - 1];
  for (int64_t i = m; i > ll; --i) {
    float cosr, sinr, cosl, sinl, r;
    zeb_lapack_slartg(&f, &g, &cosr, &sinr, &r);
    if (i < m) e[i] = r;
    f = cosr * d[i] + sinr * e[i - 1];
    e[i - 1] = cosr * e[i - 1] - sinr * d[i];
    g = sinr * d[i - 1];
    d[i - 1] = cosr * d[i - 1];
    zeb_lapack_slartg(&f, &g, &cosl, &sinl, &r);
    d[i] = r;
    f = cosl * e[i - 1] + sinl * d[i - 1];
    d[i - 1] = cosl * d[i - 1] - sinl * e[i - 1];
    if (i > ll + 1) {
      g = sinl * e[i - 2];
      e[i - 2] = cosl * e[i - 2];
    }
    // Going up, the rotation that acts on the rows of the right vectors is
    // the second one of each step.
    right_cos[i - ll - 1] = cosl;
    right_sin[i - ll - 1] = -sinl;
    left_cos[i - ll - 1] = cosr;
    left_sin[i - ll - 1] = -sinr;
  }
  e[ll] = f;
}
