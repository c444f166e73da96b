// The left-side rotation kernels of the avx2 family: the shared body
// (lapack/slasr_left.inc) over eight-column 256-bit vectors, each rotation
// formula rounded once by a fused multiply-add.

#include "lapack/bidiagonal_qr.h"

#include <immintrin.h>
#include <stdint.h>

#include <cmath>

namespace {

#include "lapack/avx_rotation_vectors.inc"

#include "lapack/slasr_left.inc"

}  // namespace

ZEB_SLASR_FAMILY_ENTRIES(avx2, avx_rotation_vectors)
