// slasq4: the shift tau for the next dqds step on the block (i0, n0), an
// approximation from below of the smallest eigenvalue of the current qd
// array, from the d values of the previous transform (dmin, dn and their
// neighbours, see slasq5) and from how many values slasq3 has just deflated
// (n0in - n0). ttype records the case that chose the shift, negated; g is
// the factor of case 6, which grows while that case repeats.
//
// The cases bound the bottom eigenvalues with a Rayleigh-quotient residual
// estimate when the minimum sits at the end of the array (cases 2 to 5 and
// 7, 8, 10), fall back to fixed fractions of the minimum otherwise, and use
// no shift when several values have just deflated. Whenever a bound cannot be
// formed because an e exceeds its q, tau keeps the shift of the previous
// step, which has just succeeded on a nearby array (should it fail now,
// slasq3 reduces it).
#include <algorithm>
#include <cmath>

#include "lapack/dqds.h"

namespace {

// The constants of the shift strategy.
constexpr float residual_limit = 0.563f;  // a residual bound beyond which the estimate is not used
constexpr float gap_factor = 1.01f;       // safety factor on the gap corrections
constexpr float norm_factor = 1.05f;      // safety factor on the estimated residual norm
constexpr float quarter = 0.25f;
constexpr float third = 0.333f;
constexpr float half = 0.5f;
constexpr float hundred = 100.0f;  // the ratio at which the series of ratios is cut off

// After a deflation: the series e(n0-1)/q(n0-1), times the ratios e/q of
// the indices above, summed into *sum, the squared norm that bounds how far
// the new bottom value lies above its estimate. The series stops when its
// terms become negligible (against the last term, or with pair_test the
// larger of the last two); false when an e exceeds its q.
bool ratio_series(const zeb::dqds::one_based& z, int64_t nn, int64_t i0, int64_t n0, int64_t pp,
                  bool pair_test, float* sum) {
  if (z(nn - 5) > z(nn - 7)) return false;
  float term = z(nn - 5) / z(nn - 7);
  *sum = term;
  if (term == 0.0f) return true;
  for (int64_t i4 = 4 * n0 - 9 + pp; i4 >= 4 * i0 - 1 + pp; i4 -= 4) {
    const float previous = term;
    if (z(i4) > z(i4 - 2)) return false;
    term = term * (z(i4) / z(i4 - 2));
    *sum = *sum + term;
    if (hundred * (pair_test ? std::max(term, previous) : term) < *sum) break;
  }
  return true;
}

// The shift from the Rayleigh-quotient bound of the smallest value given
// the series sum, corrected by the gap to the next value (gap_base minus the
// estimate); never below the fraction s already chosen. *gap_too_small is
// set when the gap is too small for the sharper correction.
float bounded_shift(float s, float smallest, float sum, float gap_base, bool* gap_too_small) {
  const float b2 = std::sqrt(norm_factor * sum);
  const float a2 = smallest / (1.0f + b2 * b2);
  const float gap2 = gap_base - a2;
  if (gap2 > 0.0f && gap2 > b2 * a2)
    return std::max(s, a2 * (1.0f - gap_factor * a2 * (b2 / gap2) * b2));
  *gap_too_small = true;
  return std::max(s, a2 * (1.0f - gap_factor * b2));
}

}  // namespace

extern "C" void zeb_lapack_slasq4(const int64_t* i0_, const int64_t* n0_, const float* z_,
                                  const int64_t* pp_, const int64_t* n0in_, const float* dmin_,
                                  const float* dmin1_, const float* dmin2_, const float* dn_,
                                  const float* dn1_, const float* dn2_, float* tau, int64_t* ttype,
                                  float* g) noexcept {
  const zeb::dqds::one_based z{const_cast<float*>(z_)};
  const int64_t i0 = *i0_, n0 = *n0_, pp = *pp_, n0in = *n0in_;
  const float dmin = *dmin_, dmin1 = *dmin1_, dmin2 = *dmin2_;
  const float dn = *dn_, dn1 = *dn1_, dn2 = *dn2_;

  // A non-positive dmin from a failed transform is the shift to undo.
  if (dmin <= 0.0f) {
    *tau = -dmin;
    *ttype = -1;
    return;
  }
  const int64_t nn = 4 * n0 + pp;
  float s = 0.0f;
  float a2, b1, b2, gap1, gap2, gam;

  // Adds the products of the ratios e/q up the array, from the z index top
  // of an e and the term b2, into a2; false when an e exceeds its q. Stops
  // when the terms become negligible or the sum too large to be used.
  auto sum_ratios = [&](int64_t top) {
    for (int64_t i4 = top; i4 >= 4 * i0 - 1 + pp; i4 -= 4) {
      if (b2 == 0.0f) break;
      b1 = b2;
      if (z(i4) > z(i4 - 2)) return false;
      b2 = b2 * (z(i4) / z(i4 - 2));
      a2 = a2 + b2;
      if (hundred * std::max(b2, b1) < a2 || residual_limit < a2) break;
    }
    return true;
  };

  if (n0in == n0) {
    // No value deflated.
    if (dmin == dn || dmin == dn1) {
      b1 = std::sqrt(z(nn - 3)) * std::sqrt(z(nn - 5));
      b2 = std::sqrt(z(nn - 7)) * std::sqrt(z(nn - 9));
      a2 = z(nn - 7) + z(nn - 5);
      if (dmin == dn && dmin1 == dn1) {
        // Cases 2 and 3: the two bottom values are separated from the rest.
        gap2 = dmin2 - a2 - dmin2 * quarter;
        if (gap2 > 0.0f && gap2 > b2)
          gap1 = a2 - dn - (b2 / gap2) * b2;
        else
          gap1 = a2 - dn - (b1 + b2);
        if (gap1 > 0.0f && gap1 > b1) {
          s = std::max(dn - (b1 / gap1) * b1, half * dmin);
          *ttype = -2;
        } else {
          s = 0.0f;
          if (dn > b1) s = dn - b1;
          if (a2 > (b1 + b2)) s = std::min(s, a2 - (b1 + b2));
          s = std::max(s, third * dmin);
          *ttype = -3;
        }
      } else {
        // Case 4: the minimum at one of the two last d values.
        *ttype = -4;
        s = quarter * dmin;
        int64_t np;
        if (dmin == dn) {
          gam = dn;
          a2 = 0.0f;
          if (z(nn - 5) > z(nn - 7)) return;
          b2 = z(nn - 5) / z(nn - 7);
          np = nn - 9;
        } else {
          np = nn - 2 * pp;
          gam = dn1;
          if (z(np - 4) > z(np - 2)) return;
          a2 = z(np - 4) / z(np - 2);
          if (z(nn - 9) > z(nn - 11)) return;
          b2 = z(nn - 9) / z(nn - 11);
          np = nn - 13;
        }
        // The contribution to the squared norm from the indices above.
        a2 = a2 + b2;
        if (!sum_ratios(np)) return;
        a2 = norm_factor * a2;
        // The Rayleigh-quotient residual bound.
        if (a2 < residual_limit) s = gam * (1.0f - std::sqrt(a2)) / (1.0f + a2);
      }
    } else if (dmin == dn2) {
      // Case 5: the minimum at the third d from the end.
      *ttype = -5;
      s = quarter * dmin;
      const int64_t np = nn - 2 * pp;
      b1 = z(np - 2);
      b2 = z(np - 6);
      gam = dn2;
      if (z(np - 8) > b2 || z(np - 4) > b1) return;
      a2 = (z(np - 8) / b2) * (1.0f + z(np - 4) / b1);
      if (n0 - i0 > 2) {
        b2 = z(nn - 13) / z(nn - 15);
        a2 = a2 + b2;
        if (!sum_ratios(nn - 17)) return;
        a2 = norm_factor * a2;
      }
      if (a2 < residual_limit) s = gam * (1.0f - std::sqrt(a2)) / (1.0f + a2);
    } else {
      // Case 6: nothing to guide the choice; a fraction of dmin that grows
      // while this case repeats.
      if (*ttype == -6)
        *g = *g + third * (1.0f - *g);
      else if (*ttype == -18)
        *g = quarter * third;
      else
        *g = quarter;
      s = *g * dmin;
      *ttype = -6;
    }
  } else if (n0in == n0 + 1) {
    // One value just deflated: dmin1 and dn1 stand for dmin and dn.
    if (dmin1 == dn1 && dmin2 == dn2) {
      // Cases 7 and 8.
      *ttype = -7;
      s = third * dmin1;
      float sum;
      if (!ratio_series(z, nn, i0, n0, pp, true, &sum)) return;
      bool gap_too_small = false;
      s = bounded_shift(s, dmin1, sum, half * dmin2, &gap_too_small);
      if (gap_too_small) *ttype = -8;
    } else {
      // Case 9.
      s = quarter * dmin1;
      if (dmin1 == dn1) s = half * dmin1;
      *ttype = -9;
    }
  } else if (n0in == n0 + 2) {
    // Two values just deflated: dmin2 and dn2 stand for dmin and dn.
    if (dmin2 == dn2 && 2.0f * z(nn - 5) < z(nn - 7)) {
      // Cases 10 and 11.
      *ttype = -10;
      s = third * dmin2;
      float sum;
      if (!ratio_series(z, nn, i0, n0, pp, false, &sum)) return;
      bool gap_too_small = false;
      const float gap_base = z(nn - 7) + z(nn - 9) - std::sqrt(z(nn - 11)) * std::sqrt(z(nn - 9));
      s = bounded_shift(s, dmin2, sum, gap_base, &gap_too_small);
    } else {
      s = quarter * dmin2;
      *ttype = -11;
    }
  } else if (n0in > n0 + 2) {
    // Case 12: more than two values deflated; no information.
    s = 0.0f;
    *ttype = -12;
  }
  *tau = s;
}
