// The switch-style dispatcher of the triangular matrix multiply. It binds on
// its first call to the entry of the family that the processor class selects
// (the generic class takes the reproducible cnr_def code under any
// reproducibility branch but OFF) and passes its arguments on unchanged.
#include "blas/dispatch.h"
#include "blas/strmm.h"
#include "blas/strmm_kernels.h"

using zeb::dispatch::bind;

namespace {

using strmm_entry = decltype(&zeb_blas_def_xstrmm);

constexpr strmm_entry strmm_entries[] = ZEB_FAMILY_KERNELS(strmm);

std::atomic<strmm_entry> strmm_address{nullptr};

}  // namespace

extern "C" {

void zeb_blas_xstrmm(ZEB_STRMM_ARGUMENTS) noexcept {
  if (auto entry = bind(strmm_address, strmm_entries))
    entry(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

}  // extern "C"
