// slasq6: one dqd transform without shift, from copy pp of the qd array into
// copy 1-pp (see dqds.h), for the steps where a shifted transform risks
// underflow. A vanishing qhat(k) splits the array there (ehat(k) = 0, d
// restarts at q(k+1)); otherwise the ratio q(k+1)/qhat(k) is formed first
// only when it is safely representable, and the quotient of the small
// factors first when it is not, so that no intermediate under- or overflows
// where the result does not. The outputs are those of slasq5.
#include "lapack/dqds.h"
#include "lapack/lapack.h"

namespace {

// One step: from d(k), e(k) and q(k+1) of the source, writes qhat(k) and
// ehat(k) and returns d(k+1). *restart is set when qhat(k) vanished.
inline float guarded_step(float d, const float* source, float* target, float safmin,
                          bool* restart) {
  const float e = source[2], next_q = source[4];
  const float qhat = d + e;
  target[0] = qhat;
  *restart = false;
  if (qhat == 0.0f) {
    target[2] = 0.0f;
    *restart = true;
    return next_q;
  }
  if (safmin * next_q < qhat && safmin * qhat < next_q) {
    const float ratio = next_q / qhat;
    target[2] = e * ratio;
    return d * ratio;
  }
  target[2] = next_q * (e / qhat);
  return next_q * (d / qhat);
}

}  // namespace

extern "C" void zeb_lapack_slasq6(const int64_t* i0, const int64_t* n0, float* z, const int64_t* pp,
                                  float* dmin, float* dmin1, float* dmin2, float* dn, float* dnm1,
                                  float* dnm2) noexcept {
  using zeb::dqds::min_keeping_nan;
  const int64_t first = *i0, last = *n0, copy = *pp;
  if (last - first - 1 <= 0) return;
  const float safmin = zeb_lapack_slamch("Safe minimum", 1);
  const float* source = z + (4 * first - 4 + copy);
  float* target = z + (4 * first - 3 - copy);

  float emin = source[4];
  float d = source[0];
  float minimum = d;
  bool restart;
  for (int64_t k = first; k <= last - 3; ++k, source += 4, target += 4) {
    d = guarded_step(d, source, target, safmin, &restart);
    if (restart) {
      minimum = d;
      emin = 0.0f;
    }
    minimum = min_keeping_nan(minimum, d);
    emin = target[2] < emin ? target[2] : emin;
  }
  // The last two steps, keeping their d values and minima for slasq4.
  *dnm2 = d;
  *dmin2 = minimum;
  *dnm1 = guarded_step(d, source, target, safmin, &restart);
  if (restart) {
    minimum = *dnm1;
    emin = 0.0f;
  }
  minimum = min_keeping_nan(minimum, *dnm1);
  *dmin1 = minimum;
  source += 4;
  target += 4;
  *dn = guarded_step(*dnm1, source, target, safmin, &restart);
  if (restart) {
    minimum = *dn;
    emin = 0.0f;
  }
  minimum = min_keeping_nan(minimum, *dn);
  *dmin = minimum;
  target[4] = *dn;
  target[6] = emin;
}
