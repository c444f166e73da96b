// The avx512 family's native path for the products with 16-bit inputs: the
// 16-bit values are packed as they are, two consecutive depth values side by
// side, and multiplied by the bfloat16 pair dot-product instruction (a 48 x 8
// register tile) or by the tile instructions (32 x 32 blocks of four
// 16 x 16 tiles), accumulating in single precision.
//
// The records (views, operation, strategy, kernel info, buffer plan) are
// those of the single-precision engine, with 2-byte packed elements. The
// driver is the single-precision engine's loop nest; only the copy routines
// and the block kernel differ, and alpha is applied by the block kernel
// rather than folded into the packed A block.
//
// Packed formats (a k-pair is two consecutive depth values):
//  - dot-product A: strips of 48 rows, then 32, 16, 8, 4, 2, 1; per k-pair
//    the strip's rows each give their pair; an odd last depth gives the
//    single values. B: strips of 8 columns, then 4, 2, 1, the same way.
//  - tile A: strips of 32 rows (the last one shorter); per step of 32 depth
//    values the 16 k-pair lines of rows 0-15, then at 1024 bytes those of
//    rows 16-31. Tile B: strips of 32 columns; per step one 64-byte line of
//    32 depth values per column, columns 16-31 at 1024 bytes. The depth is
//    padded with zeros to a multiple of 32.
//
// Declarations only; the kernels live in translation units of their own,
// compiled with the instruction sets they need and only called after the
// processor has been asked.
#pragma once

#include <stdint.h>

#include "blas/gemm_engine.h"

extern "C" {

// Packer arguments: depth, items, source (item 0, depth 0), source leading
// dimension, multiplier (not read: 16-bit packing only rearranges),
// destination, destination leading dimension (not read).
#define ZEB_GEMM16_PACKER(name)                                                              \
  void name(const int64_t* depth, const int64_t* items, const uint16_t* source,              \
            const int64_t* source_ld, const float* multiplier, uint16_t* destination,        \
            const int64_t* destination_ld) noexcept;

// Inner-kernel arguments: m, n, k, alpha (addresses), the packed A and B
// blocks, C(0, 0) of the block and ldc (in elements).
#define ZEB_GEMM16_INNER_KERNEL(name)                                                        \
  void name(const int64_t* m, const int64_t* n, const int64_t* k, const float* alpha,        \
            const uint16_t* a, const uint16_t* b, float* c, int64_t ldc) noexcept;

#define ZEB_GEMM16_NATIVE(p)                                                                  \
  void zeb_blas_avx512_gemm_##p##_initialize_strategy(gemm_strategy* strategy) noexcept;      \
  void zeb_blas_avx512_gemm_##p##_initialize_kernel_info(                                     \
      const gemm_op* op, const matrix_view* a, const matrix_view* b, const matrix_view* c,    \
      const gemm_strategy* strategy, gemm_kernel_info* info) noexcept;                        \
  void zeb_blas_avx512_gemm_##p##_initialize_buffers(const matrix_view* a,                    \
                                                     const matrix_view* b,                    \
                                                     const gemm_strategy* strategy,           \
                                                     gemm_bufs* plan) noexcept;               \
  int zeb_blas_avx512_gemm_##p##_get_bufs(gemm_bufs* plan) noexcept;                          \
  int zeb_blas_avx512_gemm_##p##_free_bufs(gemm_bufs* plan) noexcept;                         \
  int64_t zeb_blas_avx512_gemm_##p##_get_size_bufs(gemm_bufs* plan) noexcept;                 \
  int zeb_blas_avx512_gemm_##p##_get_bufs_pack(gemm_bufs* plan) noexcept;                     \
  int zeb_blas_avx512_gemm_##p##_set_bufs_pack(gemm_bufs* plan, void* buffer) noexcept;       \
  void zeb_blas_avx512_gemm_##p##_mscale_wrapper(const matrix_view* c,                        \
                                                 const float* beta) noexcept;                 \
  int zeb_blas_avx512_gemm_##p##_generic_fullacopybcopy(gemm_op* op, matrix_view* a,          \
                                                        matrix_view* b, matrix_view* c,       \
                                                        gemm_bufs* plan,                      \
                                                        const gemm_kernel_info* info) noexcept; \
  int zeb_blas_avx512_gemm_##p##_acopiedbcopy(gemm_op* op, matrix_view* a, matrix_view* b,    \
                                              matrix_view* c, gemm_bufs* plan,                \
                                              const gemm_kernel_info* info) noexcept;         \
  void zeb_blas_avx512_gemm_##p##_copyan(const matrix_view* source, packed_view* destination, \
                                         const float* multiplier,                             \
                                         const int64_t* offset) noexcept;                     \
  void zeb_blas_avx512_gemm_##p##_copyat(const matrix_view* source, packed_view* destination, \
                                         const float* multiplier,                             \
                                         const int64_t* offset) noexcept;                     \
  void zeb_blas_avx512_gemm_##p##_copybn(const matrix_view* source, packed_view* destination, \
                                         const float* multiplier,                             \
                                         const int64_t* offset) noexcept;                     \
  void zeb_blas_avx512_gemm_##p##_copybt(const matrix_view* source, packed_view* destination, \
                                         const float* multiplier,                             \
                                         const int64_t* offset) noexcept;                     \
  void zeb_blas_avx512_gemm_##p##_copyan_amx(const matrix_view* source,                       \
                                             packed_view* destination,                        \
                                             const float* multiplier,                         \
                                             const int64_t* offset) noexcept;                 \
  void zeb_blas_avx512_gemm_##p##_copyat_amx(const matrix_view* source,                       \
                                             packed_view* destination,                        \
                                             const float* multiplier,                         \
                                             const int64_t* offset) noexcept;                 \
  void zeb_blas_avx512_gemm_##p##_copybn_amx(const matrix_view* source,                       \
                                             packed_view* destination,                        \
                                             const float* multiplier,                         \
                                             const int64_t* offset) noexcept;                 \
  void zeb_blas_avx512_gemm_##p##_copybt_amx(const matrix_view* source,                       \
                                             packed_view* destination,                        \
                                             const float* multiplier,                         \
                                             const int64_t* offset) noexcept;                 \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_down48_ea)                                \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_right48_ea)                               \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_right8_ea)                                \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_down8_ea)                                 \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_down32_ea)                                \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_right32_ea)                               \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_right32_eb)                               \
  ZEB_GEMM16_PACKER(zeb_blas_avx512_gemm_##p##_copy_down32_eb)                                \
  void zeb_blas_avx512_gemm_##p##_ker0(const float* alpha, const packed_view* a,              \
                                       const packed_view* b, const float* beta,               \
                                       const matrix_view* c, const void* unused) noexcept;    \
  void zeb_blas_avx512_gemm_##p##_ker0_amx(const float* alpha, const packed_view* a,          \
                                           const packed_view* b, const float* beta,           \
                                           const matrix_view* c, const void* unused) noexcept; \
  ZEB_GEMM16_INNER_KERNEL(zeb_blas_avx512_sinternal_gemm_##p##_kernel)                        \
  ZEB_GEMM16_INNER_KERNEL(zeb_blas_avx512_sinternal_gemm_##p##_kernel_b0)                     \
  ZEB_GEMM16_INNER_KERNEL(zeb_blas_avx512_sinternal_gemm_##p##_kernel_amx)                    \
  ZEB_GEMM16_INNER_KERNEL(zeb_blas_avx512_sinternal_gemm_##p##_kernel_b0_amx)                 \
  /* The native path with a given strategy (null: the processor's), for */                    \
  /* C := alpha*op(A)*op(B) + beta*C; the family routine's native branch. */                  \
  void zeb_blas_avx512_gemm_##p##_native(const gemm_strategy* strategy, const char* transa,   \
                                         const char* transb, const int64_t* m,                \
                                         const int64_t* n, const int64_t* k,                  \
                                         const float* alpha, const uint16_t* a,               \
                                         const int64_t* lda, const uint16_t* b,               \
                                         const int64_t* ldb, const float* beta, float* c,     \
                                         const int64_t* ldc) noexcept;

ZEB_GEMM16_NATIVE(bf16bf16f32)
ZEB_GEMM16_NATIVE(f16f16f32)

// The bfloat16 matrix-vector kernels (unit increments): y_j += alpha *
// column_j . x over n columns of m rows ("t"), and y += alpha * A * x ("n").
void zeb_blas_avx512_gemv_bf16bf16f32_kernel_t(const int64_t* m, const int64_t* n,
                                               const float* alpha, const uint16_t* a,
                                               const int64_t* lda, const uint16_t* x,
                                               float* y) noexcept;
void zeb_blas_avx512_gemv_bf16bf16f32_kernel_n(const int64_t* m, const int64_t* n,
                                               const float* alpha, const uint16_t* a,
                                               const int64_t* lda, const uint16_t* x,
                                               float* y) noexcept;

#undef ZEB_GEMM16_NATIVE
#undef ZEB_GEMM16_INNER_KERNEL
#undef ZEB_GEMM16_PACKER

}  // extern "C"

// The strategy flags of the 16-bit paths (in gemm_strategy::family_value):
// the processor has the 16-bit dot-product class, and the tile case is on.
constexpr int64_t gemm16_flag_processor_class = 1;
constexpr int64_t gemm16_flag_tiles = 2;
