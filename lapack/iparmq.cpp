// iparmq: the parameters of the small-bulge multishift Hessenberg QR
// iteration. The number of simultaneous shifts grows with the order nh of
// the active block, and everything else follows from it.
#include <stdint.h>

#include <cmath>

#include "lapack/tuning.h"

namespace {

constexpr int64_t small_qr_crossover = 75;  // ispec 12: below this order use the double-shift code
constexpr int64_t nibble_percent = 14;      // ispec 14: skip a sweep when deflation found this much
constexpr int64_t wide_window_order = 500;  // ispec 13: above it the window is 3/2 of the shifts
constexpr int64_t blocked_update_shifts =
    14;  // ispec 16: from this many shifts, 2-by-2 blocked updates

// The number of shifts for an active block of order nh: even, at least 2.
int64_t shift_count(int64_t nh) {
  int64_t shifts = 2;
  if (nh >= 6000)
    shifts = 256;
  else if (nh >= 3000)
    shifts = 128;
  else if (nh >= 590)
    shifts = 64;
  else if (nh >= 150) {
    const int64_t digits = std::lround(std::log2(static_cast<double>(nh)));
    shifts = nh / digits > 10 ? nh / digits : 10;
  } else if (nh >= 60)
    shifts = 10;
  else if (nh >= 30)
    shifts = 4;
  shifts -= shifts % 2;
  return shifts > 2 ? shifts : 2;
}

}  // namespace

extern "C" int64_t zeb_lapack_iparmq(const int64_t* ispec, const char*, const char*, const int64_t*,
                                     const int64_t* ilo, const int64_t* ihi, const int64_t*,
                                     int64_t, int64_t) noexcept {
  // The order of the active block, saturated for dimensions that are not
  // a real block (ilaenv passes whatever its caller gave).
  int64_t nh = 0;
  if (__builtin_sub_overflow(*ihi, *ilo, &nh) || __builtin_add_overflow(nh, 1, &nh))
    nh = *ihi > *ilo ? INT64_MAX : 0;
  const int64_t shifts = shift_count(nh);
  switch (*ispec) {
    case 12:
      return small_qr_crossover;
    case 13:
      return nh <= wide_window_order ? shifts : 3 * shifts / 2;
    case 14:
      return nibble_percent;
    case 15:
      return shifts;
    case 16:
      return shifts >= blocked_update_shifts ? 2 : 0;
    default:
      return -1;
  }
}
