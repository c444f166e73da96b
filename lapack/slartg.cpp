// slartg: the plane rotation [c s; -s c] with c >= 0 that takes (f, g) to
// (r, 0).
//
// When both magnitudes lie strictly between rtmin = sqrt(safmin) and
// rtmax = sqrt(safmax/2), f*f + g*g neither overflows nor loses accuracy to
// underflow, and the rotation is formed directly. Otherwise f and g are
// first divided by u = min(safmax, max(safmin, |f|, |g|)), which brings the
// larger of them to magnitude 1, and r is multiplied back by u.
#include <cmath>

#include "lapack/lapack.h"

extern "C" void zeb_lapack_slartg(const float* f, const float* g, float* c, float* s,
                                  float* r) noexcept {
  const float safmin = zeb_lapack_slamch("S", 1);
  const float safmax = 1.0f / safmin;
  const float rtmin = std::sqrt(safmin);
  const float rtmax = std::sqrt(safmax / 2.0f);
  const float fv = *f, gv = *g;
  if (gv == 0.0f) {
    *c = 1.0f;
    *s = 0.0f;
    *r = fv;
    return;
  }
  const float f_magnitude = std::fabs(fv);
  const float g_magnitude = std::fabs(gv);
  if (fv == 0.0f) {
    *c = 0.0f;
    *s = std::copysign(1.0f, gv);
    *r = g_magnitude;
    return;
  }
  if (f_magnitude > rtmin && f_magnitude < rtmax && g_magnitude > rtmin && g_magnitude < rtmax) {
    const float d = std::sqrt(fv * fv + gv * gv);
    *c = f_magnitude / d;
    const float rv = std::copysign(d, fv);
    *s = gv / rv;
    *r = rv;
    return;
  }
  // A NaN operand makes u a NaN, and with it every output.
  float u = f_magnitude > g_magnitude || std::isnan(f_magnitude) ? f_magnitude : g_magnitude;
  if (!(u >= safmin) && !std::isnan(u)) u = safmin;
  if (u > safmax) u = safmax;
  const float fs = fv / u, gs = gv / u;
  const float d = std::sqrt(fs * fs + gs * gs);
  *c = std::fabs(fs) / d;
  const float rv = std::copysign(d, fv);
  *s = gs / rv;
  *r = rv * u;
}
