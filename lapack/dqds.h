// The steps of the dqds algorithm beneath slasq1 (declared in lapack.h):
// singular values of a bidiagonal matrix as square roots of the
// eigenvalues of a positive definite tridiagonal held as a qd array.
//
// Theory of operation. slasq1 squares the (scaled) bidiagonal into a qd
// array q(1), e(1), ..., q(n), whose tridiagonal L*U has the squared
// singular values as eigenvalues. slasq2 spreads it into the array z of
// 4*n floats, four slots per index k:
//   z(4k-3) = q(k) "ping",  z(4k-2) = q(k) "pong",
//   z(4k-1) = e(k) "ping",  z(4k)   = e(k) "pong".
// A transform reads one copy (pp = 0: ping, pp = 1: pong) and writes the
// other, so every step keeps the previous array next to the new one for the
// deflation tests. slasq3 deflates converged values at the bottom of the
// active block (i0, n0), reverses the block when its top promises faster
// convergence, asks slasq4 for a shift tau and runs slasq5 (the shifted
// dqds transform) until the shifted matrix stays positive definite, falling
// back to the unshifted, underflow-guarded slasq6. The shifts accumulate in
// sigma (with the rounding error of the sum carried in desig); a deflated
// value is stored as q + sigma in its ping slot. A block that splits off
// keeps its own sigma, negated, in the ping e slot of its last index.
//
// Calling form of lapack.h: every argument by address, 1-based indices into
// z, flags (ieee) as 64-bit integers, 0 or 1.
#pragma once

#include <stdint.h>

extern "C" {

// Eigenvalues of the tridiagonal of the qd array z(1..2n-1) (length 4n),
// sorted decreasingly into z(1..n). info: 0 success, -1 (n < 0), -(200+k)
// (entry k negative), 1 (a negative shift), 2 (a block did not converge;
// z(1..2n) then holds a qd array with the same eigenvalues), 3 (the outer
// loop ended with blocks left). On success z(2n+1..2n+5) receive the trace,
// the sum of the eigenvalues, the iteration count, the divisions per n^2
// and the percentage of failed shifts.
void zeb_lapack_slasq2(const int64_t* n, float* z, int64_t* info) noexcept;

// slasq2's way out when the block (top, bottom) does not converge: restores
// the shift sigma of that block (data in copy pp) and the shifts of the
// blocks above it (copy 0, each shift negated in the e slot of the block's
// last index), and packs z(1..2n) into a plain qd array with the input's
// eigenvalues, the off-diagonals at block ends and below bottom set to 0.
void zeb_lapack_slasq2_restore(const int64_t* n, float* z, const int64_t* top,
                               const int64_t* bottom, const int64_t* pp,
                               const float* sigma) noexcept;

// One dqds step with deflation on the active block (i0, n0).
void zeb_lapack_slasq3(const int64_t* i0, int64_t* n0, float* z, int64_t* pp, float* dmin,
                       float* sigma, float* desig, float* qmax, int64_t* nfail, int64_t* iter,
                       int64_t* ndiv, const int64_t* ieee, int64_t* ttype, float* dmin1,
                       float* dmin2, float* dn, float* dn1, float* dn2, float* g,
                       float* tau) noexcept;

// The shift for the next step; ttype records which case chose it and g is
// the damping factor that case 6 carries from call to call.
void zeb_lapack_slasq4(const int64_t* i0, const int64_t* n0, const float* z, const int64_t* pp,
                       const int64_t* n0in, const float* dmin, const float* dmin1,
                       const float* dmin2, const float* dn, const float* dn1, const float* dn2,
                       float* tau, int64_t* ttype, float* g) noexcept;

// One dqds transform with shift tau from copy pp into copy 1-pp. ieee = 1
// runs through divisions by zero and lets Inf and NaN show in dmin; ieee = 0
// stops at the first negative d (dmin < 0 then). A shift below
// eps*(sigma+tau)/2 is set to zero, and then d values below eps*sigma are
// flushed to zero.
void zeb_lapack_slasq5(const int64_t* i0, const int64_t* n0, float* z, const int64_t* pp,
                       float* tau, const float* sigma, float* dmin, float* dmin1, float* dmin2,
                       float* dn, float* dnm1, float* dnm2, const int64_t* ieee,
                       const float* eps) noexcept;

// One dqd transform without shift, guarded against underflow.
void zeb_lapack_slasq6(const int64_t* i0, const int64_t* n0, float* z, const int64_t* pp,
                       float* dmin, float* dmin1, float* dmin2, float* dn, float* dnm1,
                       float* dnm2) noexcept;

}  // extern "C"

namespace zeb::dqds {

// The minimum of a running minimum and a new value, which is the new value
// when either is NaN. A breakdown of a transform makes every later d NaN, so
// the NaN reaches the caller's test; and the form compiles to one minss, no
// branch, which matters because d often falls below the running minimum
// near the bottom of the array.
inline float min_keeping_nan(float running, float value) {
  return running < value ? running : value;
}

// 1-based view of the qd array, so that the index formulas above read as
// they are written.
struct one_based {
  float* base;
  float& operator()(int64_t i) const { return base[i - 1]; }
};

}  // namespace zeb::dqds
