// The left-side rotation kernels of the mc3 family: the shared body
// (lapack/slasr_left.inc) over four-column SSE vectors, compiled for SSE4.2,
// products and sums rounded separately.

#include "lapack/bidiagonal_qr.h"

#include <emmintrin.h>
#include <xmmintrin.h>
#include <stdint.h>

namespace {

#include "lapack/sse_rotation_vectors.inc"

#include "lapack/slasr_left.inc"

}  // namespace

ZEB_SLASR_FAMILY_ENTRIES(mc3, sse_rotation_vectors)
