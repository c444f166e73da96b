// The products with 16-bit inputs of the avx2 family: both inputs widened
// with 256-bit vectors (the F16C conversion for half precision) and
// multiplied by the family's single-precision GEMM, or computed directly
// when no scratch memory is available; and the family's bfloat16
// matrix-vector product.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/gemm.h"
#include "blas/gemm16.h"
#include "service/memory.h"

namespace {

#include "blas/gemm16_convert.inc"
#include "blas/gemm16_family.inc"

constexpr int64_t lanes = 8;

// Eight 16-bit values widened by `convert`; a column's last few values go
// through a zero-padded copy, so that every element takes the same
// instruction.
template <class Convert>
void widen_columns(const int64_t* rows, const int64_t* cols, const uint16_t* source,
                   const int64_t* source_ld, float* destination, const int64_t* destination_ld,
                   Convert convert) {
  const int64_t whole = *rows - *rows % lanes;
  for (int64_t j = 0; j < *cols; ++j) {
    const uint16_t* from = source + j * *source_ld;
    float* to = destination + j * *destination_ld;
    for (int64_t i = 0; i < whole; i += lanes)
      _mm256_storeu_ps(to + i, convert(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
    if (whole < *rows) {
      const int64_t rest = *rows - whole;
      uint16_t in[lanes] = {};
      float out[lanes];
      memcpy(in, from + whole, static_cast<size_t>(rest) * sizeof(uint16_t));
      _mm256_storeu_ps(out, convert(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
      memcpy(to + whole, out, static_cast<size_t>(rest) * sizeof(float));
    }
  }
}

__m256 bf16_lanes(__m128i values) {
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(values), 16));
}
__m256 half_lanes(__m128i values) { return _mm256_cvtph_ps(values); }

void widen_bf16(const int64_t* rows, const int64_t* cols, const uint16_t* source,
                const int64_t* source_ld, float* destination, const int64_t* destination_ld) {
  widen_columns(rows, cols, source, source_ld, destination, destination_ld, bf16_lanes);
}

struct avx2_gemm16 {
  static constexpr auto widen_bf16 = ::widen_bf16;
  static constexpr auto widen_half = zeb_blas_avx2_hgemm_hfcopy;
  static constexpr auto sgemm = zeb_blas_avx2_xsgemm;
  static constexpr bool half_extra_column = true;
  static constexpr bool bf16_depth_zero_shortcut = true;
};

}  // namespace

extern "C" void zeb_blas_avx2_hgemm_hfcopy(const int64_t* rows, const int64_t* cols,
                                           const uint16_t* source, const int64_t* source_ld,
                                           float* destination,
                                           const int64_t* destination_ld) noexcept {
  widen_columns(rows, cols, source, source_ld, destination, destination_ld, half_lanes);
}

ZEB_GEMM16_CONVERSION_ENTRIES(avx2, avx2_gemm16)
ZEB_GEMV16_PLAIN_ENTRY(avx2)
