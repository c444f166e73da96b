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

struct mc3_traits : small_block_family {
  static constexpr transpose_driver_kind driver = transpose_driver_kind::page_blocks;

  static void tile(size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb,
                   int mode, int) {
    zeb_trans_mc3_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(rows, cols, src, lda, dst, ldb,
                                                                   mode);
  }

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

}  // extern "C"

ZEB_TRANS_DEFINE_SMALL_BLOCKS(mc3)
