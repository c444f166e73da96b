// slascl: multiplies the addressed part of a matrix by cto/cfrom without
// overflow.
//
// Scaling policy. The factor is chosen once, from cfrom and cto alone:
//   - an infinite cfrom: one pass with cto/cfrom (a signed zero for a finite
//     cto, NaN for an infinite one);
//   - a zero or infinite cto: one pass with cto;
//   - when cto/cfrom itself would leave the range (|cfrom| > 1 with
//     |cto| < |cfrom*smlnum|, or |cfrom| < 1 with |cto| > |cfrom*bignum|):
//     two passes, first by cto, then by 1/cfrom;
//   - otherwise one pass with cto/cfrom, applied even when it is 1.
// Two of these factors would spoil the result: a one-pass quotient below
// the normal range keeps only the few bits of a subnormal number, and for a
// subnormal cfrom the second factor 1/cfrom overflows to infinity. There the
// matrix is instead scaled in safe steps: the quotient of the normalised
// mantissas (one rounding, a normal number), then the power of two in exact
// steps, ordered so that no intermediate overflows or underflows before the
// result does.
#include <cmath>

#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace {

// The storage layouts, by the first letter of type.
enum class layout { general, lower, upper, hessenberg, band_lower, band_upper, band_general };

bool layout_of(const char* type, layout* found) {
  struct entry {
    const char* letter;
    layout kind;
  };
  static constexpr entry letters[] = {{"G", layout::general},     {"L", layout::lower},
                                      {"U", layout::upper},       {"H", layout::hessenberg},
                                      {"B", layout::band_lower},  {"Q", layout::band_upper},
                                      {"Z", layout::band_general}};
  for (const entry& candidate : letters)
    if (zeb_serv_lsame(type, candidate.letter)) {
      *found = candidate.kind;
      return true;
    }
  return false;
}

bool is_band(layout kind) {
  return kind == layout::band_lower || kind == layout::band_upper || kind == layout::band_general;
}

// The argument position of the first bad argument, or 0.
int64_t first_bad_argument(const char* type, int64_t kl, int64_t ku, float cfrom, float cto,
                           int64_t m, int64_t n, int64_t lda, layout* kind) {
  if (!layout_of(type, kind)) return 1;
  if (cfrom == 0.0f || std::isnan(cfrom)) return 4;
  if (std::isnan(cto)) return 5;
  if (m < 0) return 6;
  const bool symmetric_band = *kind == layout::band_lower || *kind == layout::band_upper;
  if (n < 0 || (symmetric_band && n != m)) return 7;
  if (!is_band(*kind)) return lda < (m > 1 ? m : 1) ? 9 : 0;
  if (kl < 0 || kl > (m - 1 > 0 ? m - 1 : 0)) return 2;
  if (ku < 0 || ku > (n - 1 > 0 ? n - 1 : 0) || (symmetric_band && kl != ku)) return 3;
  if (*kind == layout::band_lower && lda < kl + 1) return 9;
  if (*kind == layout::band_upper && lda < ku + 1) return 9;
  if (*kind == layout::band_general && lda < 2 * kl + ku + 1) return 9;
  return 0;
}

// Multiplies x(0..count-1) by factor: eight elements at a time once x is
// aligned to a vector, the rest one by one.
constexpr int64_t vector_length = 8;    // elements per step of the main loop
constexpr uintptr_t vector_bytes = 16;  // alignment the main loop starts from

void scale_column(int64_t count, float factor, float* x) {
  int64_t i = 0;
  while (i < count && (reinterpret_cast<uintptr_t>(x + i) & (vector_bytes - 1)) != 0) {
    x[i] *= factor;
    ++i;
  }
  for (; i + vector_length <= count; i += vector_length)
    for (int64_t k = 0; k < vector_length; ++k) x[i + k] *= factor;
  for (; i < count; ++i) x[i] *= factor;
}

// One pass: every element of the addressed part times factor. Rows and
// columns are 0-based here; a column's rows run from first to last.
void scale_pass(layout kind, int64_t kl, int64_t ku, int64_t m, int64_t n, float factor, float* a,
                int64_t lda) {
  for (int64_t j = 0; j < n; ++j) {
    int64_t first = 0, last = m - 1;
    switch (kind) {
      case layout::general:
        break;
      case layout::lower:
        first = j;
        break;
      case layout::upper:
        last = j < m - 1 ? j : m - 1;
        break;
      case layout::hessenberg:
        last = j + 1 < m - 1 ? j + 1 : m - 1;
        break;
      case layout::band_lower:  // the diagonal in row 0, kl subdiagonals below it
        last = kl < n - 1 - j ? kl : n - 1 - j;
        break;
      case layout::band_upper:  // the diagonal in row ku, ku superdiagonals above it
        first = ku - j > 0 ? ku - j : 0;
        last = ku;
        break;
      case layout::band_general: {  // rows kl..2kl+ku of the factorisation's storage
        const int64_t top = kl + ku - j;
        first = top > kl ? top : kl;
        const int64_t bottom = kl + ku + m - 1 - j;
        last = bottom < 2 * kl + ku ? bottom : 2 * kl + ku;
        break;
      }
    }
    if (last >= first) scale_column(last - first + 1, factor, a + first + j * lda);
  }
}

// The factors of the safe steps for cto/cfrom: the mantissa quotient, then
// powers of two. Returns their number.
constexpr int max_steps = 5;
constexpr int exponent_step = 100;  // 2^100 and 2^-100 are normal and exact

int safe_step_factors(float cfrom, float cto, float (&factors)[max_steps]) {
  int cto_exponent = 0, cfrom_exponent = 0;
  const float cto_mantissa = std::frexp(cto, &cto_exponent);
  const float cfrom_mantissa = std::frexp(cfrom, &cfrom_exponent);
  // quotient lies in (1/2, 2); cto/cfrom = quotient * 2^exponent exactly.
  float quotient = cto_mantissa / cfrom_mantissa;
  int exponent = cto_exponent - cfrom_exponent;
  int count = 0;
  if (exponent > 0) {
    // Scaling up: the exact powers of two first (the value grows toward the
    // result, staying below it), then 2*quotient, which is above 1.
    quotient *= 2.0f;
    exponent -= 1;
    while (exponent > 0) {
      const int step = exponent < exponent_step ? exponent : exponent_step;
      factors[count++] = std::ldexp(1.0f, step);
      exponent -= step;
    }
    factors[count++] = quotient;
  } else if (exponent == 0) {
    factors[count++] = quotient;
  } else {
    // Scaling down: quotient/2, below 1, first (the value shrinks toward the
    // result, staying above it), then the exact powers of two.
    quotient *= 0.5f;
    exponent += 1;
    factors[count++] = quotient;
    while (exponent < 0) {
      const int step = -exponent < exponent_step ? -exponent : exponent_step;
      factors[count++] = std::ldexp(1.0f, -step);
      exponent += step;
    }
  }
  return count;
}

}  // namespace

extern "C" void zeb_lapack_slascl(const char* type, const int64_t* kl, const int64_t* ku,
                                  const float* cfrom, const float* cto, const int64_t* m,
                                  const int64_t* n, float* a, const int64_t* lda, int64_t* info,
                                  int64_t) noexcept {
  layout kind = layout::general;
  const int64_t bad = first_bad_argument(type, *kl, *ku, *cfrom, *cto, *m, *n, *lda, &kind);
  if (bad != 0) {
    *info = -bad;
    zeb_serv_xerbla("SLASCL", &bad, 6);
    return;
  }
  *info = 0;
  if (*m == 0 || *n == 0) return;

  const float smlnum = zeb_lapack_slamch("S", 1);
  const float bignum = 1.0f / smlnum;
  const float from = *cfrom, to = *cto;
  const float from_magnitude = std::fabs(from), to_magnitude = std::fabs(to);
  float factors[max_steps];
  int count = 0;
  if (std::isinf(from)) {
    factors[count++] = to / from;
  } else if (to == 0.0f || std::isinf(to)) {
    factors[count++] = to;
  } else if ((from_magnitude > 1.0f && to_magnitude < std::fabs(from * smlnum)) ||
             (from_magnitude < 1.0f && to_magnitude > std::fabs(from * bignum))) {
    const float reciprocal = 1.0f / from;
    if (std::isinf(reciprocal)) {
      count = safe_step_factors(from, to, factors);
    } else {
      factors[count++] = to;
      factors[count++] = reciprocal;
    }
  } else {
    const float quotient = to / from;
    if (std::fabs(quotient) < smlnum)
      count = safe_step_factors(from, to, factors);
    else
      factors[count++] = quotient;
  }
  for (int step = 0; step < count; ++step)
    scale_pass(kind, *kl, *ku, *m, *n, factors[step], a, *lda);
}
