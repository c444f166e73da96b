// Copy and transposition in the avx2 family: 8-lane vectors. Transpositions
// with alpha 1 run the blocked driver with 8 x 8 register tiles, whose
// aligned store path needs a 32-byte aligned destination; the in-place
// 16 x 16 blocks are made of the same tiles.

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "service/memory.h"
#include "trans/transpose.h"

namespace {

#include "trans/transpose_body.inc"
// The AVX tile kernel builds on the shared body.
#include "trans/avx2/transpose_avx.inc"

// The aligned store path of the tile kernel: a 32-byte aligned destination
// whose leading dimension keeps every 8-element piece aligned.
struct avx2_stores {
  static constexpr uintptr_t alignment = 32;
  static constexpr size_t ldb_multiple = 8;
  template <int kind>
  static void store16(float* p, __m256 low, __m256 high) {
    store8<kind>(p, low);
    store8<kind>(p + 8, high);
  }
};

struct avx2_traits {
  using vec = __m256;
  static constexpr size_t lanes = 8;
  static vec broadcast(float value) { return _mm256_set1_ps(value); }
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, vec value) { _mm256_storeu_ps(p, value); }
  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }

  static constexpr transpose_driver_kind driver = transpose_driver_kind::tiled_chunks;

  static void tile(size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb,
                   int mode, int hint) {
    zeb_trans_avx2_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(rows, cols, src, lda, dst, ldb,
                                                                    mode, hint);
  }
  static void square_diagonal(float* block, size_t ld) { strans_block_16x16<avx_tile8>(block, ld); }
  static void square_pair(float* x, float* y, size_t ld) {
    sswap_blocks_16x16<avx_tile8>(x, y, ld);
  }
  static void square_pair_lines(float* x, float* y, size_t ld) {
    sswap_blocks_16x16_by_lines<avx_tile8>(x, y, ld);
  }

  ZEB_TRANS_EXPORTED_NAMES(avx2)
};

}  // namespace

ZEB_TRANS_DEFINE_ROUTINES(avx2, avx2_traits)

extern "C" {

void zeb_trans_avx2_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(size_t rows, size_t cols,
                                                                     const float* src, size_t lda,
                                                                     float* dst, size_t ldb,
                                                                     int mode, int hint) noexcept {
  avx_tile_kernel<avx2_stores>(rows, cols, src, lda, dst, ldb, mode, hint);
}

// 512-byte chunks of 32-byte moves, then the tail.
void zeb_trans_avx2_zeb_unrollcopy(void* dst, size_t dst_size, const void* src,
                                   size_t count) noexcept {
  if (!copy_allowed(dst, dst_size, src, count)) return;
  chunked_copy<32, 512>(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src),
                        count);
}

}  // extern "C"

ZEB_TRANS_DEFINE_AVX_BLOCKS(avx2, avx_tile8)
