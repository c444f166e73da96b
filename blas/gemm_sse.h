// The blocked matrix multiply of the 128-bit families (def, cnr_def, mc3):
// their drivers, packers and kernels, each family self-contained.
//
// Theory of operation. Each driver pre-scales C or hands beta to the first
// depth block, cuts op(A) and op(B) into blocks, copies them into one
// scratch buffer in the order its kernel reads them (alpha folded into A,
// B copied), and runs its kernel on each pair of blocks; whatever the
// blocks do not cover, and every product too small to pay for the copies,
// goes through the family's direct path. The layouts:
//
//  - def (generic): A in strips of 8 rows, B in strips of 4 columns, only
//    full strips, depth padded with zeros to a multiple of 4; the kernel
//    broadcasts each B value of a strip to four lanes before its row loop.
//  - def, Bulldozer/Zen: A in strips of 16 rows then 8, 4, 2, 1; B in
//    strips of 4 columns then 2, 1; no padding (the layout of the avx2 and
//    avx512 engines); kernels with fused multiply-adds.
//  - def, Barcelona: A in strips of 8 rows, the last one padded with zero
//    rows; B in groups of 4 columns with every value stored twice, a last
//    group of 3, 2 or 1 columns stored once; depth padded to a multiple of 4.
//  - mc3: A in strips of 4 rows stored in the lane order 0, 2, 1, 3, the
//    last one padded with zero rows; B in strips of 8 columns then one
//    narrower strip; depth padded to a multiple of 4. The kernels expand a B
//    strip into pairs of equal values before their row loop.
//
// cnr_def is the def code under its own names. Declarations only.
#pragma once

#include <stdint.h>

#include "blas/gemm.h"

extern "C" {

// A packer of the 128-bit families: `items` rows of op(A) (or columns of
// op(B)) by `depth` steps from source (leading dimension ld) into strips,
// the depth of each strip padded with zeros to padded_depth; A packers
// multiply by *multiplier, B packers copy.
#define ZEB_SSE_PACKER(name)                                                                  \
  void name(const int64_t* depth, const int64_t* items, const float* source,                  \
            const int64_t* ld, const float* multiplier, float* destination,                   \
            const int64_t* padded_depth) noexcept;

// The generic def kernels: C(m x n) updated with the product of a packed A
// block (m a multiple of 8) and a packed B block (n a multiple of 4) over
// `depth` steps (a multiple of 4); temporary holds 16 numbers per depth
// step and is 16-byte aligned. inner: C += product over the fixed depth of
// 112; inner_roll:
// C += product; inner_z_roll: C := product; inner_b_roll:
// C := product + beta*C.
#define ZEB_DEF_INNER(name)                                                                   \
  void name(const int64_t* m, const int64_t* n, const int64_t* depth, const float* a,         \
            const float* b, const float* beta, float* c, const int64_t* ldc,                  \
            float* temporary) noexcept;

// The Barcelona kernel: C(m x n) += product of a packed A block (m rows,
// strips of 8) and a doubled B block over `depth` steps (a multiple of 4).
#define ZEB_BRC_KERNEL(name)                                                                  \
  void name(const int64_t* m, const int64_t* n, const int64_t* depth, const float* a,         \
            const float* b, float* c, const int64_t* ldc) noexcept;

#define ZEB_DEF_BLOCKED(f)                                                                    \
  void zeb_blas_##f##_sgemm_zerom(const int64_t* m, const int64_t* n, float* c,               \
                                  const int64_t* ldc) noexcept;                               \
  void zeb_blas_##f##_sgemm_scalm(const int64_t* m, const int64_t* n, const float* beta,      \
                                  float* c, const int64_t* ldc) noexcept;                     \
  void zeb_blas_##f##_sgemm_mscale(const int64_t* m, const int64_t* n, const float* beta,     \
                                   float* c, const int64_t* ldc) noexcept;                    \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copyan)                                                 \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copyat)                                                 \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copybn)                                                 \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copybt)                                                 \
  ZEB_DEF_INNER(zeb_blas_##f##_sgemm_inner)                                                   \
  ZEB_DEF_INNER(zeb_blas_##f##_sgemm_inner_roll)                                              \
  ZEB_DEF_INNER(zeb_blas_##f##_sgemm_inner_z_roll)                                            \
  ZEB_DEF_INNER(zeb_blas_##f##_sgemm_inner_b_roll)                                            \
  void zeb_blas_##f##_xsgemm_bdz(ZEB_GEMM_ARGUMENTS) noexcept;                                \
  void zeb_blas_##f##_sgemm_blk_info_bdz(const int64_t* m, const int64_t* n,                  \
                                         const int64_t* k, int64_t* sizes) noexcept;          \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copyan_bdz)                                             \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copyat_bdz)                                             \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copybn_bdz)                                             \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copybt_bdz)                                             \
  ZEB_GEMM_BDZ_KERNEL(zeb_blas_##f##_sgemm_kernel_0_zen)                                      \
  ZEB_GEMM_BDZ_KERNEL(zeb_blas_##f##_sgemm_kernel_0_bdz)                                      \
  void zeb_blas_##f##_xsgemm1_brc(ZEB_GEMM_ARGUMENTS) noexcept;                               \
  void zeb_blas_##f##_xsgemm1_0_brc(ZEB_GEMM_ARGUMENTS) noexcept;                             \
  void zeb_blas_##f##_sgemm_blk_info_1_brc(const int64_t* m, const int64_t* n,                \
                                           const int64_t* k, int64_t* sizes) noexcept;        \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copyan_1_brc)                                           \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copyat_1_brc)                                           \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copybn_brc)                                             \
  ZEB_SSE_PACKER(zeb_blas_##f##_sgemm_copybt_brc)                                             \
  ZEB_BRC_KERNEL(zeb_blas_##f##_sgemm_kernel1_0_brc)

// The Bulldozer/Zen kernels: the micro-kernel contract of the avx2 and
// avx512 engines (m, n, k by address, alpha not read, packed A and B, C and
// ldc as a value), C += product.
#define ZEB_GEMM_BDZ_KERNEL(name)                                                             \
  void name(const int64_t* m, const int64_t* n, const int64_t* k, const float* alpha,         \
            const float* a, const float* b, float* c, int64_t ldc) noexcept;

ZEB_DEF_BLOCKED(def)
ZEB_DEF_BLOCKED(cnr_def)

// ---- mc3 ----------------------------------------------------------------------

// An mc3 kernel: C(m x n) updated with the product of a packed A block
// (strips of 4 rows, each padded_depth steps long) and B over the first
// `depth` steps (a multiple of 4). Version 0 kernels read the packed B
// block (b, strips of 8 columns, padded depth ldb); version 1 kernels read op(B) in place (b, ldb, b_transposed).
// temporary holds 16 numbers per depth step. Plain: C += product; _b0:
// C := product.
#define ZEB_MC3_KERNEL(name)                                                                  \
  void name(const int64_t* m, const int64_t* n, const int64_t* depth,                         \
            const int64_t* padded_depth, const float* a, const float* b, const int64_t* ldb,  \
            int b_transposed, float* c, const int64_t* ldc, float* temporary) noexcept;

ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_0_0)
ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_0_1)
ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_1_0)
ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_1_1)
ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_0_0_b0)
ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_0_1_b0)
ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_1_0_b0)
ZEB_MC3_KERNEL(zeb_blas_mc3_sgemm_kernel_1_1_b0)

ZEB_SSE_PACKER(zeb_blas_mc3_sgemm_copyan)
ZEB_SSE_PACKER(zeb_blas_mc3_sgemm_copyat)
ZEB_SSE_PACKER(zeb_blas_mc3_sgemm_copybn)
ZEB_SSE_PACKER(zeb_blas_mc3_sgemm_copybt)
// The packers chosen by a transposition character.
void zeb_blas_mc3_sgemm_copya_ext(const char* trans, const int64_t* depth, const int64_t* items,
                                  const float* source, const int64_t* ld,
                                  const float* multiplier, float* destination,
                                  const int64_t* padded_depth) noexcept;
void zeb_blas_mc3_sgemm_copyb_ext(const char* trans, const int64_t* depth, const int64_t* items,
                                  const float* source, const int64_t* ld,
                                  const float* multiplier, float* destination,
                                  const int64_t* padded_depth) noexcept;

// Block sizes: sizes[0] = MC, sizes[1] = NC, sizes[2] = KC.
void zeb_blas_mc3_sgemm_get_blks_size(const int64_t* m, const int64_t* n, const int64_t* k,
                                      int64_t* sizes) noexcept;
// 4 when the whole B panel of a depth block fits in 512 KiB, else 2.
int zeb_blas_mc3_sgemm_get_kernel_version(const int64_t* k, const int64_t* n,
                                          const int64_t* sizes) noexcept;

// The beta wrapper: the kernel by version (2: packed B, 4: B in place),
// alignment of C and beta, over the depth rounded down to a multiple of 4;
// the remaining steps through ker0_pst. The packed A block's depth is
// padded_depth.
void zeb_blas_mc3_sgemm_ker0(int version, const int64_t* m, const int64_t* n,
                             const int64_t* depth, const int64_t* padded_depth, const float* a,
                             const float* b, const int64_t* ldb, int b_transposed,
                             const float* beta, float* c, const int64_t* ldc,
                             float* temporary) noexcept;
// C += the product of the depth steps from `first` to depth - 1.
void zeb_blas_mc3_sgemm_ker0_pst(int version, const int64_t* m, const int64_t* n,
                                 const int64_t* first, const int64_t* depth,
                                 const int64_t* padded_depth, const float* a, const float* b,
                                 const int64_t* ldb, int b_transposed, float* c,
                                 const int64_t* ldc) noexcept;


void zeb_blas_mc3_sgemm_mscale(const int64_t* m, const int64_t* n, const float* beta, float* c,
                               const int64_t* ldc) noexcept;
void zeb_blas_mc3_xsgemm_par(ZEB_GEMM_ARGUMENTS) noexcept;

// The kernel descriptor of the mc3 family and its table.
struct mc3_gemm_descriptor {
  int64_t m_r, n_r, depth_unroll;
  void (*block_sizes)(const int64_t*, const int64_t*, const int64_t*, int64_t*) noexcept;
  int64_t (*buffer_size)(const int64_t* sizes) noexcept;
  void* (*get_buffers)(const int64_t* sizes) noexcept;
  ZEB_SSE_PACKER((*copyan))
  ZEB_SSE_PACKER((*copyat))
  ZEB_SSE_PACKER((*copybn))
  ZEB_SSE_PACKER((*copybt))
  decltype(&zeb_blas_mc3_sgemm_ker0) ker0;
  decltype(&zeb_blas_mc3_sgemm_copya_ext) copya_ext;
  decltype(&zeb_blas_mc3_sgemm_copyb_ext) copyb_ext;
};
void zeb_blas_mc3_sgemm_zero_desc(mc3_gemm_descriptor* descriptor) noexcept;
int64_t zeb_blas_mc3_sgemm_get_bufs_size(const int64_t* sizes) noexcept;
void* zeb_blas_mc3_sgemm_get_bufs(const int64_t* sizes) noexcept;
extern const mc3_gemm_descriptor zeb_mc3_s_all_gemm_ker[1];

#undef ZEB_SSE_PACKER
#undef ZEB_DEF_INNER
#undef ZEB_BRC_KERNEL
#undef ZEB_DEF_BLOCKED
#undef ZEB_GEMM_BDZ_KERNEL
#undef ZEB_MC3_KERNEL

}  // extern "C"

// The entry of the kernel table the mc3 entry uses.
constexpr int zeb_mc3_s_opt_gemm_ker = 0;
