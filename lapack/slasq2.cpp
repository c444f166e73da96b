// slasq2: all eigenvalues of the positive definite tridiagonal given by the
// qd array z(1..2n-1) = q(1), e(1), ..., q(n), to high relative accuracy,
// sorted decreasingly into z(1..n) (see dqds.h for the layout of the work).
//
// Outline: check the entries and take the diagonal and 2 x 2 cases
// directly; spread the array into the ping-pong layout, reversed if its
// bottom is much larger than its top; run two unshifted dqd transforms that
// also split the array where an e is negligible (Li's test); then work on
// the lowest unreduced block, calling slasq3 until every value of the block
// has deflated or the block splits, at most 100 steps per row of the block,
// and move up to the next block.
#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

#include "lapack/dqds.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace {

// Relative tolerance of the split tests, in units of eps.
constexpr float tolerance_factor = 100.0f;
// The array is reversed when its bottom q exceeds its top q by this factor.
constexpr float reversal_bias = 1.5f;
// Steps allowed per row of a block before the block counts as unconverged.
constexpr int64_t steps_per_row = 100;

void report(int64_t position) { zeb_serv_xerbla("SLASQ2", &position, 6); }

// What the search for splits in the block (i0, n0) of copy 0 finds: the
// last split (i0 - 1 if none), and the largest q and the smallest e of
// either copy below it.
struct block_scan {
  int64_t split;
  float qmax, emin, old_emin;
};

// The extremes are taken in this many interleaved partial extremes, lane l
// taking the indices l, l + lanes, ... from where they start, the remainder
// going to lane 0, and the lanes combined in order at the end. The one pass
// that does it in order is bound by the latency of the running extremes.
// The order matters only for zeros of either sign (a NaN entry is passed
// over by every partial extreme as it is by one); the lanes of the vectors
// below are exactly these partial extremes, so that even those come out as
// they always have.
constexpr int lanes = 4;

// Four consecutive indices of the qd array as vectors: their q, e and old e
// (copy 0 first), and the q of the index after each. Loaded from the four
// groups of q, old q, e, old e at group and the fifth group after them, with
// shuffles: SSE2 is part of every x86-64 processor, and the compiler does
// not find this form by itself (the search lies between two transforms, in
// the critical path of the iteration).
struct four_indices {
  __m128 q, e, old_e, next_q;
};

four_indices load_four_indices(const float* group) {
  const __m128 g0 = _mm_loadu_ps(group), g1 = _mm_loadu_ps(group + 4);
  const __m128 g2 = _mm_loadu_ps(group + 8), g3 = _mm_loadu_ps(group + 12);
  const __m128 g4 = _mm_loadu_ps(group + 16);
  const __m128 low01 = _mm_unpacklo_ps(g0, g1), low23 = _mm_unpacklo_ps(g2, g3);
  const __m128 high01 = _mm_unpackhi_ps(g0, g1), high23 = _mm_unpackhi_ps(g2, g3);
  const __m128 q12 = _mm_shuffle_ps(low01, low23, _MM_SHUFFLE(0, 0, 1, 1));
  const __m128 q34 = _mm_shuffle_ps(low23, g4, _MM_SHUFFLE(0, 0, 1, 1));
  return {_mm_movelh_ps(low01, low23), _mm_movelh_ps(high01, high23),
          _mm_movehl_ps(high23, high01), _mm_shuffle_ps(q12, q34, _MM_SHUFFLE(2, 0, 2, 0))};
}

// The split test of the four indices (an old e negligible against its q, or
// an e against the shift), one bit an index.
int split_mask(const four_indices& x, __m128 tol2s, __m128 e_bounds) {
  return _mm_movemask_ps(_mm_or_ps(_mm_cmple_ps(x.old_e, _mm_mul_ps(tol2s, x.q)),
                                   _mm_cmple_ps(x.e, e_bounds)));
}

// The extremes of the indices from j4 on (z indices j4 - 3 .. of the
// groups) to end, starting from the values in scan; with test_splits, also
// whether any index has a split (then the extremes are of no use).
template <bool test_splits>
bool take_extremes(zeb::dqds::one_based z, int64_t j4, int64_t end, float tol2, float e_bound,
                   block_scan& scan) {
  const __m128 tol2s = _mm_set1_ps(tol2), e_bounds = _mm_set1_ps(e_bound);
  __m128 qmax = _mm_set1_ps(scan.qmax), emin = _mm_set1_ps(scan.emin),
         old_emin = _mm_set1_ps(scan.old_emin);
  int any = 0;
  for (; j4 + 4 * (lanes - 1) <= end; j4 += 4 * lanes) {
    const four_indices x = load_four_indices(&z(j4 - 3));
    if (test_splits) any |= split_mask(x, tol2s, e_bounds);
    // max(x, running) and min(x, running) keep the running value unless x
    // is larger (smaller), as std::max(running, x) and std::min do.
    qmax = _mm_max_ps(x.next_q, qmax);
    emin = _mm_min_ps(x.e, emin);
    old_emin = _mm_min_ps(x.old_e, old_emin);
  }
  if (test_splits) {
    for (int64_t at = j4; at <= end; at += 4)
      any |= static_cast<int>(z(at) <= tol2 * z(at - 3)) | static_cast<int>(z(at - 1) <= e_bound);
    if (any != 0) return true;
  }
  alignas(16) float qmaxes[lanes], emins[lanes], old_emins[lanes];
  _mm_store_ps(qmaxes, qmax);
  _mm_store_ps(emins, emin);
  _mm_store_ps(old_emins, old_emin);
  for (; j4 <= end; j4 += 4) {
    qmaxes[0] = std::max(qmaxes[0], z(j4 + 1));
    emins[0] = std::min(emins[0], z(j4 - 1));
    old_emins[0] = std::min(old_emins[0], z(j4));
  }
  scan.qmax = qmaxes[0];
  scan.emin = emins[0];
  scan.old_emin = old_emins[0];
  for (int lane = 1; lane < lanes; ++lane) {
    scan.qmax = std::max(scan.qmax, qmaxes[lane]);
    scan.emin = std::min(scan.emin, emins[lane]);
    scan.old_emin = std::min(scan.old_emin, old_emins[lane]);
  }
  return false;
}

// Marks every negligible e of the block as a split (its ping e slot then
// holds the negated shift) and takes the extremes below the last split.
// Splits are rare: the first pass takes the extremes of the whole block and
// tells whether there is any split; only then are the splits marked, four
// indices tested at a time (a mark changes no other index's test), and the
// extremes taken again below the last one.
block_scan scan_for_splits(zeb::dqds::one_based z, int64_t i0, int64_t n0, float tol2,
                           float shift) {
  const int64_t end = 4 * (n0 - 3);
  const float e_bound = tol2 * shift;
  block_scan scan = {i0 - 1, z(4 * i0 - 3), z(4 * i0 - 1), z(4 * i0)};
  if (!take_extremes<true>(z, 4 * i0, end, tol2, e_bound, scan)) return scan;
  const __m128 tol2s = _mm_set1_ps(tol2), e_bounds = _mm_set1_ps(e_bound);
  int64_t last_split = 0;
  int64_t j4 = 4 * i0;
  for (; j4 + 4 * (lanes - 1) <= end; j4 += 4 * lanes) {
    const int mask = split_mask(load_four_indices(&z(j4 - 3)), tol2s, e_bounds);
    for (int index = 0; index < lanes; ++index)
      if (mask & (1 << index)) {
        z(j4 + 4 * index - 1) = -shift;
        last_split = j4 + 4 * index;
      }
  }
  for (; j4 <= end; j4 += 4) {
    if (z(j4) <= tol2 * z(j4 - 3) || z(j4 - 1) <= e_bound) {
      z(j4 - 1) = -shift;
      last_split = j4;
    }
  }
  scan = {last_split / 4, 0.0f, z(last_split + 3), z(last_split + 4)};
  take_extremes<false>(z, last_split + 4, end, tol2, e_bound, scan);
  return scan;
}

// Sorts the n values decreasingly. When none is a NaN or carries a sign
// bit, the sorted order is one sequence of bit patterns whichever way it is
// found, and the library's sort runs then at a third of slasrt's time on
// these values; otherwise slasrt decides where zeros of either sign and
// NaNs go, as it always has.
void sort_decreasing(int64_t n, float* values) {
  bool plain = true;
  for (int64_t k = 0; k < n; ++k) plain &= !std::signbit(values[k]) && values[k] == values[k];
  if (plain) {
    std::sort(values, values + n, [](float a, float b) { return a > b; });
  } else {
    int64_t sort_info = 0;
    zeb_lapack_slasrt("D", &n, values, &sort_info, 1);
  }
}

}  // namespace

extern "C" void zeb_lapack_slasq2(const int64_t* n_, float* z_, int64_t* info) noexcept {
  using zeb::dqds::one_based;
  const one_based z{z_};
  const int64_t n = *n_;
  *info = 0;
  const float eps = zeb_lapack_slamch("Precision", 1);
  const float safmin = zeb_lapack_slamch("Safe minimum", 1);
  const float tol = eps * tolerance_factor;
  const float tol2 = tol * tol;

  if (n < 0) {
    *info = -1;
    report(1);
    return;
  }
  if (n == 0) return;
  if (n == 1) {
    if (z(1) < 0.0f) {
      *info = -201;
      report(2);
    }
    return;
  }
  if (n == 2) {
    for (int64_t k = 1; k <= 3; ++k)
      if (z(k) < 0.0f) {
        *info = -(200 + k);
        report(2);
        return;
      }
    if (z(3) > z(1)) std::swap(z(1), z(3));
    z(5) = z(1) + z(2) + z(3);
    if (z(2) > z(3) * tol2) {
      float t = 0.5f * ((z(1) - z(3)) + z(2));
      float s = z(3) * (z(2) / t);
      if (s <= t)
        s = z(3) * (z(2) / (t * (1.0f + std::sqrt(1.0f + s / t))));
      else
        s = z(3) * (z(2) / (t + std::sqrt(t) * std::sqrt(t + s)));
      t = z(1) + (s + z(2));
      z(3) = z(3) * (z(1) / t);
      z(1) = t;
    }
    z(2) = z(3);
    z(6) = z(2) + z(1);
    return;
  }

  // Check the entries and sum the diagonal (d) and off-diagonal (e) parts
  // of the trace.
  z(2 * n) = 0.0f;
  float d = 0.0f, e = 0.0f;
  for (int64_t k = 1; k <= 2 * (n - 1); k += 2) {
    if (z(k) < 0.0f) {
      *info = -(200 + k);
      report(2);
      return;
    }
    if (z(k + 1) < 0.0f) {
      *info = -(200 + k + 1);
      report(2);
      return;
    }
    d += z(k);
    e += z(k + 1);
  }
  if (z(2 * n - 1) < 0.0f) {
    *info = -(200 + 2 * n - 1);
    report(2);
    return;
  }
  d += z(2 * n - 1);

  // A diagonal matrix: its values sorted.
  if (e == 0.0f) {
    for (int64_t k = 2; k <= n; ++k) z(k) = z(2 * k - 1);
    int64_t sort_info = 0;
    zeb_lapack_slasrt("D", &n, z_, &sort_info, 1);
    z(2 * n - 1) = d;
    return;
  }
  const float trace = d + e;
  if (trace == 0.0f) {
    z(2 * n - 1) = 0.0f;
    return;
  }

  // Whether the IEEE arithmetic of slasq5 may be used.
  const int64_t ispec = 10, one = 1, two = 2, three = 3, four = 4;
  const int64_t ieee =
      zeb_lapack_ilaenv(&ispec, "SLASQ2", "N", &one, &two, &three, &four, 6, 1) == 1 ? 1 : 0;

  // Spread the array into the ping-pong layout, from the end so that no
  // entry is overwritten before it is moved.
  for (int64_t k = 2 * n; k >= 2; k -= 2) {
    z(2 * k) = 0.0f;
    z(2 * k - 1) = z(k);
    z(2 * k - 2) = 0.0f;
    z(2 * k - 3) = z(k - 1);
  }
  int64_t i0 = 1, n0 = n;

  // Reverse the array when its bottom is much larger than its top.
  if (reversal_bias * z(4 * i0 - 3) < z(4 * n0 - 3)) {
    const int64_t ipn4 = 4 * (i0 + n0);
    for (int64_t i4 = 4 * i0; i4 <= 2 * (i0 + n0 - 1); i4 += 4) {
      std::swap(z(i4 - 3), z(ipn4 - i4 - 3));
      std::swap(z(i4 - 1), z(ipn4 - i4 - 5));
    }
  }

  // Two unshifted transforms, ping to pong and back, each preceded by a
  // backward sweep that splits the array where an e is negligible against
  // the backward d (Li's test) and followed by the largest q.
  float qmax = 0.0f;
  int64_t pp = 0;
  for (int pass = 0; pass < 2; ++pass) {
    d = z(4 * n0 + pp - 3);
    for (int64_t i4 = 4 * (n0 - 1) + pp; i4 >= 4 * i0 + pp; i4 -= 4) {
      if (z(i4 - 1) <= tol2 * d) {
        z(i4 - 1) = -0.0f;
        d = z(i4 - 3);
      } else {
        d = z(i4 - 3) * (d / (d + z(i4 - 1)));
      }
    }
    // The dqd transform, guarded against underflow, splitting as above.
    d = z(4 * i0 + pp - 3);
    for (int64_t i4 = 4 * i0 + pp; i4 <= 4 * (n0 - 1) + pp; i4 += 4) {
      z(i4 - 2 * pp - 2) = d + z(i4 - 1);
      if (z(i4 - 1) <= tol2 * d) {
        z(i4 - 1) = -0.0f;
        z(i4 - 2 * pp - 2) = d;
        z(i4 - 2 * pp) = 0.0f;
        d = z(i4 + 1);
      } else if (safmin * z(i4 + 1) < z(i4 - 2 * pp - 2) &&
                 safmin * z(i4 - 2 * pp - 2) < z(i4 + 1)) {
        const float ratio = z(i4 + 1) / z(i4 - 2 * pp - 2);
        z(i4 - 2 * pp) = z(i4 - 1) * ratio;
        d = d * ratio;
      } else {
        z(i4 - 2 * pp) = z(i4 + 1) * (z(i4 - 1) / z(i4 - 2 * pp - 2));
        d = z(i4 + 1) * (d / z(i4 - 2 * pp - 2));
      }
    }
    z(4 * n0 - pp - 2) = d;
    qmax = z(4 * i0 - pp - 2);
    for (int64_t i4 = 4 * i0 - pp + 2; i4 <= 4 * n0 - pp - 2; i4 += 4) qmax = std::max(qmax, z(i4));
    pp = 1 - pp;
  }

  // The state that slasq3 carries from step to step.
  int64_t ttype = 0;
  float dmin = 0.0f, dmin1 = 0.0f, dmin2 = 0.0f, dn = 0.0f, dn1 = 0.0f, dn2 = 0.0f, g = 0.0f,
        tau = 0.0f, sigma = 0.0f, desig = 0.0f;
  int64_t iter = 2, nfail = 0, ndiv = 2 * (n0 - i0);

  bool finished = false;
  for (int64_t block = 1; block <= n + 1; ++block) {
    if (n0 < 1) {
      finished = true;
      break;
    }
    // The shift of the block ending at n0 (zero for the first block).
    desig = 0.0f;
    sigma = n0 == n ? 0.0f : -z(4 * n0 - 1);
    if (sigma < 0.0f) {
      *info = 1;
      return;
    }
    // The top i0 of the block: below the lowest split above n0.
    int64_t i4 = 4 * n0;
    while (i4 >= 8 && z(i4 - 5) > 0.0f) i4 -= 4;
    i0 = i4 / 4;
    pp = 0;

    // Two independent recurrences of n0 - i0 steps: upwards from n0, the
    // largest Gershgorin bound qmax and a lower bound of the smallest
    // eigenvalue from qmin and emax; downwards from i0, the backward d of
    // the block (dee), whose last smallest value tells whether to reverse
    // the block. The second is a chain of divisions, and the first runs in
    // its shadow. The block is reversed only when that value lies in the
    // upper third of the block and is at most half the bottom q; so when the
    // smallest dee of the upper third exceeds that, the rest of the chain
    // cannot lead to a reversal and is not computed.
    float emax = 0.0f;
    float qmin = z(4 * n0 - 3);
    qmax = qmin;
    float dee = z(4 * i0 - 3), deemin = dee;
    int64_t kmin = i0;
    const float half_bottom = 0.5f * z(4 * n0 - 3);
    auto bounds_step = [&](int64_t step) {
      const int64_t up = 4 * (n0 - step);
      if (qmin >= 4.0f * emax) {
        qmin = std::min(qmin, z(up - 3));
        emax = std::max(emax, z(up - 5));
      }
      qmax = std::max(qmax, z(up - 7) + z(up - 5));
    };
    auto dee_step = [&](int64_t step) {
      const int64_t down = 4 * (i0 + step) + 1;
      dee = z(down) * (dee / (dee + z(down - 2)));
      if (dee <= deemin) {
        deemin = dee;
        kmin = (down + 3) / 4;
      }
    };
    const int64_t steps = n0 - i0;
    // Step s takes dee to index i0 + s + 1, which lies in the upper third
    // when 3 * (i0 + s + 1) < n0 + 2 * i0.
    const int64_t upper_steps = std::min(steps, (n0 + 2 * i0 - 1) / 3 - i0);
    int64_t step = 0;
    for (; step < upper_steps; ++step) {
      bounds_step(step);
      dee_step(step);
    }
    bool may_reverse = deemin <= half_bottom;
    // Below the upper third, dee never exceeds q: from a finite dee >= 0,
    // with e > 0 (as in every block) and q finite and >= 0, the ratio
    // dee / (dee + e) rounds to at most 1 and so its product with q to at
    // most q. A q at most the smallest dee so far therefore brings the last
    // smallest dee below the upper third, and rules the reversal out.
    if (may_reverse && dee >= 0.0f && dee < std::numeric_limits<float>::infinity()) {
      for (int64_t k = i0 + step + 1; k <= n0; ++k) {
        const float q = z(4 * k - 3);
        if (!(q >= 0.0f && q < std::numeric_limits<float>::infinity())) break;
        if (q <= deemin) {
          may_reverse = false;
          break;
        }
      }
    }
    if (may_reverse) {
      for (; step < steps; ++step) {
        bounds_step(step);
        dee_step(step);
      }
    } else {
      for (; step < steps; ++step) bounds_step(step);
    }

    // Reverse the block when the smallest backward d lies in its upper
    // third, so that the small values converge at the bottom.
    if (may_reverse && steps > 1 && (kmin - i0) * 2 < n0 - kmin && deemin <= half_bottom) {
      const int64_t ipn4 = 4 * (i0 + n0);
      pp = 2;
      for (int64_t j4 = 4 * i0; j4 <= 2 * (i0 + n0 - 1); j4 += 4) {
        std::swap(z(j4 - 3), z(ipn4 - j4 - 3));
        std::swap(z(j4 - 2), z(ipn4 - j4 - 2));
        std::swap(z(j4 - 1), z(ipn4 - j4 - 5));
        std::swap(z(j4), z(ipn4 - j4 - 4));
      }
    }

    // The negated first shift: the lower bound found above.
    dmin = -std::max(0.0f, qmin - 2.0f * std::sqrt(qmin) * std::sqrt(emax));

    const int64_t step_limit = steps_per_row * (n0 - i0 + 1);
    bool block_done = false;
    for (int64_t step = 1; step <= step_limit; ++step) {
      if (i0 > n0) {
        block_done = true;
        break;
      }
      zeb_lapack_slasq3(&i0, &n0, z_, &pp, &dmin, &sigma, &desig, &qmax, &nfail, &iter, &ndiv,
                        &ieee, &ttype, &dmin1, &dmin2, &dn, &dn1, &dn2, &g, &tau);
      pp = 1 - pp;
      // When an e has become small, look for splits in the whole block.
      // (The loop works on local copies: the state that slasq3 updates
      // through pointers would otherwise be reloaded at every store to z.)
      const float shift = sigma;
      if (pp == 0 && n0 - i0 >= 3 && (z(4 * n0) <= tol2 * qmax || z(4 * n0 - 1) <= tol2 * shift)) {
        const block_scan scan = scan_for_splits(z, i0, n0, tol2, shift);
        qmax = scan.qmax;
        z(4 * n0 - 1) = scan.emin;
        z(4 * n0) = scan.old_emin;
        i0 = scan.split + 1;
      }
    }
    if (!block_done && i0 <= n0) {
      // The block did not converge within its steps.
      *info = 2;
      zeb_lapack_slasq2_restore(&n, z_, &i0, &n0, &pp, &sigma);
      return;
    }
  }
  if (!finished) {
    *info = 3;
    return;
  }

  // Move the values to the front, sort them and record the statistics.
  for (int64_t k = 2; k <= n; ++k) z(k) = z(4 * k - 3);
  sort_decreasing(n, z_);
  e = 0.0f;
  for (int64_t k = n; k >= 1; --k) e += z(k);
  z(2 * n + 1) = trace;
  z(2 * n + 2) = e;
  z(2 * n + 3) = static_cast<float>(iter);
  z(2 * n + 4) = static_cast<float>(ndiv) / static_cast<float>(n * n);
  z(2 * n + 5) = 100.0f * static_cast<float>(nfail) / static_cast<float>(iter);
}
