// slas2: the singular values of the 2-by-2 upper triangular [f g; 0 h].
//
// The smaller one is computed as fhmn*c (or from a product) and never as a
// difference, so it keeps full relative accuracy; no intermediate overflows
// unless the larger singular value does. A NaN entry gives NaN values.
#include <cmath>

#include "lapack/lapack.h"

namespace {

// The smaller and the larger of two magnitudes, a NaN in either giving NaN.
float lesser(float a, float b) { return std::isnan(a) || a < b ? a : b; }
float greater(float a, float b) { return std::isnan(a) || a > b ? a : b; }

}  // namespace

extern "C" void zeb_lapack_slas2(const float* f, const float* g, const float* h, float* ssmin,
                                 float* ssmax) noexcept {
  const float fa = std::fabs(*f), ga = std::fabs(*g), ha = std::fabs(*h);
  const float fhmn = lesser(fa, ha);
  const float fhmx = greater(fa, ha);
  if (fhmn == 0.0f) {
    *ssmin = 0.0f;
    if (fhmx == 0.0f) {
      *ssmax = ga;
    } else {
      const float big = greater(fhmx, ga), small = lesser(fhmx, ga);
      const float ratio = small / big;
      *ssmax = big * std::sqrt(1.0f + ratio * ratio);
    }
    return;
  }
  if (ga < fhmx) {
    const float as = 1.0f + fhmn / fhmx;
    const float at = (fhmx - fhmn) / fhmx;
    const float au = (ga / fhmx) * (ga / fhmx);
    const float c = 2.0f / (std::sqrt(as * as + au) + std::sqrt(at * at + au));
    *ssmin = fhmn * c;
    *ssmax = fhmx / c;
    return;
  }
  const float au = fhmx / ga;
  if (au == 0.0f) {
    // fhmx/ga underflowed: the values follow from the products directly,
    // which avoids the harmful underflow in the formula below.
    *ssmin = (fhmn * fhmx) / ga;
    *ssmax = ga;
    return;
  }
  const float as = 1.0f + fhmn / fhmx;
  const float at = (fhmx - fhmn) / fhmx;
  const float c =
      1.0f / (std::sqrt(1.0f + (as * au) * (as * au)) + std::sqrt(1.0f + (at * au) * (at * au)));
  const float half_min = (fhmn * c) * au;
  *ssmin = half_min + half_min;
  *ssmax = ga / (c + c);
}
