// One zero-shift QR sweep, top to bottom, on the unreduced block d(ll..m),
// e(ll..m-1): the implicit zero-shift variant, which keeps high relative
// accuracy for the small singular values. Two rotations per position, each
// from slartg; no subtraction that could cancel.
//
// Rotations recorded in the plane order i = ll, ..., m-1 ('F').
#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"

extern "C" void zeb_lapack_slaq3(const int64_t* ll_in, const int64_t* m_in, float* d, float* e,
                                 float* right_cos, float* right_sin, float* left_cos,
                                 float* left_sin) noexcept {
  const int64_t ll = *ll_in - 1, m = *m_in - 1;
  float cs = 1.0f, sn = 0.0f, oldcs = 1.0f, oldsn = 0.0f, r = 0.0f;
  for (int64_t i = ll; i < m; ++i) {
    float f = d[i] * cs;
    zeb_lapack_slartg(&f, &e[i], &cs, &sn, &r);
    if (i > ll) e[i - 1] = oldsn * r;
    float f2 = oldcs * r, g2 = d[i + 1] * sn;
    zeb_lapack_slartg(&f2, &g2, &oldcs, &oldsn, &d[i]);
    right_cos[i - ll] = cs;
    right_sin[i - ll] = sn;
    left_cos[i - ll] = oldcs;
    left_sin[i - ll] = oldsn;
  }
  const float h = d[m] * cs;
  d[m] = h * oldcs;
  e[m - 1] = h * oldsn;
}
