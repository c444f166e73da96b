// The small-matrix QR of the mc3 family: the def arithmetic compiled for
// SSE4.2.
#include <emmintrin.h>
#include <stdint.h>

#include "lapack/qr.h"

namespace {

#include "lapack/def/small_vectors.inc"
#include "lapack/sgeqrf_small.inc"

}  // namespace

extern "C" void zeb_lapack_ps_mc3_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept {
  small_qr<sse_small_vectors>(m, n, a, lda, tau, work, lwork, info);
}
