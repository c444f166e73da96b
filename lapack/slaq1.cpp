// One shifted QR sweep, top to bottom, on the unreduced block d(ll..m),
// e(ll..m-1) of a bidiagonal matrix: the bulge that the shift introduces at
// the top is chased down with a right rotation (on columns i, i+1) and a
// left rotation (on rows i, i+1) per position.
//
// The right rotations are recorded for the right singular vectors, the
// left ones for the left singular vectors, both in the plane order
// i = ll, ..., m-1 (slasr's 'F' direction).
#include <cmath>

#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"

extern "C" void zeb_lapack_slaq1(const int64_t* ll_in, const int64_t* m_in, float* d, float* e,
                                 float* right_cos, float* right_sin, float* left_cos,
                                 float* left_sin, const float* shift_in) noexcept {
  // 0-based block ends.
  const int64_t ll = *ll_in - 1, m = *m_in - 1;
  const float shift = *shift_in;
  float f = (std::fabs(d[ll]) - shift) * (std::copysign(1.0f, d[ll]) + shift / d[ll]);
  float g = e[ll];
  for (int64_t i = ll; i < m; ++i) {
    float cosr, sinr, cosl, sinl, r;
    zeb_lapack_slartg(&f, &g, &cosr, &sinr, &r);
    if (i > ll) e[i - 1] = r;
    f = cosr * d[i] + sinr * e[i];
    e[i] = cosr * e[i] - sinr * d[i];
    g = sinr * d[i + 1];
    d[i + 1] = cosr * d[i + 1];
    zeb_lapack_slartg(&f, &g, &cosl, &sinl, &r);
    d[i] = r;
    f = cosl * e[i] + sinl * d[i + 1];
    d[i + 1] = cosl * d[i + 1] - sinl * e[i];
    if (i < m - 1) {
      g = sinl * e[i + 1];
      e[i + 1] = cosl * e[i + 1];
    }
    right_cos[i - ll] = cosr;
    right_sin[i - ll] = sinr;
    left_cos[i - ll] = cosl;
    left_sin[i - ll] = sinl;
  }
  e[m - 1] = f;
}
