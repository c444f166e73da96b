// Copy and transposition in the def family: baseline SSE2, the generic code
// every x86-64 processor runs. Transpositions go through the recursive
// routine only; the tile kernel exists for the other routines' sake and
// moves elements one at a time; the in-place blocks are the scalar 8 x 8
// kernels.

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "trans/transpose.h"

namespace {

#include "trans/transpose_body.inc"

struct def_traits : small_block_family {
  static constexpr transpose_driver_kind driver = transpose_driver_kind::recursive;

  static void tile(size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb,
                   int mode, int hint) {
    zeb_trans_def_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(rows, cols, src, lda, dst, ldb,
                                                                   mode, hint);
  }

  ZEB_TRANS_EXPORTED_NAMES(def)
};

}  // namespace

ZEB_TRANS_DEFINE_ROUTINES(def, def_traits)

extern "C" {

void zeb_trans_def_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(size_t rows, size_t cols,
                                                                    const float* src, size_t lda,
                                                                    float* dst, size_t ldb,
                                                                    int mode, int) noexcept {
  if (mode == zeb_trans_mode_staged)
    staged_tile<def_traits>(rows, cols, src, lda, dst, ldb);
  else
    scalar_tile(rows, cols, src, lda, dst, ldb);
}

// 8-byte words, then the bytes left over one at a time, the last first.
void zeb_trans_def_zeb_unrollcopy(void* dst, size_t dst_size, const void* src,
                                  size_t count) noexcept {
  if (!copy_allowed(dst, dst_size, src, count)) return;
  unsigned char* to = static_cast<unsigned char*>(dst);
  const unsigned char* from = static_cast<const unsigned char*>(src);
  const size_t words = count / sizeof(uint64_t) * sizeof(uint64_t);
  for (size_t k = 0; k < words; k += sizeof(uint64_t)) {
    uint64_t word;
    __builtin_memcpy(&word, from + k, sizeof word);
    __builtin_memcpy(to + k, &word, sizeof word);
  }
  for (size_t k = count; k > words; --k) to[k - 1] = from[k - 1];
}

}  // extern "C"

ZEB_TRANS_DEFINE_SMALL_BLOCKS(def)
