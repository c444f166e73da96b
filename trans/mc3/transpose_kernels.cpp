// Copy and transposition in the mc3 family (SSE4.2). Transpositions with
// alpha 1 run the blocked driver over whole source lines, with the block
// height of the page geometry; its tile kernel gathers each source column of
// eight lines into two 128-bit registers and prefetches the source lines
// ahead without polluting the cache. The in-place blocks are the scalar
// 8 x 8 kernels.

#include <nmmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "trans/transpose.h"

namespace {

#include "trans/transpose_body.inc"

// How far ahead in every source line the tile kernel prefetches, and how
// often (one cache line of elements).
constexpr size_t prefetch_ahead = 128 / sizeof(float);
constexpr size_t prefetch_every = 16;

// Groups of eight source lines: each source column becomes eight
// consecutive destination elements; leftover lines go element by element.
void gather_tile(size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb) {
  size_t first = 0;
  for (; first + 8 <= rows; first += 8) {
    const float* line[8];
    for (size_t k = 0; k < 8; ++k) line[k] = src + (first + k) * lda;
    for (size_t j = 0; j < cols; ++j) {
      if (j % prefetch_every == 0)
        for (size_t k = 0; k < 8; ++k)
          _mm_prefetch(reinterpret_cast<const char*>(line[k] + j + prefetch_ahead), _MM_HINT_NTA);
      const __m128 low = _mm_set_ps(line[3][j], line[2][j], line[1][j], line[0][j]);
      const __m128 high = _mm_set_ps(line[7][j], line[6][j], line[5][j], line[4][j]);
      float* to = dst + j * ldb + first;
      _mm_storeu_ps(to, low);
      _mm_storeu_ps(to + 4, high);
    }
  }
  scalar_region(first, rows, 0, cols, src, lda, dst, ldb);
}

struct mc3_traits {
  using vec = __m128;
  static constexpr size_t lanes = 4;
  static vec broadcast(float value) { return _mm_set1_ps(value); }
  static vec load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, vec value) { _mm_storeu_ps(p, value); }
  static vec mul(vec a, vec b) { return _mm_mul_ps(a, b); }

  static constexpr transpose_driver_kind driver = transpose_driver_kind::page_blocks;

  static void tile(size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb,
                   int mode, int) {
    zeb_trans_mc3_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(rows, cols, src, lda, dst, ldb,
                                                                   mode);
  }
  static void stage(size_t rows, const float* src, size_t lda, float* buffer) {
    scalar_stage(rows, src, lda, buffer);
  }
  static void square_diagonal(float* block, size_t ld) { strans_block_16x16_by_8(block, ld); }
  static void square_pair(float* x, float* y, size_t ld) { sswap_blocks_16x16_by_8(x, y, ld); }

  ZEB_TRANS_EXPORTED_NAMES(mc3)
};

}  // namespace

ZEB_TRANS_DEFINE_ROUTINES(mc3, mc3_traits)

extern "C" {

void zeb_trans_mc3_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(size_t rows, size_t cols,
                                                                    const float* src, size_t lda,
                                                                    float* dst, size_t ldb,
                                                                    int mode) noexcept {
  if (mode == zeb_trans_mode_staged)
    staged_tile<mc3_traits>(rows, cols, src, lda, dst, ldb);
  else
    gather_tile(rows, cols, src, lda, dst, ldb);
}

// 256-byte chunks of 16-byte moves, then the tail.
void zeb_trans_mc3_zeb_unrollcopy(void* dst, size_t dst_size, const void* src,
                                  size_t count) noexcept {
  if (!copy_allowed(dst, dst_size, src, count)) return;
  chunked_copy<16, 256>(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src),
                        count);
}

void zeb_trans_mc3_def_strans_block_8x8(float* block, size_t ld) noexcept {
  strans_block_8x8(block, ld);
}

void zeb_trans_mc3_def_sswap_blocks_8x8(float* x, float* y, size_t ld) noexcept {
  sswap_blocks_8x8(x, y, ld);
}

}  // extern "C"
