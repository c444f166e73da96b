// slasq5: one dqds transform with shift tau, from copy pp of the qd array
// into copy 1-pp (see dqds.h), in the differential form
//   qhat(k) = d(k) + e(k),  ehat(k) = e(k)*q(k+1)/qhat(k),
//   d(k+1)  = d(k)*q(k+1)/qhat(k) - tau,  d(i0) = q(i0) - tau,
// which keeps every entry to high relative accuracy. dmin, dmin1 and dmin2
// are the smallest d over the whole block, without the last one and without
// the last two; dn, dnm1, dnm2 the last three d. The last two steps are
// written out because slasq4 reads their values.
//
// Two arithmetics: the IEEE one runs the loop without tests and relies on
// Inf and NaN reaching dmin when a qhat vanishes; the guarded one stops at
// the first negative d, which already proves the shift too large, before a
// division by a vanishing qhat can happen.
#include "lapack/dqds.h"
#include "lapack/lapack.h"

namespace {

using zeb::dqds::min_keeping_nan;

struct transform_result {
  float dmin, dmin1, dmin2, dn, dnm1, dnm2;
};

// Runs the transform; returns false when the guarded arithmetic stopped at a
// negative d (dmin < 0 then, and the last entries are not written). With
// flush_small, d values below threshold count as zero.
template <bool guarded, bool flush_small>
bool transform(const float* source, float* target, int64_t steps, float tau, float threshold,
               transform_result& result) {
  // source[4j] = q(i0+j), source[4j+2] = e(i0+j); target the same for the
  // new array.
  float d = source[0] - tau;
  float emin = source[4];
  result.dmin = d;
  // Makes a stop at the very first d read as an early failure in slasq3.
  result.dmin1 = -source[0];
  for (int64_t j = 0; j < steps - 3; ++j, source += 4, target += 4) {
    float qhat = d + source[2];
    target[0] = qhat;
    if (guarded) {
      if (d < 0.0f) return false;
      target[2] = source[4] * (source[2] / qhat);
      d = source[4] * (d / qhat) - tau;
    } else {
      float ratio = source[4] / qhat;
      d = d * ratio - tau;
      target[2] = source[2] * ratio;
    }
    if (flush_small && d < threshold) d = 0.0f;
    result.dmin = min_keeping_nan(result.dmin, d);
    emin = target[2] < emin ? target[2] : emin;
  }
  // The last two steps, keeping the d values and minima on the way.
  result.dnm2 = d;
  result.dmin2 = result.dmin;
  float qhat = d + source[2];
  target[0] = qhat;
  if (guarded && d < 0.0f) return false;
  target[2] = source[4] * (source[2] / qhat);
  result.dnm1 = source[4] * (d / qhat) - tau;
  result.dmin = min_keeping_nan(result.dmin, result.dnm1);
  result.dmin1 = result.dmin;
  source += 4;
  target += 4;
  qhat = result.dnm1 + source[2];
  target[0] = qhat;
  if (guarded && result.dnm1 < 0.0f) return false;
  target[2] = source[4] * (source[2] / qhat);
  result.dn = source[4] * (result.dnm1 / qhat) - tau;
  result.dmin = min_keeping_nan(result.dmin, result.dn);
  // The new q(n0) is the last d; the e slot of n0 keeps the smallest e.
  target[4] = result.dn;
  target[6] = emin;
  return true;
}

}  // namespace

extern "C" void zeb_lapack_slasq5(const int64_t* i0, const int64_t* n0, float* z, const int64_t* pp,
                                  float* tau, const float* sigma, float* dmin, float* dmin1,
                                  float* dmin2, float* dn, float* dnm1, float* dnm2,
                                  const int64_t* ieee, const float* eps) noexcept {
  const int64_t first = *i0, last = *n0, copy = *pp;
  if (last - first - 1 <= 0) return;
  // A shift below half a rounding error of sigma + tau changes nothing but
  // the rounding; it is dropped, and then d values below eps*sigma, which are
  // rounding noise of the accumulated shift, are flushed to zero.
  const float threshold = *eps * (*sigma + *tau);
  if (*tau < threshold * 0.5f) *tau = 0.0f;
  const float shift = *tau;
  // q(first) of the source copy and of the target copy (0-based offsets).
  const float* source = z + (4 * first - 4 + copy);
  float* target = z + (4 * first - 3 - copy);
  const int64_t steps = last - first + 1;

  transform_result result{*dmin, *dmin1, *dmin2, *dn, *dnm1, *dnm2};
  const bool guarded = *ieee == 0;
  bool complete;
  if (shift != 0.0f)
    complete = guarded ? transform<true, false>(source, target, steps, shift, threshold, result)
                       : transform<false, false>(source, target, steps, shift, threshold, result);
  else
    complete = guarded ? transform<true, true>(source, target, steps, shift, threshold, result)
                       : transform<false, true>(source, target, steps, shift, threshold, result);
  // A stopped guarded transform leaves dmin negative and the minima and last
  // values it has reached; the caller only looks at the signs.
  *dmin = result.dmin;
  *dmin1 = result.dmin1;
  if (complete) {
    *dmin2 = result.dmin2;
    *dn = result.dn;
    *dnm1 = result.dnm1;
    *dnm2 = result.dnm2;
  }
}
