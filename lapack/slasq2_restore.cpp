// slasq2_restore: the way out of slasq2 when a block does not converge.
// Every block still unreduced gets its accumulated shift back (the
// stationary qd transform with shift -sigma), and the array is packed into
// the plain qd layout z(1..2n) = q(1), e(1), ..., q(n), e(n): a qd array
// with the same eigenvalues as slasq2's input, from which the caller can go
// on with another method. The current block (top, bottom) has its data in
// copy pp (see dqds.h); the blocks above it hold theirs in copy 0, each with
// its own shift kept, negated, in the e slot of its last index; the values
// below bottom have converged.
#include "lapack/dqds.h"

extern "C" void zeb_lapack_slasq2_restore(const int64_t* n_, float* z_, const int64_t* top_,
                                          const int64_t* bottom_, const int64_t* pp_,
                                          const float* sigma_) noexcept {
  const zeb::dqds::one_based z{z_};
  const int64_t n = *n_, top = *top_, bottom = *bottom_, pp = *pp_;
  float sigma = *sigma_;
  if (pp == 1) {
    for (int64_t k = top; k <= bottom; ++k) {
      z(4 * k - 3) = z(4 * k - 2);
      if (k < bottom) z(4 * k - 1) = z(4 * k);
    }
  }
  int64_t first = top, last = bottom;
  for (;;) {
    // The stationary qd transform with shift -sigma.
    float old_q = z(4 * first - 3);
    z(4 * first - 3) = z(4 * first - 3) + sigma;
    for (int64_t k = first + 1; k <= last; ++k) {
      const float old_e = z(4 * k - 5);
      z(4 * k - 5) = z(4 * k - 5) * (old_q / z(4 * k - 7));
      old_q = z(4 * k - 3);
      z(4 * k - 3) = z(4 * k - 3) + sigma + old_e - z(4 * k - 5);
    }
    if (first <= 1) break;
    last = first - 1;
    sigma = -z(4 * last - 1);
    first = last;
    while (first >= 2 && z(4 * first - 5) > 0.0f) --first;
  }
  // The block ends hold the (non-positive) split marks; the values below
  // bottom have converged. Both count as zero off-diagonals.
  for (int64_t k = 1; k <= n; ++k) {
    z(2 * k - 1) = z(4 * k - 3);
    const float e = k < bottom ? z(4 * k - 1) : 0.0f;
    z(2 * k) = e < 0.0f ? 0.0f : e;
  }
}
