// SAXPBY, y := alpha*x + beta*y, under all of its exported names.
//
// SAXPBY has no argument check, so its wrapper is the lean one: when the
// routine's trace word reads 0 it goes straight to the internal entry,
// without touching the clock or the error handler.
#include "zeb.h"

#include "blas/vector_kernels.h"
#include "interfaces/entry.h"
#include "service/zeb_service.h"

namespace {
zeb::entry::trace_word saxpby_trace;

long long value_or_zero(const int64_t* p) { return p != nullptr ? *p : 0; }
}  // namespace

extern "C" {

void zeb_blas__saxpby(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                      const float* beta, float* y, const int64_t* incy) noexcept {
  int32_t mode = saxpby_trace.read();
  if (mode == 0) return zeb_blas_saxpby(n, alpha, x, incx, beta, y, incy);
  if (mode == zeb::entry::verbose_unknown && saxpby_trace.resolve() == 0)
    return zeb_blas_saxpby(n, alpha, x, incx, beta, y, incy);
  double start = zeb_serv_iface_dsecnd();
  zeb_blas_saxpby(n, alpha, x, incx, beta, y, incy);
  double elapsed = zeb_serv_iface_dsecnd() - start;
  zeb::entry::write_trace(elapsed, "SAXPBY(%lli,%p,%p,%lli,%p,%p,%lli)", value_or_zero(n),
                          static_cast<const void*>(alpha), static_cast<const void*>(x),
                          value_or_zero(incx), static_cast<const void*>(beta),
                          static_cast<void*>(y), value_or_zero(incy));
}

#define ZEB_SAXPBY_ALIAS(name)                                                            \
  void name(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,    \
            const float* beta, float* y, const int64_t* incy) noexcept                   \
      __attribute__((alias("zeb_blas__saxpby")));

ZEB_SAXPBY_ALIAS(saxpby)
ZEB_SAXPBY_ALIAS(saxpby_)
ZEB_SAXPBY_ALIAS(SAXPBY)
ZEB_SAXPBY_ALIAS(saxpby_64)
ZEB_SAXPBY_ALIAS(saxpby_64_)
ZEB_SAXPBY_ALIAS(SAXPBY_64)

#undef ZEB_SAXPBY_ALIAS

}  // extern "C"
