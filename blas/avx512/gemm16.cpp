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
#include "blas/gemm_engine.h"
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

// ---- Widening inside the single-precision engine's packing ------------------------

// The avx512 conversion path does not make whole single-precision copies:
// it runs the family's single-precision blocked driver with copy routines
// that widen the 16-bit values while they pack them, into the engine's own
// packed format (A strips of 48 rows, then 32, 16, 8, 4, 2, 1, alpha folded
// in; B strips of 8 columns, then 4, 2, 1, copied as they are). The numbers
// are those of widening first: each packed value is alpha*widen(a) or
// widen(b), rounded once, and the engine's kernels do the rest.

// The register tile these copy routines pack for.
constexpr int64_t packed_a_width = 48;
constexpr int64_t packed_b_width = 8;

struct bf16_vectors {
  static __m512 widen(__m256i values) { return bf16_lanes(values); }
  static float widen_one(uint16_t value) { return bf16_to_float(value); }
};
struct half_vectors {
  static __m512 widen(__m256i values) { return half_lanes(values); }
  static float widen_one(uint16_t value) { return half_to_float(value); }
};

// The strip widths of a block of `items`: full ones, then the powers of two
// present in the rest, largest first.
template <class Strip>
void for_each_strip(int64_t items, int64_t full, Strip strip) {
  int64_t item = 0;
  for (; item + full <= items; item += full) strip(item, full);
  int64_t width = 1;
  while (width * 2 < full) width *= 2;
  for (; width >= 1; width /= 2)
    if (items - item >= width) {
      strip(item, width);
      item += width;
    }
}

// A strip whose items are consecutive in the source (item t, depth p at
// t + p*ld): 16 items per vector, the last few masked.
template <class V>
void widen_down(int64_t depth, int64_t width, const uint16_t* source, int64_t ld, float alpha,
                bool scale, float* destination) {
  const __m512 factor = _mm512_set1_ps(alpha);
  for (int64_t p = 0; p < depth; ++p) {
    const uint16_t* from = source + p * ld;
    float* to = destination + p * width;
    for (int64_t r = 0; r < width; r += lanes) {
      const __mmask16 on = static_cast<__mmask16>(width - r >= lanes ? 0xffff : (1u << (width - r)) - 1u);
      __m512 value = V::widen(_mm256_maskz_loadu_epi16(on, from + r));
      if (scale) value = _mm512_mul_ps(factor, value);
      _mm512_mask_storeu_ps(to + r, on, value);
    }
  }
}

// A strip whose depth is consecutive in the source (item t, depth p at
// p + t*ld): 16 depth steps of each item widened at once, then written out
// step by step.
template <class V>
void widen_right(int64_t depth, int64_t width, const uint16_t* source, int64_t ld, float alpha,
                 bool scale, float* destination) {
  const __m512 factor = _mm512_set1_ps(alpha);
  alignas(64) float block[packed_a_width][lanes];
  for (int64_t p0 = 0; p0 < depth; p0 += lanes) {
    const int64_t steps = depth - p0 < lanes ? depth - p0 : lanes;
    const __mmask16 on = static_cast<__mmask16>(steps >= lanes ? 0xffff : (1u << steps) - 1u);
    for (int64_t t = 0; t < width; ++t) {
      __m512 value = V::widen(_mm256_maskz_loadu_epi16(on, source + p0 + t * ld));
      if (scale) value = _mm512_mul_ps(factor, value);
      _mm512_store_ps(block[t], value);
    }
    // Step q of items t .. t+15 lies 16 floats apart in the block.
    const __m512i stride = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        _mm512_set1_epi32(static_cast<int>(lanes)));
    for (int64_t q = 0; q < steps; ++q) {
      float* to = destination + (p0 + q) * width;
      for (int64_t t = 0; t < width; t += lanes) {
        const __mmask16 items = static_cast<__mmask16>(width - t >= lanes ? 0xffff : (1u << (width - t)) - 1u);
        _mm512_mask_storeu_ps(
            to + t, items,
            _mm512_mask_i32gather_ps(_mm512_setzero_ps(), items, stride, &block[t][q], 4));
      }
    }
  }
}

// The copy routines: the source view has 2-byte elements; a not transposed
// view of A is read down, a transposed one right; B the other way round.
template <class V, bool a_operand>
void widening_copy(const matrix_view* source, packed_view* destination, const float* multiplier,
                   const int64_t*) {
  const bool transposed = (source->flags & view_flag_notrans) == 0;
  const int64_t items = a_operand ? source->rows : source->cols;
  const int64_t depth = a_operand ? source->cols : source->rows;
  const float alpha = a_operand ? *multiplier : 1.0f;
  const bool scale = alpha != 1.0f;
  const bool down = a_operand != transposed;
  const uint16_t* data = static_cast<const uint16_t*>(source->data);
  float* out = static_cast<float*>(destination->data);
  for_each_strip(items, a_operand ? packed_a_width : packed_b_width, [&](int64_t item, int64_t width) {
    const uint16_t* first = data + (down ? item : item * source->ld);
    if (down)
      widen_down<V>(depth, width, first, source->ld, alpha, scale, out + item * depth);
    else
      widen_right<V>(depth, width, first, source->ld, alpha, scale, out + item * depth);
  });
}

// Without packing buffers: the direct product from the 16-bit values.
template <class Format>
void widening_fallback(const gemm_op* op, const matrix_view* a, const matrix_view* b,
                       const matrix_view* c) {
  reference_product<Format>(op->transa, op->transb, c->rows, c->cols, a->cols, op->alpha,
                            static_cast<const uint16_t*>(a->data), a->ld,
                            static_cast<const uint16_t*>(b->data), b->ld, op->beta,
                            static_cast<float*>(c->data), c->ld);
}

matrix_view view16(const void* data, int64_t rows, int64_t cols, int64_t ld, const char* trans,
                   int64_t element_size) {
  matrix_view view;
  memset(&view, 0, sizeof view);
  view.data = const_cast<void*>(data);
  view.rows = rows;
  view.cols = cols;
  view.ld = ld;
  view.allocated_rows = rows;
  view.element_size = element_size;
  const bool as_is = trans == nullptr || is_not_transposed(trans);
  view.flags = as_is ? view_flag_notrans : (*trans == 'C' || *trans == 'c') ? view_flag_conjtrans
                                                                             : view_flag_trans;
  view.address = as_is ? getPointer_notrans : getPointer_trans;
  return view;
}

int32_t trans_code(const char* trans) {
  switch (*trans) {
    case 'N': case 'n': return 0;
    case 'T': case 't': return 1;
    default: return 2;
  }
}

// The product through the single-precision driver with widening copy
// routines; false when the engine's tile is not the one they pack for (the
// caller then widens into whole copies).
template <class V, class Format>
bool widening_product(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                      const int64_t* k, const float* alpha, const uint16_t* a, const int64_t* lda,
                      const uint16_t* b, const int64_t* ldb, const float* beta, float* c,
                      const int64_t* ldc) {
  const int64_t depth = *k > 0 ? *k : 0;
  matrix_view a_view = view16(a, *m, depth, *lda, transa, 2);
  matrix_view b_view = view16(b, depth, *n, *ldb, transb, 2);
  matrix_view c_view = view16(c, *m, *n, *ldc, nullptr, 4);
  gemm_op op;
  memset(&op, 0, sizeof op);
  op.transa = transa;
  op.transb = transb;
  op.alpha = *alpha;
  op.beta = *beta;
  op.side_code = op.uplo_code = op.diag_code = gemm_code_not_applicable;
  op.transa_code = trans_code(transa);
  op.transb_code = trans_code(transb);
  op.type = gemm_type_sgemm;
  gemm_strategy strategy;
  zeb_blas_avx512_sgemm_initialize_strategy(&strategy);
  gemm_kernel_info info;
  zeb_blas_avx512_sgemm_initialize_kernel_info(&op, &a_view, &b_view, &c_view, &strategy, &info);
  if (info.strategy.m_r != packed_a_width || info.strategy.n_r != packed_b_width ||
      info.strategy.depth_unroll != 1)
    return false;
  if (op.alpha == 0.0f) {
    if (op.beta != 1.0f) info.c_scaler(&c_view, &op.beta);
    return true;
  }
  info.a_copy = widening_copy<V, true>;
  info.b_copy = widening_copy<V, false>;
  info.fallback = widening_fallback<Format>;
  zeb_blas_avx512_s_generic_fullacopybcopy(&op, &a_view, &b_view, &c_view, nullptr, &info);
  return true;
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
  if (*m <= 0 || *n <= 0) return;
  if (widening_product<bf16_vectors, bf16_format>(transa, transb, m, n, k, alpha, a, lda, b, ldb,
                                                  beta, c, ldc))
    return;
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
  if (*m <= 0 || *n <= 0) return;
  if (widening_product<half_vectors, half_format>(transa, transb, m, n, k, alpha, a, lda, b, ldb,
                                                  beta, c, ldc))
    return;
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
