// Matrix copy and transposition: the internal entries, the dispatchers and
// the kernels of every family.
//
// Theory of operation. Every routine works on one canonical view: a matrix
// is m lines of n elements, element (i, j) at base[i*ld + j*stride]. A
// row-major matrix is its rows as lines; a column-major one is its columns
// as lines, with the pointer and the leading dimension unchanged. Copying
// maps line i to line i of the destination; transposing maps element (i, j)
// to dest[j*ldb + i*strideb].
//
//   zeb_trans_zeb_somatcopy        dispatcher -> family entry (empty shapes)
//   zeb_trans_<f>_zeb_somatcopy2_seq   canonical view, copy or transposition
//   zeb_trans_<f>_zeb_somatcopy2_n     scaled copy (contiguous fast path)
//   zeb_trans_<f>_zeb_somatcopy2_t     transposition driver: recursive for a
//                                      scaling alpha, blocked tiles for alpha 1
//   zeb_trans_zeb_simatcopy        dispatcher -> in-place family entry: the
//                                  square block exchange, the cycle-following
//                                  permutation, or the line moves
//
// Only the multiplication by alpha is arithmetic, and an alpha of exactly 1
// in a transposition copies the bits without multiplying, so every family
// gives the same bits.
//
// Declarations, PODs and constants only: the family translation units, which
// are compiled with their own instruction sets, include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The cache sizes, which choose the store path of large destinations.
#include "service/topology.h"

// Modes of the tile kernel: direct stores into the destination lines, or
// staging through a small stack buffer when the source lines of a block map
// to the same cache sets. The prefetched mode walks bands of 32 source
// lines column by column, writing whole destination cache lines, while the
// next band's source lines are requested ahead (the AVX families; the
// others take it as direct).
constexpr int zeb_trans_mode_direct = 1;
constexpr int zeb_trans_mode_prefetched = 2;
constexpr int zeb_trans_mode_staged = 16;

// Store hints of the tile kernel (a vector width in elements). The drivers
// pass the 8 of an aligned destination; 16 with an aligned destination asks
// for stores that bypass the cache.
constexpr int zeb_trans_hint_narrow = 4;
constexpr int zeb_trans_hint_aligned = 8;
constexpr int zeb_trans_hint_streaming = 16;

extern "C" {

// The work a threaded build would hand to a team for a square in-place
// transposition (matrix, order, leading dimension); 0 means done.
typedef int (*zeb_trans_square_worker)(float* ab, size_t n, size_t lda);

// ---- Dispatchers and the routines every family shares ---------------------
void zeb_trans_zeb_somatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha,
                             const float* a, size_t lda, float* b, size_t ldb) noexcept;
void zeb_trans_zeb_somatcopy2_seq(char ordering, char trans, size_t rows, size_t cols, float alpha,
                                  const float* a, size_t lda, size_t stridea, float* b, size_t ldb,
                                  size_t strideb) noexcept;
// The parallel routine of a threaded build; here it runs the sequential one.
void zeb_trans_zeb_somatcopy2_par(char ordering, char trans, size_t rows, size_t cols, float alpha,
                                  const float* a, size_t lda, size_t stridea, float* b, size_t ldb,
                                  size_t strideb) noexcept;
void zeb_trans_zeb_simatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha,
                             float* ab, size_t lda, size_t ldb) noexcept;
// Offers a square transposition to a team; this sequential library declines
// (answers 0, not done) without calling the worker.
int zeb_trans_zeb_simatcopy_square_t_par(size_t n, float* ab, size_t lda,
                                         zeb_trans_square_worker worker) noexcept;

// ---- The routines of one family ---------------------------------------------
#define ZEB_TRANS_FAMILY(f)                                                                        \
  void zeb_trans_##f##_zeb_somatcopy(char ordering, char trans, size_t rows, size_t cols,          \
                                     float alpha, const float* a, size_t lda, float* b,            \
                                     size_t ldb) noexcept;                                         \
  void zeb_trans_##f##_zeb_somatcopy2_seq(char ordering, char trans, size_t rows, size_t cols,     \
                                          float alpha, const float* a, size_t lda, size_t stridea, \
                                          float* b, size_t ldb, size_t strideb) noexcept;          \
  void zeb_trans_##f##_zeb_somatcopy2_n(size_t m, size_t n, float alpha, const float* a,           \
                                        size_t lda, size_t stridea, float* b, size_t ldb,          \
                                        size_t strideb) noexcept;                                  \
  void zeb_trans_##f##_zeb_somatcopy2_t(size_t m, size_t n, float alpha, const float* a,           \
                                        size_t lda, size_t stridea, float* b, size_t ldb,          \
                                        size_t strideb) noexcept;                                  \
  /* Copies count bytes when both pointers are set and 1 <= count <= size. */                      \
  void zeb_trans_##f##_zeb_unrollcopy(void* dst, size_t dst_size, const void* src,                 \
                                      size_t count) noexcept;                                      \
  /* Transposes the n x n matrix at a in place. */                                                 \
  void zeb_trans_##f##_ssqtrans_fit_64(float* a, size_t n, size_t lda) noexcept;                   \
  void zeb_trans_##f##_zeb_simatcopy(char ordering, char trans, size_t rows, size_t cols,          \
                                     float alpha, float* ab, size_t lda, size_t ldb) noexcept;     \
  void zeb_trans_##f##_zeb_simatcopy_square_n(size_t n, float* ab, float alpha) noexcept;          \
  void zeb_trans_##f##_zeb_simatcopy_square_t(size_t n, float* ab, size_t lda,                     \
                                              float alpha) noexcept;                               \
  int zeb_trans_##f##_ssqtrans(float* ab, size_t n, size_t lda) noexcept;                          \
  void zeb_trans_##f##_zeb_simatcopy_mipt_n(size_t m, size_t n, float* ab, size_t lda, size_t ldb, \
                                            float alpha) noexcept;                                 \
  void zeb_trans_##f##_zeb_simatcopy_mipt_t(size_t m, size_t n, float* ab, size_t lda, size_t ldb, \
                                            float alpha) noexcept;

ZEB_TRANS_FAMILY(def)
ZEB_TRANS_FAMILY(mc3)
ZEB_TRANS_FAMILY(avx2)
ZEB_TRANS_FAMILY(avx512)

#undef ZEB_TRANS_FAMILY

// ---- Block kernels ------------------------------------------------------------
// The tile kernel: dst[j*ldb + i] = src[i*lda + j] for i < rows, j < cols, in
// direct or staged mode. The mc3 member takes no store hint.
#define ZEB_TRANS_TILE_KERNEL(f)                                                                \
  void zeb_trans_##f##_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(                        \
      size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb, int mode, \
      int hint) noexcept;
ZEB_TRANS_TILE_KERNEL(def)
ZEB_TRANS_TILE_KERNEL(avx2)
ZEB_TRANS_TILE_KERNEL(avx512)
#undef ZEB_TRANS_TILE_KERNEL
void zeb_trans_mc3_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(size_t rows, size_t cols,
                                                                    const float* src, size_t lda,
                                                                    float* dst, size_t ldb,
                                                                    int mode) noexcept;

// In-place blocks: transpose one square block, or exchange two disjoint
// blocks X and Y so that X := Y^T and Y := X^T. The AVX families work on
// 16 x 16 blocks, def and mc3 on 8 x 8 blocks.
void zeb_trans_avx2_avx_strans_block_16x16(float* block, size_t ld) noexcept;
void zeb_trans_avx2_avx_sswap_blocks_16x16(float* x, float* y, size_t ld) noexcept;
void zeb_trans_avx512_avx_strans_block_16x16(float* block, size_t ld) noexcept;
void zeb_trans_avx512_avx_sswap_blocks_16x16(float* x, float* y, size_t ld) noexcept;
void zeb_trans_def_def_strans_block_8x8(float* block, size_t ld) noexcept;
void zeb_trans_def_def_sswap_blocks_8x8(float* x, float* y, size_t ld) noexcept;
void zeb_trans_mc3_def_strans_block_8x8(float* block, size_t ld) noexcept;
void zeb_trans_mc3_def_sswap_blocks_8x8(float* x, float* y, size_t ld) noexcept;

}  // extern "C"
