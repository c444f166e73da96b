// The products with 16-bit inputs of the cnr_def family (the generic code of the reproducible branches): both inputs
// widened in software (hfcopy for half precision) and multiplied by the
// family's single-precision GEMM, or computed directly when no scratch
// memory is available; and the family's bfloat16 matrix-vector product.
#include <stdint.h>
#include <string.h>

#include "blas/gemm.h"
#include "blas/gemm16.h"
#include "service/memory.h"

namespace {
#include "blas/gemm16_convert.inc"
#include "blas/gemm16_family.inc"
}  // namespace

ZEB_GEMM16_SOFTWARE_FAMILY(cnr_def)
