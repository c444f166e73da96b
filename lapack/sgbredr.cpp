// The column kernel of the Householder bulge chase: reduces a column segment
// to its head and applies the reflector to the columns right of it (see
// lapack/band_reflector.inc for the order of operations).

#include "lapack/band_reduction.h"
#include "lapack/band_reflector.inc"

extern "C" void zeb_lapack_sgbredr(const int64_t* n, const int64_t* ncols, float* a,
                                   const int64_t* lda, float* tau, float* work) noexcept {
  reduce_segment<true>(*n, *ncols, a, *lda, tau, work);
}
