// The left-side rotation kernels of the def family: the shared body
// (lapack/slasr_left.inc) over four-column SSE vectors, compiled for SSE2,
// products and sums rounded separately.

#include "lapack/bidiagonal_qr.h"

#include <emmintrin.h>
#include <xmmintrin.h>
#include <stdint.h>

namespace {

#include "lapack/sse_rotation_vectors.inc"

#include "lapack/slasr_left.inc"

}  // namespace

ZEB_SLASR_FAMILY_ENTRIES(def, sse_rotation_vectors)
