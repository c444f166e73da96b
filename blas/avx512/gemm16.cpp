// The products with 16-bit inputs of the avx512 family: the choice between
// the native path (blas/avx512/gemm16_native.h), where the processor has
// the bfloat16 dot-product or tile instructions, and the conversion path
// (both inputs widened with 512-bit vectors, the F16C conversion for half
// precision, then the family's single-precision GEMM); the answers that
// decide it; and the family's bfloat16 matrix-vector product.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/avx512/gemm16_native.h"
#include "blas/gemm.h"
#include "blas/gemm16.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

#include "blas/gemm16_convert.inc"
#include "blas/gemm16_family.inc"

constexpr int64_t lanes = 16;
// The full mask: the unmasked forms of some conversions start from an
// undefined register, which this compiler reports as uninitialised.
constexpr __mmask16 all_lanes = 0xffff;

// Sixteen 16-bit values widened by `convert`, the last few of a column
// through masked loads and stores.
template <class Convert>
void widen_columns(const int64_t* rows, const int64_t* cols, const uint16_t* source,
                   const int64_t* source_ld, float* destination, const int64_t* destination_ld,
                   Convert convert) {
  const int64_t whole = *rows - *rows % lanes;
  const __mmask16 tail = static_cast<__mmask16>((1u << (*rows % lanes)) - 1u);
  for (int64_t j = 0; j < *cols; ++j) {
    const uint16_t* from = source + j * *source_ld;
    float* to = destination + j * *destination_ld;
    for (int64_t i = 0; i < whole; i += lanes)
      _mm512_storeu_ps(to + i, convert(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i))));
    if (whole < *rows)
      _mm512_mask_storeu_ps(to + whole, tail, convert(_mm256_maskz_loadu_epi16(tail, from + whole)));
  }
}

__m512 bf16_lanes(__m256i values) {
  return _mm512_castsi512_ps(
      _mm512_maskz_slli_epi32(all_lanes, _mm512_maskz_cvtepu16_epi32(all_lanes, values), 16));
}
__m512 half_lanes(__m256i values) { return _mm512_maskz_cvtph_ps(all_lanes, values); }

void widen_bf16(const int64_t* rows, const int64_t* cols, const uint16_t* source,
                const int64_t* source_ld, float* destination, const int64_t* destination_ld) {
  widen_columns(rows, cols, source, source_ld, destination, destination_ld, bf16_lanes);
}

struct avx512_gemm16 {
  static constexpr auto widen_bf16 = ::widen_bf16;
  static constexpr auto widen_half = zeb_blas_avx512_hgemm_hfcopy;
  static constexpr auto sgemm = zeb_blas_avx512_xsgemm;
  static constexpr bool half_extra_column = false;
  static constexpr bool bf16_depth_zero_shortcut = false;
};

// A strided vector is gathered into a contiguous one on the stack up to
// this many elements, from the memory manager beyond.
constexpr int64_t stack_vector = 256;
constexpr int gathered_alignment = 64;

// The bfloat16 matrix-vector accumulation with the dot-product kernels:
// their vectors have unit increments, so a strided x ("T") or y ("N") is
// gathered first (and y scattered back). Returns false when a gathered
// vector could not be had.
bool gemv_with_kernels(bool transposed, int64_t m, int64_t n, float alpha, const uint16_t* a,
                       int64_t lda, const uint16_t* x, int64_t incx, float* y, int64_t incy) {
  if (transposed) {
    const uint16_t* x_unit = x;
    uint16_t on_stack[stack_vector];
    uint16_t* gathered = nullptr;
    if (incx != 1) {
      gathered = m <= stack_vector ? on_stack
                                   : static_cast<uint16_t*>(zeb_serv_allocate(
                                         static_cast<size_t>(m) * sizeof(uint16_t),
                                         gathered_alignment));
      if (gathered == nullptr) return false;
      const uint16_t* first = x + vector_start(m, incx);
      for (int64_t i = 0; i < m; ++i) gathered[i] = first[i * incx];
      x_unit = gathered;
    }
    if (incy == 1) {
      zeb_blas_avx512_gemv_bf16bf16f32_kernel_t(&m, &n, &alpha, a, &lda, x_unit, y);
    } else {
      // One column at a time keeps y's stride out of the kernel.
      float* y_first = y + vector_start(n, incy);
      const int64_t one = 1;
      for (int64_t j = 0; j < n; ++j)
        zeb_blas_avx512_gemv_bf16bf16f32_kernel_t(&m, &one, &alpha, a + j * lda, &lda, x_unit,
                                                  y_first + j * incy);
    }
    if (gathered != nullptr && gathered != on_stack) zeb_serv_deallocate(gathered);
    return true;
  }
  float* y_unit = y;
  float on_stack[stack_vector];
  float* gathered = nullptr;
  float* y_first = y + vector_start(m, incy);
  if (incy != 1) {
    gathered = m <= stack_vector ? on_stack
                                 : static_cast<float*>(zeb_serv_allocate(
                                       static_cast<size_t>(m) * sizeof(float), gathered_alignment));
    if (gathered == nullptr) return false;
    for (int64_t i = 0; i < m; ++i) gathered[i] = y_first[i * incy];
    y_unit = gathered;
  }
  if (incx == 1) {
    zeb_blas_avx512_gemv_bf16bf16f32_kernel_n(&m, &n, &alpha, a, &lda, x, y_unit);
  } else {
    // Two columns at a time, with their x values taken from the stride.
    const uint16_t* x_first = x + vector_start(n, incx);
    for (int64_t j = 0; j < n; j += 2) {
      const int64_t pair = n - j >= 2 ? 2 : 1;
      const uint16_t x_pair[2] = {x_first[j * incx], pair == 2 ? x_first[(j + 1) * incx] : uint16_t{0}};
      zeb_blas_avx512_gemv_bf16bf16f32_kernel_n(&m, &pair, &alpha, a + j * lda, &lda, x_pair,
                                                y_unit);
    }
  }
  if (gathered != nullptr) {
    for (int64_t i = 0; i < m; ++i) y_first[i * incy] = gathered[i];
    if (gathered != on_stack) zeb_serv_deallocate(gathered);
  }
  return true;
}

}  // namespace

extern "C" {

int zeb_blas_avx512_get_bkernel_api_version(void) noexcept {
  if (zeb_serv_cpuisgxg() != 0) return 2;
  zeb_amx_info info;
  return zeb_serv_cpuhasamx(&info) != 0 && info.bf16 != 0 ? 2 : 1;
}

int zeb_blas_avx512_get_fkernel_api_version(void) noexcept {
  if (zeb_serv_cpuhasamxfp16() == 0) return 1;
  zeb_amx_info info;
  return zeb_serv_cpuhasamx(&info) != 0 && info.fp16 != 0 ? 2 : 1;
}

void zeb_blas_avx512_hgemm_hfcopy(const int64_t* rows, const int64_t* cols,
                                  const uint16_t* source, const int64_t* source_ld,
                                  float* destination, const int64_t* destination_ld) noexcept {
  widen_columns(rows, cols, source, source_ld, destination, destination_ld, half_lanes);
}

void zeb_blas_avx512_xgemm_bf16bf16f32(ZEB_GEMM16_ARGUMENTS) noexcept {
  (void)offsetc, (void)ao, (void)bo, (void)co;
  if (zeb_blas_avx512_get_bkernel_api_version() == 2) {
    zeb_blas_avx512_gemm_bf16bf16f32_native(nullptr, transa, transb, m, n, k, alpha, a, lda, b,
                                            ldb, beta, c, ldc);
    return;
  }
  converted_product<avx512_gemm16, bf16_format, false>(transa, transb, m, n, k, alpha, a, lda, b,
                                                       ldb, beta, c, ldc);
}

void zeb_blas_avx512_xgemm_f16f16f32(ZEB_GEMM16_ARGUMENTS) noexcept {
  (void)offsetc, (void)ao, (void)bo, (void)co;
  if (zeb_blas_avx512_get_fkernel_api_version() == 2) {
    zeb_blas_avx512_gemm_f16f16f32_native(nullptr, transa, transb, m, n, k, alpha, a, lda, b,
                                          ldb, beta, c, ldc);
    return;
  }
  converted_product<avx512_gemm16, half_format, true>(transa, transb, m, n, k, alpha, a, lda, b,
                                                      ldb, beta, c, ldc);
}

void zeb_blas_avx512_xgemv_bf16bf16f32(ZEB_GEMV16_ARGUMENTS) noexcept {
  if (!gemv_prologue(trans, *m, *n, *alpha, *beta, y, *incy)) return;
  const bool transposed = !is_not_transposed(trans);
  if (zeb_serv_cpuisgxg() != 0 &&
      gemv_with_kernels(transposed, *m, *n, *alpha, a, *lda, x, *incx, y, *incy))
    return;
  gemv_bf16_plain(transposed, *m, *n, *alpha, a, *lda, x, *incx, y, *incy);
}

}  // extern "C"
