// The small-matrix QR of the def family: 4-lane SSE2 vectors, every product
// and sum rounded on its own.
#include <emmintrin.h>
#include <stdint.h>

#include "lapack/qr.h"

namespace {

#include "lapack/def/small_vectors.inc"
#include "lapack/sgeqrf_small.inc"

}  // namespace

extern "C" void zeb_lapack_ps_def_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept {
  small_qr<sse_small_vectors>(m, n, a, lda, tau, work, lwork, info);
}
