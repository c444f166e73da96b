// Copy and transposition in the avx512 family: 16-lane vectors. The tile
// kernel of the blocked transposition uses the 8 x 8 register tiles of the
// AVX families and writes the 16 destination elements of a tile pair with
// one 512-bit store, aligned when the destination is 64-byte aligned. The
// in-place 16 x 16 blocks are made of the same 8 x 8 tiles, rows assembled
// in 256-bit registers: on 4 x 4 tiles in 128-bit registers a square
// transposition of order 2048 ran 30% slower, and the bits are the same.
// Large contiguous copies to an aligned destination bypass the cache.

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "service/memory.h"
#include "trans/transpose.h"

namespace {

#include "trans/transpose_body.inc"
// The AVX tile kernel builds on the shared body.
#include "trans/avx2/transpose_avx.inc"

struct avx512_stores {
  static constexpr uintptr_t alignment = 64;
  static constexpr size_t ldb_multiple = 16;
  template <int kind>
  static void store16(float* p, __m256 low, __m256 high) {
    const __m512 whole = _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
    if constexpr (kind == store_aligned)
      _mm512_store_ps(p, whole);
    else if constexpr (kind == store_streaming)
      _mm512_stream_ps(p, whole);
    else
      _mm512_storeu_ps(p, whole);
  }
};

// The 16 x 16 transposition of 16 lines held in 512-bit registers: two
// rounds of interleaving within the 128-bit lanes, two of exchanging lanes.
// The zero-masked forms with every lane selected are the plain
// instructions; they keep the compiler from reasoning about the undefined
// pass-through operand of the unmasked ones.
constexpr __mmask16 all16 = 0xffff;
constexpr __mmask8 all8 = 0xff;

void transpose16(__m512 r[16]) {
  __m512 t[16];
  for (size_t k = 0; k < 16; k += 2) {
    t[k] = _mm512_maskz_unpacklo_ps(all16, r[k], r[k + 1]);
    t[k + 1] = _mm512_maskz_unpackhi_ps(all16, r[k], r[k + 1]);
  }
  for (size_t k = 0; k < 16; k += 4)
    for (size_t h = 0; h < 2; ++h) {
      const __m512d low = _mm512_castps_pd(t[k + h]), high = _mm512_castps_pd(t[k + h + 2]);
      r[k + 2 * h] = _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(all8, low, high));
      r[k + 2 * h + 1] = _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(all8, low, high));
    }
  // Lane l of r[4p + q] holds column 4l + q of lines 4p .. 4p + 3.
  for (size_t q = 0; q < 4; ++q) {
    const __m512 even01 = _mm512_maskz_shuffle_f32x4(all16, r[q], r[4 + q], 0x88);
    const __m512 odd01 = _mm512_maskz_shuffle_f32x4(all16, r[q], r[4 + q], 0xdd);
    const __m512 even23 = _mm512_maskz_shuffle_f32x4(all16, r[8 + q], r[12 + q], 0x88);
    const __m512 odd23 = _mm512_maskz_shuffle_f32x4(all16, r[8 + q], r[12 + q], 0xdd);
    t[q] = _mm512_maskz_shuffle_f32x4(all16, even01, even23, 0x88);
    t[8 + q] = _mm512_maskz_shuffle_f32x4(all16, even01, even23, 0xdd);
    t[4 + q] = _mm512_maskz_shuffle_f32x4(all16, odd01, odd23, 0x88);
    t[12 + q] = _mm512_maskz_shuffle_f32x4(all16, odd01, odd23, 0xdd);
  }
  for (size_t k = 0; k < 16; ++k) r[k] = t[k];
}

// The pair exchange of the large in-place order: both blocks whole in
// registers, so that every cache line is read once and written once, which
// the lines of a pair that share one cache set need (2048 x 2048: 37 GB/s
// against 30 on 8 x 8 tiles through a buffer).
void sswap_lines_16x16(float* x, float* y, size_t ld) {
  __m512 from_x[16], from_y[16];
  for (size_t k = 0; k < 16; ++k) from_x[k] = _mm512_loadu_ps(x + k * ld);
  for (size_t k = 0; k < 16; ++k) from_y[k] = _mm512_loadu_ps(y + k * ld);
  transpose16(from_x);
  transpose16(from_y);
  for (size_t k = 0; k < 16; ++k) _mm512_storeu_ps(y + k * ld, from_x[k]);
  for (size_t k = 0; k < 16; ++k) _mm512_storeu_ps(x + k * ld, from_y[k]);
}

struct avx512_traits {
  using vec = __m512;
  static constexpr size_t lanes = 16;
  static vec broadcast(float value) { return _mm512_set1_ps(value); }
  static vec load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, vec value) { _mm512_storeu_ps(p, value); }
  static vec mul(vec a, vec b) { return _mm512_mul_ps(a, b); }

  static constexpr transpose_driver_kind driver = transpose_driver_kind::tiled_chunks;

  static void tile(size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb,
                   int mode, int hint) {
    zeb_trans_avx512_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(rows, cols, src, lda, dst,
                                                                      ldb, mode, hint);
  }
  static void square_diagonal(float* block, size_t ld) { strans_block_16x16<avx_tile8>(block, ld); }
  static void square_pair(float* x, float* y, size_t ld) {
    sswap_blocks_16x16<avx_tile8>(x, y, ld);
  }
  static void square_pair_lines(float* x, float* y, size_t ld) { sswap_lines_16x16(x, y, ld); }

  ZEB_TRANS_EXPORTED_NAMES(avx512)
};

// Copies above this many bytes to a 64-byte aligned destination bypass the
// cache, in chunks of streaming_chunk bytes while more than one remains.
constexpr size_t streaming_min_bytes = 102400;
constexpr size_t streaming_chunk = 2048;

}  // namespace

ZEB_TRANS_DEFINE_ROUTINES(avx512, avx512_traits)

extern "C" {

void zeb_trans_avx512_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(size_t rows, size_t cols,
                                                                       const float* src, size_t lda,
                                                                       float* dst, size_t ldb,
                                                                       int mode,
                                                                       int hint) noexcept {
  avx_tile_kernel<avx512_stores>(rows, cols, src, lda, dst, ldb, mode, hint);
}

void zeb_trans_avx512_zeb_unrollcopy(void* dst, size_t dst_size, const void* src,
                                     size_t count) noexcept {
  if (!copy_allowed(dst, dst_size, src, count)) return;
  unsigned char* to = static_cast<unsigned char*>(dst);
  const unsigned char* from = static_cast<const unsigned char*>(src);
  size_t done = 0;
  if (count > streaming_min_bytes && reinterpret_cast<uintptr_t>(to) % 64 == 0) {
    for (; count - done > streaming_chunk; done += streaming_chunk)
      for (size_t k = 0; k < streaming_chunk; k += 64)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + done + k),
                            _mm512_loadu_si512(from + done + k));
    _mm_sfence();
  }
  chunked_copy<64, 2048>(to + done, from + done, count - done);
}

}  // extern "C"

ZEB_TRANS_DEFINE_AVX_BLOCKS(avx512, avx_tile8)
