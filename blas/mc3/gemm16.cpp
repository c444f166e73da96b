// The products with 16-bit inputs of the mc3 family (SSE4.2): both inputs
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

struct mc3_gemm16 {
  static constexpr auto widen_bf16 = widen_bf16_plain;
  static constexpr auto widen_half = hfcopy;
  static constexpr auto sgemm = zeb_blas_mc3_xsgemm;
  static constexpr bool half_extra_column = true;
  static constexpr bool bf16_depth_zero_shortcut = true;
};

}  // namespace

ZEB_GEMM16_CONVERSION_ENTRIES(mc3, mc3_gemm16)
ZEB_GEMV16_PLAIN_ENTRY(mc3)
