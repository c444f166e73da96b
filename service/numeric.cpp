// Numeric helpers of the service layer: Fortran intrinsics, the ceiling
// conversions of workspace sizes, and the work-partition routines.
//
// This unit is compiled without contraction, which the exact-square step of
// the hypotenuse depends on: a fused multiply-add there would change the
// rounding that the splitting is built to cancel.
#include "service/numeric.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cmath>

namespace {

// ---- Hypotenuse ---------------------------------------------------------

// Above this, a square could overflow; below the small threshold, a square
// (or the low part of its exact form) could lose bits to underflow.
constexpr double hypot_large = 0x1p510;
constexpr double hypot_small = 0x1p-450;

// The scale that brings such operands back to the middle of the range; a
// power of two, so scaling is exact and undone exactly.
constexpr double hypot_scale_up = 0x1p682;
constexpr double hypot_scale_down = 0x1p-682;

// Operands whose exponents differ by more than this are more than 2^54
// apart: the smaller one's square is below half a unit in the last place of
// the larger one's, and the result is the larger operand.
constexpr int negligible_exponent_gap = 54;

// Multiplier that splits a double into two halves of 26 and 27 bits whose
// products are exact.
constexpr double split_factor = 0x1p27 + 1.0;

int biased_exponent(double x) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  return static_cast<int>((bits >> 52) & 0x7ff);
}

// x² as an unevaluated sum high + low, exact (x must be far enough from both
// ends of the range, which the scaling ensures).
void exact_square(double x, double* high, double* low) {
  double spread = x * split_factor;
  double x_high = spread - (spread - x);
  double x_low = x - x_high;
  *high = x * x;
  *low = ((x_high * x_high - *high) + 2.0 * x_high * x_low) + x_low * x_low;
}

double hypotenuse(double a, double b) {
  double larger = std::fabs(a);
  double smaller = std::fabs(b);
  // An infinity wins over a NaN: the modulus is infinite whatever the other
  // part is.
  if (std::isinf(larger) || std::isinf(smaller)) return HUGE_VAL;
  if (std::isnan(larger) || std::isnan(smaller)) return larger + smaller;
  if (larger < smaller) {
    double swap = larger;
    larger = smaller;
    smaller = swap;
  }
  if (smaller == 0.0) return larger;
  if (biased_exponent(larger) - biased_exponent(smaller) > negligible_exponent_gap)
    return larger + smaller;

  double unscale = 1.0;
  if (larger > hypot_large) {
    larger *= hypot_scale_down;
    smaller *= hypot_scale_down;
    unscale = hypot_scale_up;
  } else if (smaller < hypot_small) {
    larger *= hypot_scale_up;
    smaller *= hypot_scale_up;
    unscale = hypot_scale_down;
  }
  // The squares in double-double, summed from the smallest part up, so the
  // sum carries one rounding instead of three.
  double larger_high, larger_low, smaller_high, smaller_low;
  exact_square(larger, &larger_high, &larger_low);
  exact_square(smaller, &smaller_high, &smaller_low);
  double sum = ((smaller_low + larger_low) + smaller_high) + larger_high;
  return unscale * std::sqrt(sum);
}

// ---- Complex square root ------------------------------------------------

// Above this, a + |z| could overflow; below the small threshold, (|z| - a)/2
// could underflow to zero and leave a division by zero.
constexpr double sqrt_large = 0x1p1020;
constexpr double sqrt_small = 0x1p-1000;

// Input and output scales for those cases: the output scale is the square
// root of the inverse of the input scale, and all are powers of two.
constexpr double sqrt_large_input_scale = 0x1p-4;
constexpr double sqrt_large_output_scale = 0x1p2;
constexpr double sqrt_small_input_scale = 0x1p100;
constexpr double sqrt_small_output_scale = 0x1p-50;

// ---- Integer powers, truncation, rounding -------------------------------

template <typename Real>
Real power_by_squaring(Real x, int32_t n) {
  Real result = 1;
  if (n == 0) return result;
  // The magnitude of n in unsigned arithmetic, which also holds -2^31.
  uint32_t remaining = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  if (n < 0) x = Real(1) / x;
  for (;;) {
    if (remaining & 1u) result *= x;
    remaining >>= 1;
    if (remaining == 0) break;
    x *= x;
  }
  return result;
}

// 2^31 is exact in both precisions; at or beyond it (in magnitude) the
// truncation is outside the 32-bit range.
template <typename Real>
int32_t truncate_to_int32(Real x) {
  constexpr Real range_end = Real(2147483648.0);
  if (std::isnan(x)) return 0;
  if (x >= range_end) return INT32_MAX;
  if (x <= -range_end) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// From these magnitudes up every single or double value is a whole number.
constexpr float float_whole_from = 0x1p23f;
constexpr double double_whole_from = 0x1p52;

// Adding a half and truncating, done exactly: a floating-point x + 0.5
// rounds the sum itself (0.49999997f + 0.5f is 1), so the half is compared
// with the fraction instead, which is exact.
template <typename Real>
Real round_half_away_from_zero(Real x, Real integral_from) {
  if (!(std::fabs(x) < integral_from)) return x;  // whole, infinite or NaN
  Real whole = std::trunc(x);
  Real fraction = x - whole;
  if (fraction >= Real(0.5))
    whole += Real(1);
  else if (fraction <= Real(-0.5))
    whole -= Real(1);
  return std::copysign(whole, x);
}

// ---- Ceiling conversion -------------------------------------------------

// The largest single and double values below 2^63: 2^63 - 2^39
// (9.223371487098962e18) and 2^63 - 2^10 (9.223372036854775e18). Results are
// capped there so that they convert back to a 64-bit integer.
constexpr float float_cap = 0x1.fffffep62f;
constexpr double double_cap = 0x1.fffffffffffffp62;

// One relative unit in the last place up: 1.0000001 (1 + 2^-23) and
// 1.0000000000000002 (1 + 2^-52). A conversion that rounded down did so by
// at most half a unit, and multiplying by this factor adds one or two units,
// so the product is above the integer.
constexpr float float_step_up = 1.0000001f;
constexpr double double_step_up = 1.0000000000000002;

// For n in (cap, 2^63 - 1] the only value not below n is 2^63, which has no
// 64-bit integer to convert back to; the cap is returned there instead.
template <typename Real>
Real ceiling_conversion(int64_t n, Real cap, Real step_up) {
  Real converted = static_cast<Real>(n);
  if (converted > cap) return cap;
  if (static_cast<int64_t>(converted) < n) {
    if (converted > 0) {
      Real stepped = converted * step_up;
      // Truncating 2^63 back to an integer is undefined: cap first.
      if (stepped > cap) stepped = cap;
      converted = static_cast<Real>(static_cast<int64_t>(stepped));
    } else {
      // A negative value moves up toward zero; one unit suffices.
      converted = std::nextafter(converted, Real(0));
    }
  }
  return converted < cap ? converted : cap;
}

// ---- Work partitions ----------------------------------------------------

struct share {
  int64_t first;
  int64_t count;
};

// The shares that need no split: with one thread or fewer, thread 0 takes
// every item; a thread outside [0, nthreads) takes none.
bool decided_without_split(int64_t thread, int64_t nthreads, int64_t items, share* result) {
  if (nthreads > 1 && thread >= 0 && thread < nthreads) return false;
  *result = thread == 0 ? share{0, items} : share{items, 0};
  return true;
}

// items split over nthreads (both valid): the first items mod nthreads
// threads take one more than the others.
share even_share(int64_t thread, int64_t nthreads, int64_t items) {
  int64_t base = items / nthreads;
  int64_t extra = items % nthreads;
  if (thread < extra) return {thread * (base + 1), base + 1};
  return {thread * base + extra, base};
}

// Element counts of a triangle of order up to 2^63 need more than 64 bits.
using wide = __int128;

// The elements in the first rows rows of a lower triangle (row i has i + 1).
wide lower_elements(int64_t rows) {
  return static_cast<wide>(rows) * (static_cast<wide>(rows) + 1) / 2;
}

// The row boundary of a lower triangle of order n that ends share_index of
// nthreads equal shares: the r whose element count r(r+1)/2 is nearest to
// share_index·total/nthreads (the lower r on a tie, which keeps boundaries
// in order). The root of the quadratic is the first guess; integer steps
// correct its rounding.
int64_t lower_boundary(int64_t n, int64_t share_index, int64_t nthreads) {
  if (share_index <= 0) return 0;
  if (share_index >= nthreads) return n;
  wide total = lower_elements(n);
  wide target = total / nthreads * share_index + total % nthreads * share_index / nthreads;
  double root = (std::sqrt(8.0 * static_cast<double>(target) + 1.0) - 1.0) * 0.5;
  int64_t rows = 0;
  if (root >= static_cast<double>(n))
    rows = n;
  else if (root > 0)
    rows = static_cast<int64_t>(root);
  while (rows > 0 && lower_elements(rows) > target) --rows;
  while (rows < n && lower_elements(rows + 1) <= target) ++rows;
  if (rows < n && lower_elements(rows + 1) - target < target - lower_elements(rows)) ++rows;
  return rows;
}

}  // namespace

extern "C" {

float zeb_serv_s_sign(const float* a, const float* b) noexcept {
  float magnitude = std::fabs(*a);
  return *b < 0 ? -magnitude : magnitude;
}

double zeb_serv_d_sign(const double* a, const double* b) noexcept {
  double magnitude = std::fabs(*a);
  return *b < 0 ? -magnitude : magnitude;
}

float zeb_serv_s_powi(const float* x, const int32_t* n) noexcept {
  return power_by_squaring(*x, *n);
}

double zeb_serv_d_powi(const double* x, const int32_t* n) noexcept {
  return power_by_squaring(*x, *n);
}

int32_t zeb_serv_s_int(const float* x) noexcept { return truncate_to_int32(*x); }

int32_t zeb_serv_d_int(const double* x) noexcept { return truncate_to_int32(*x); }

float zeb_serv_s_round(const float* x) noexcept {
  return round_half_away_from_zero(*x, float_whole_from);
}

double zeb_serv_d_round(const double* x) noexcept {
  return round_half_away_from_zero(*x, double_whole_from);
}

float zeb_serv_s_cos(const float* x) noexcept {
  return static_cast<float>(cos(static_cast<double>(*x)));
}

double zeb_serv_hypot(const double* a, const double* b) noexcept { return hypotenuse(*a, *b); }

float zeb_serv_c_abs(const zeb_complex8* z) noexcept {
  double re = z->re, im = z->im;
  return static_cast<float>(zeb_serv_hypot(&re, &im));
}

double zeb_serv_z_abs(const zeb_complex16* z) noexcept { return zeb_serv_hypot(&z->re, &z->im); }

void zeb_serv_sqrt(double* re, double* im, const double* a, const double* b) noexcept {
  double real = *a, imaginary = *b;
  // Every square root of a number with an infinite imaginary part is
  // (+inf, that part); the formulas below would give inf/inf there.
  if (std::isinf(imaginary)) {
    *re = HUGE_VAL;
    *im = imaginary;
    return;
  }
  double largest = std::fabs(real) > std::fabs(imaginary) ? std::fabs(real) : std::fabs(imaginary);
  double output_scale = 1.0;
  if (largest > sqrt_large) {
    real *= sqrt_large_input_scale;
    imaginary *= sqrt_large_input_scale;
    output_scale = sqrt_large_output_scale;
  } else if (largest < sqrt_small && largest > 0.0) {
    real *= sqrt_small_input_scale;
    imaginary *= sqrt_small_input_scale;
    output_scale = sqrt_small_output_scale;
  }
  double modulus = zeb_serv_hypot(&real, &imaginary);
  if (modulus == 0.0) {
    *re = 0.0;
    *im = 0.0;
    return;
  }
  // Each branch takes the square root of a sum of two non-negative terms, so
  // nothing cancels; the other part follows by a division.
  double root_re, root_im;
  if (real > 0.0) {
    root_re = std::sqrt((real + modulus) * 0.5);
    root_im = imaginary / (2.0 * root_re);
  } else {
    root_im = std::sqrt((modulus - real) * 0.5);
    if (imaginary < 0.0) root_im = -root_im;
    root_re = imaginary / (2.0 * root_im);
  }
  *re = root_re * output_scale;
  *im = root_im * output_scale;
}

zeb_complex8 zeb_serv_c_sqrt(const zeb_complex8* z) noexcept {
  double a = z->re, b = z->im, re, im;
  zeb_serv_sqrt(&re, &im, &a, &b);
  return {static_cast<float>(re), static_cast<float>(im)};
}

zeb_complex16 zeb_serv_z_sqrt(const zeb_complex16* z) noexcept {
  zeb_complex16 root;
  zeb_serv_sqrt(&root.re, &root.im, &z->re, &z->im);
  return root;
}

float zeb_serv_int2f_ceil(const int64_t* n) noexcept {
  return ceiling_conversion(*n, float_cap, float_step_up);
}

double zeb_serv_int2d_ceil(const int64_t* n) noexcept {
  return ceiling_conversion(*n, double_cap, double_step_up);
}

int64_t zeb_serv_divbythreads(const int64_t* thread, const int64_t* nthreads, const int64_t* n,
                              int64_t* count) noexcept {
  int64_t items = *n > 0 ? *n : 0;
  share result;
  if (!decided_without_split(*thread, *nthreads, items, &result))
    result = even_share(*thread, *nthreads, items);
  *count = result.count;
  return result.first;
}

int64_t zeb_serv_divbythreadsnb(const int64_t* thread, const int64_t* nthreads, const int64_t* n,
                                const int64_t* block, int64_t* count) noexcept {
  int64_t items = *n > 0 ? *n : 0;
  share result;
  if (!decided_without_split(*thread, *nthreads, items, &result)) {
    int64_t block_size = *block > 1 ? *block : 1;
    result = even_share(*thread, *nthreads, items / block_size);
    result.first *= block_size;
    result.count *= block_size;
    // The partial block sits after every whole one, which is where the last
    // thread's share ends.
    if (*thread == *nthreads - 1) result.count += items % block_size;
  }
  *count = result.count;
  return result.first;
}

int64_t zeb_serv_divbythreadstr(const int64_t* thread, const int64_t* nthreads, const int64_t* n,
                                const char* uplo, int64_t* count) noexcept {
  int64_t rows = *n > 0 ? *n : 0;
  share result;
  if (!decided_without_split(*thread, *nthreads, rows, &result)) {
    int64_t index = *thread, parts = *nthreads;
    bool upper = uplo != nullptr && (*uplo == 'U' || *uplo == 'u');
    int64_t begin, end;
    if (upper) {
      // The rows from r on hold the elements of a lower triangle of order
      // n - r, so the upper boundaries mirror the lower ones.
      begin = rows - lower_boundary(rows, parts - index, parts);
      end = rows - lower_boundary(rows, parts - index - 1, parts);
    } else {
      begin = lower_boundary(rows, index, parts);
      end = lower_boundary(rows, index + 1, parts);
    }
    result = {begin, end - begin};
  }
  *count = result.count;
  return result.first;
}

}  // extern "C"
