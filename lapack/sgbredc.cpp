// The row kernel of the Householder bulge chase: reduces a row segment to
// its head and applies the reflector to the rows below it (see
// lapack/band_reflector.inc for the order of operations).

#include "lapack/band_reduction.h"
#include "lapack/band_reflector.inc"

extern "C" void zeb_lapack_sgbredc(const int64_t* n, const int64_t* nrows, float* a,
                                   const int64_t* lda, float* tau, float* work) noexcept {
  reduce_segment<false>(*n, *nrows, a, *lda, tau, work);
}
