// slasq3: one dqds step on the active block (i0, n0) of the qd array (see
// dqds.h). First the bottom of the block is deflated while its last one or
// two values have converged (their e below tol2 relative to the shift
// accumulated in sigma, or to their q). Then, after a failed step or a
// deflation, the block is reversed when its top q is much smaller than its
// bottom one, because dqds converges at the bottom and the small values
// should be there. The shift of slasq4 is tried with slasq5 until the
// shifted array stays positive: a shift that fails late is corrected by the
// d value where it failed, one that fails early is divided by four, and
// after two failures no shift is used. When even that goes wrong, or
// underflow is likely, the guarded zero-shift slasq6 does the step. The shift
// is then added to sigma with compensated summation (desig carries the
// rounding error).
//
// pp = 2 on entry says that slasq2 has just reversed the block: the
// deflation tests are skipped for that one call, which then reads copy 0.
#include <algorithm>
#include <cmath>

#include "lapack/dqds.h"
#include "lapack/lapack.h"

namespace {

// Relative tolerance of the deflation tests, in units of eps.
constexpr float tolerance_factor = 100.0f;
// The reversal is worth it when the top q is this much below the bottom q.
constexpr float reversal_bias = 1.5f;

// The two eigenvalues of the 2 x 2 block whose qd entries are at
// z(nn-7) (upper q), z(nn-5) (e) and z(nn-3) (lower q), computed without
// cancellation: the larger into z(nn-7), the smaller into z(nn-3).
void two_by_two(const zeb::dqds::one_based& z, int64_t nn, float tol2) {
  if (z(nn - 3) > z(nn - 7)) std::swap(z(nn - 3), z(nn - 7));
  float t = 0.5f * ((z(nn - 7) - z(nn - 3)) + z(nn - 5));
  if (z(nn - 5) > z(nn - 3) * tol2 && t != 0.0f) {
    float s = z(nn - 3) * (z(nn - 5) / t);
    if (s <= t)
      s = z(nn - 3) * (z(nn - 5) / (t * (1.0f + std::sqrt(1.0f + s / t))));
    else
      s = z(nn - 3) * (z(nn - 5) / (t + std::sqrt(t) * std::sqrt(t + s)));
    t = z(nn - 7) + (s + z(nn - 5));
    z(nn - 3) = z(nn - 3) * (z(nn - 7) / t);
    z(nn - 7) = t;
  }
}

}  // namespace

extern "C" void zeb_lapack_slasq3(const int64_t* i0_, int64_t* n0_, float* z_, int64_t* pp_,
                                  float* dmin, float* sigma, float* desig, float* qmax,
                                  int64_t* nfail, int64_t* iter, int64_t* ndiv, const int64_t* ieee,
                                  int64_t* ttype, float* dmin1, float* dmin2, float* dn, float* dn1,
                                  float* dn2, float* g, float* tau) noexcept {
  const zeb::dqds::one_based z{z_};
  const int64_t i0 = *i0_;
  int64_t n0 = *n0_;
  int64_t pp = *pp_;
  const int64_t n0in = n0;
  const float eps = zeb_lapack_slamch("Precision", 1);
  const float tol = eps * tolerance_factor;
  const float tol2 = tol * tol;

  if (pp == 2) {
    pp = 0;
  } else {
    // Deflation at the bottom of the block.
    for (;;) {
      if (n0 < i0) {
        *n0_ = n0;
        *pp_ = pp;
        return;
      }
      const int64_t nn = 4 * n0 + pp;
      bool deflate_one = n0 == i0;
      bool deflate_two = n0 == i0 + 1;
      if (!deflate_one && !deflate_two) {
        // Is e(n0-1) negligible (one value), or else e(n0-2) (two values)?
        deflate_one =
            !(z(nn - 5) > tol2 * (*sigma + z(nn - 3)) && z(nn - 2 * pp - 4) > tol2 * z(nn - 7));
        deflate_two =
            !deflate_one && !(z(nn - 9) > tol2 * *sigma && z(nn - 2 * pp - 8) > tol2 * z(nn - 11));
      }
      if (deflate_one) {
        z(4 * n0 - 3) = z(4 * n0 + pp - 3) + *sigma;
        n0 -= 1;
      } else if (deflate_two) {
        two_by_two(z, nn, tol2);
        z(4 * n0 - 7) = z(nn - 7) + *sigma;
        z(4 * n0 - 3) = z(nn - 3) + *sigma;
        n0 -= 2;
      } else {
        break;
      }
    }
  }

  // Reverse the block when its small values are at the top.
  if (*dmin <= 0.0f || n0 < n0in) {
    if (reversal_bias * z(4 * i0 + pp - 3) < z(4 * n0 + pp - 3)) {
      const int64_t ipn4 = 4 * (i0 + n0);
      for (int64_t j4 = 4 * i0; j4 <= 2 * (i0 + n0 - 1); j4 += 4) {
        std::swap(z(j4 - 3), z(ipn4 - j4 - 3));
        std::swap(z(j4 - 2), z(ipn4 - j4 - 2));
        std::swap(z(j4 - 1), z(ipn4 - j4 - 5));
        std::swap(z(j4), z(ipn4 - j4 - 4));
      }
      if (n0 - i0 <= 4) {
        z(4 * n0 + pp - 1) = z(4 * i0 + pp - 1);
        z(4 * n0 - pp) = z(4 * i0 - pp);
      }
      *dmin2 = std::min(*dmin2, z(4 * n0 + pp - 1));
      z(4 * n0 + pp - 1) = std::min({z(4 * n0 + pp - 1), z(4 * i0 + pp - 1), z(4 * i0 + pp + 3)});
      z(4 * n0 - pp) = std::min({z(4 * n0 - pp), z(4 * i0 - pp), z(4 * i0 - pp + 4)});
      *qmax = std::max({*qmax, z(4 * i0 + pp - 3), z(4 * i0 + pp + 1)});
      *dmin = -0.0f;
    }
  }

  zeb_lapack_slasq4(&i0, &n0, z_, &pp, &n0in, dmin, dmin1, dmin2, dn, dn1, dn2, tau, ttype, g);

  // Transform until the shifted array stays positive.
  bool guarded_step = false;
  for (;;) {
    zeb_lapack_slasq5(&i0, &n0, z_, &pp, tau, sigma, dmin, dmin1, dmin2, dn, dn1, dn2, ieee, &eps);
    *ndiv += n0 - i0 + 2;
    *iter += 1;
    if (*dmin >= 0.0f && *dmin1 >= 0.0f) break;  // success
    if (*dmin < 0.0f && *dmin1 > 0.0f && z(4 * (n0 - 1) - pp) < tol * (*sigma + *dn1) &&
        std::fabs(*dn) < tol * *sigma) {
      // Convergence hidden by a negative last d: that d is zero to working
      // accuracy.
      z(4 * (n0 - 1) - pp + 2) = 0.0f;
      *dmin = 0.0f;
      break;
    }
    if (*dmin < 0.0f) {
      // The shift was too large.
      *nfail += 1;
      if (*ttype < -22) {
        // Failed twice: no shift. If no shift failed too, the array is not
        // positive (it holds Inf or negative entries), and only the guarded
        // transform is sure to end.
        if (*tau == 0.0f) {
          guarded_step = true;
          break;
        }
        *tau = 0.0f;
      } else if (*dmin1 > 0.0f) {
        // A late failure gives an excellent shift.
        *tau = (*tau + *dmin) * (1.0f - 2.0f * eps);
        *ttype -= 11;
      } else {
        // An early failure.
        *tau = 0.25f * *tau;
        *ttype -= 12;
      }
      continue;
    }
    if (std::isnan(*dmin)) {
      if (*tau == 0.0f) {
        guarded_step = true;
        break;
      }
      *tau = 0.0f;
      continue;
    }
    // dmin1 negative or NaN: possible underflow.
    guarded_step = true;
    break;
  }
  if (guarded_step) {
    zeb_lapack_slasq6(&i0, &n0, z_, &pp, dmin, dmin1, dmin2, dn, dn1, dn2);
    *ndiv += n0 - i0 + 2;
    *iter += 1;
    *tau = 0.0f;
  }

  // sigma := sigma + tau, compensated.
  float t;
  if (*tau < *sigma) {
    *desig = *desig + *tau;
    t = *sigma + *desig;
    *desig = *desig - (t - *sigma);
  } else {
    t = *sigma + *tau;
    *desig = *sigma + (*desig - (t - *tau));
  }
  *sigma = t;
  *n0_ = n0;
  *pp_ = pp;
}
