// slasv2: the singular value decomposition of the 2-by-2 upper triangular
// [f g; 0 h]:
//
//   [ csl snl] [f g] [csr -snr]   [ssmax   0  ]
//   [-snl csl] [0 h] [snr  csr] = [  0   ssmin]
//
// |ssmax| is the larger singular value and |ssmin| the smaller; the signs
// make the product of the diagonal equal f*h. The computation works with
// the entry of largest magnitude in the (swapped) leading position and
// never forms a difference of nearly equal quantities, so every output is
// accurate to a few units in the last place barring overflow or underflow.
#include <cmath>

#include "lapack/lapack.h"

namespace {

// Which entry has the largest magnitude: the signs are corrected from it.
enum largest_entry { entry_f = 1, entry_g = 2, entry_h = 3 };

float sign_of(float magnitude, float from) { return std::copysign(magnitude, from); }

}  // namespace

extern "C" void zeb_lapack_slasv2(const float* f, const float* g, const float* h, float* ssmin,
                                  float* ssmax, float* snr, float* csr, float* snl,
                                  float* csl) noexcept {
  float ft = *f, fa = std::fabs(ft);
  float ht = *h, ha = std::fabs(ht);
  largest_entry largest = entry_f;
  // Work with |f| >= |h|; a swap transposes and reverses the problem.
  const bool swapped = ha > fa;
  if (swapped) {
    largest = entry_h;
    float t = ft;
    ft = ht;
    ht = t;
    t = fa;
    fa = ha;
    ha = t;
  }
  const float gt = *g, ga = std::fabs(gt);
  float clt, crt, slt, srt;
  if (ga == 0.0f) {
    // Already diagonal.
    *ssmin = ha;
    *ssmax = fa;
    clt = 1.0f;
    crt = 1.0f;
    slt = 0.0f;
    srt = 0.0f;
  } else {
    bool g_small = true;
    if (ga > fa) {
      largest = entry_g;
      if (fa / ga < zeb_lapack_slamch("EPS", 3)) {
        // g dominates so much that the matrix is nearly [0 g; 0 0].
        g_small = false;
        *ssmax = ga;
        *ssmin = ha > 1.0f ? fa / (ga / ha) : (fa / ga) * ha;
        clt = 1.0f;
        slt = ht / gt;
        srt = 1.0f;
        crt = ft / gt;
      }
    }
    if (g_small) {
      const float d = fa - ha;
      // l is 1 when the difference rounds to fa (h negligible).
      float l = d == fa ? 1.0f : d / fa;
      const float m = gt / ft;
      float t = 2.0f - l;
      const float mm = m * m;
      const float tt = t * t;
      const float s = std::sqrt(tt + mm);
      const float r = l == 0.0f ? std::fabs(m) : std::sqrt(l * l + mm);
      const float a = 0.5f * (s + r);
      *ssmin = ha / a;
      *ssmax = fa * a;
      if (mm == 0.0f) {
        // m*m underflowed: t from the limit forms.
        if (l == 0.0f)
          t = sign_of(2.0f, ft) * sign_of(1.0f, gt);
        else
          t = gt / sign_of(d, ft) + m / t;
      } else {
        t = (m / (s + t) + m / (r + l)) * (1.0f + a);
      }
      l = std::sqrt(t * t + 4.0f);
      crt = 2.0f / l;
      srt = t / l;
      clt = (crt + srt * m) / a;
      slt = (ht / ft) * srt / a;
    }
  }
  if (swapped) {
    *csl = srt;
    *snl = crt;
    *csr = slt;
    *snr = clt;
  } else {
    *csl = clt;
    *snl = slt;
    *csr = crt;
    *snr = srt;
  }
  // The signs of the singular values follow from the largest entry.
  float sign = 1.0f;
  if (largest == entry_f) sign = sign_of(1.0f, *csr) * sign_of(1.0f, *csl) * sign_of(1.0f, *f);
  if (largest == entry_g) sign = sign_of(1.0f, *snr) * sign_of(1.0f, *csl) * sign_of(1.0f, *g);
  if (largest == entry_h) sign = sign_of(1.0f, *snr) * sign_of(1.0f, *snl) * sign_of(1.0f, *h);
  *ssmax = sign_of(*ssmax, sign);
  *ssmin = sign_of(*ssmin, sign * sign_of(1.0f, *f) * sign_of(1.0f, *h));
}
