// The fused panel kernels form a reflector's products with the other
// columns (rows) of the panel before the reflector's vector has been scaled
// and without its unit element. This step turns them into the coefficients
// of the update: w(i) := -tau * (a(i) + factor * w(i)), a(i) being the
// element that meets the unit element.
#include "lapack/qr.h"

namespace {

// Elements handled per pass of the main loop, independent of one another.
constexpr int64_t pass_width = 8;

}  // namespace

extern "C" void zeb_lapack_sdfirstval(const int64_t* n, float* w, const float* a,
                                      const int64_t* inca, const float* factor,
                                      const float* tau) noexcept {
  const int64_t count = *n, step = *inca;
  const float f = *factor, minus_tau = -*tau;
  int64_t i = 0;
  for (; i + pass_width <= count; i += pass_width)
    for (int64_t l = 0; l < pass_width; ++l)
      w[i + l] = minus_tau * (a[(i + l) * step] + f * w[i + l]);
  for (; i < count; ++i) w[i] = minus_tau * (a[i * step] + f * w[i]);
}
