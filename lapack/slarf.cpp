// Application of one elementary reflector H = I - tau*v*v' to a matrix:
// C := H*C (side 'L') or C := C*H (side 'R'). Trailing zeros of v and the
// zero columns (rows) of C beyond the last nonzero one are left out of the
// product, so a reflector near the end of a factorisation costs only what
// it touches.
#include "blas/level2.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_slarf(const char* side, const int64_t* m, const int64_t* n,
                                 const float* v, const int64_t* incv, const float* tau, float* c,
                                 const int64_t* ldc, float* work, int64_t) noexcept {
  if (*tau == 0.0f) return;
  const bool left = zeb_serv_lsame(side, "L") != 0;
  const int64_t step = *incv;
  int64_t lastv = left ? *m : *n;
  // The last element of v (in storage order) is looked at first.
  int64_t position = step > 0 ? (lastv - 1) * step : 0;
  while (lastv > 0 && v[position] == 0.0f) {
    --lastv;
    position -= step;
  }
  if (lastv == 0) return;
  const float one = 1.0f, zero = 0.0f, minus_tau = -*tau;
  const int64_t unit = 1;
  if (left) {
    const int64_t lastc = zeb_lapack_ilaslc(&lastv, n, c, ldc);
    if (lastc == 0) return;
    // w := C(1:lastv, 1:lastc)' * v, then C := C - tau * v * w'.
    zeb_blas_sgemv("T", &lastv, &lastc, &one, c, ldc, v, incv, &zero, work, &unit);
    zeb_blas_sger(&lastv, &lastc, &minus_tau, v, incv, work, &unit, c, ldc);
  } else {
    const int64_t lastc = zeb_lapack_ilaslr(m, &lastv, c, ldc);
    if (lastc == 0) return;
    // w := C(1:lastc, 1:lastv) * v, then C := C - tau * w * v'.
    zeb_blas_sgemv("N", &lastc, &lastv, &one, c, ldc, v, incv, &zero, work, &unit);
    zeb_blas_sger(&lastc, &lastv, &minus_tau, work, &unit, v, incv, c, ldc);
  }
}
