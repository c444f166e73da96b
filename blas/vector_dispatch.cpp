// The switch-style dispatchers of the vector primitives. Each one binds to
// the kernel of the family that the processor class selects (the generic
// class runs the reproducible cnr_def kernels under any reproducibility
// branch but OFF) and passes its arguments on unchanged.
#include "blas/dispatch.h"
#include "blas/vector_kernels.h"

using zeb::dispatch::bind;

namespace {

using saxpby_kernel = decltype(&zeb_blas_def_xsaxpby);
using scopy_kernel = decltype(&zeb_blas_def_xscopy);
using sscal_kernel = decltype(&zeb_blas_def_xsscal);
using saxpy_kernel = decltype(&zeb_blas_def_xsaxpy);
using snrm2_kernel = decltype(&zeb_blas_def_xsnrm2);
using sswap_kernel = decltype(&zeb_blas_def_xsswap);
using srot_kernel = decltype(&zeb_blas_def_xsrot);

// The element type comes from the def kernel's declaration, so a family entry with different
// parameters or return type stops the build instead of being called with the wrong arguments.
constexpr saxpby_kernel saxpby_kernels[] = ZEB_FAMILY_KERNELS(saxpby);
constexpr scopy_kernel scopy_kernels[] = ZEB_FAMILY_KERNELS(scopy);
constexpr sscal_kernel sscal_kernels[] = ZEB_FAMILY_KERNELS(sscal);
constexpr saxpy_kernel saxpy_kernels[] = ZEB_FAMILY_KERNELS(saxpy);
constexpr snrm2_kernel snrm2_kernels[] = ZEB_FAMILY_KERNELS(snrm2);
constexpr sswap_kernel sswap_kernels[] = ZEB_FAMILY_KERNELS(sswap);
constexpr srot_kernel srot_kernels[] = ZEB_FAMILY_KERNELS(srot);

// Null means not bound yet. Each operation has its own address, so binding one leaves the others
// unbound, and constant initialization makes the null visible even to calls made during static
// initialization.
std::atomic<saxpby_kernel> saxpby_address{nullptr};
std::atomic<scopy_kernel> scopy_address{nullptr};
std::atomic<sscal_kernel> sscal_address{nullptr};
std::atomic<saxpy_kernel> saxpy_address{nullptr};
std::atomic<snrm2_kernel> snrm2_address{nullptr};
std::atomic<sswap_kernel> sswap_address{nullptr};
std::atomic<srot_kernel> srot_address{nullptr};

}  // namespace

extern "C" {

void zeb_blas_xsaxpby(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                      const float* beta, float* y, const int64_t* incy) noexcept {
  // If bind yields null, y stays as it was and the caller gets no signal. The returns for n <= 0
  // and for alpha 0 with beta 1 are made in zeb_blas_saxpby, so a direct call here passes those
  // cases to the kernel.
  if (auto kernel = bind(saxpby_address, saxpby_kernels)) kernel(n, alpha, x, incx, beta, y, incy);
}

void zeb_blas_xscopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                     const int64_t* incy) noexcept {
  if (auto kernel = bind(scopy_address, scopy_kernels)) kernel(n, x, incx, y, incy);
}

void zeb_blas_xsscal(const int64_t* n, const float* alpha, float* x, const int64_t* incx) noexcept {
  // The front filters only n <= 0, so an alpha of 0 or 1 still reaches the kernel.
  if (auto kernel = bind(sscal_address, sscal_kernels)) kernel(n, alpha, x, incx);
}

void zeb_blas_xsaxpy(const int64_t* n, const float* alpha, const float* x, const int64_t* incx,
                     float* y, const int64_t* incy) noexcept {
  if (auto kernel = bind(saxpy_address, saxpy_kernels)) kernel(n, alpha, x, incx, y, incy);
}

float zeb_blas_xsnrm2(const int64_t* n, const float* x, const int64_t* incx) noexcept {
  if (auto kernel = bind(snrm2_address, snrm2_kernels)) return kernel(n, x, incx);
  // A value must be returned even when no kernel is bound; 0 is also the norm of an all-zero
  // vector, so it does not identify that case.
  return 0.0f;
}

// The header declares no front for swap, norm or rotation, so n <= 0 arrives here unfiltered and
// goes on to the kernel.
void zeb_blas_xsswap(const int64_t* n, float* x, const int64_t* incx, float* y,
                     const int64_t* incy) noexcept {
  if (auto kernel = bind(sswap_address, sswap_kernels)) kernel(n, x, incx, y, incy);
}

void zeb_blas_xsrot(const int64_t* n, float* x, const int64_t* incx, float* y,
                    const int64_t* incy, const float* c, const float* s) noexcept {
  if (auto kernel = bind(srot_address, srot_kernels)) kernel(n, x, incx, y, incy, c, s);
}

}  // extern "C"
