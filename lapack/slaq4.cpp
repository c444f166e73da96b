// One zero-shift QR sweep, bottom to top, on the unreduced block d(ll..m),
// e(ll..m-1): the mirror image of slaq3.
//
// Rotation i - ll (plane i-1, i) is recorded at entry i - ll - 1 with its
// sine negated, for slasr's 'B' direction.
#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"

extern "C" void zeb_lapack_slaq4(const int64_t* ll_in, const int64_t* m_in, float* d, float* e,
                                 float* right_cos, float* right_sin, float* left_cos,
                                 float* left_sin) noexcept {
  const int64_t ll = *ll_in - 1, m = *m_in - 1;
  float cs = 1.0f, sn = 0.0f, oldcs = 1.0f, oldsn = 0.0f, r = 0.0f;
  for (int64_t i = m; i > ll; --i) {
    float f = d[i] * cs;
    zeb_lapack_slartg(&f, &e[i - 1], &cs, &sn, &r);
    if (i < m) e[i] = oldsn * r;
    float f2 = oldcs * r, g2 = d[i - 1] * sn;
    zeb_lapack_slartg(&f2, &g2, &oldcs, &oldsn, &d[i]);
    // Going up, the first rotation of each step acts on the columns of the
    // left vectors and the second on the rows of the right ones.
    left_cos[i - ll - 1] = cs;
    left_sin[i - ll - 1] = -sn;
    right_cos[i - ll - 1] = oldcs;
    right_sin[i - ll - 1] = -oldsn;
  }
  const float h = d[ll] * cs;
  d[ll] = h * oldcs;
  e[ll] = h * oldsn;
}
