// The small-matrix paths of the matrix multiply: the routines that read the
// caller's matrices where they lie instead of packing them, for shapes where
// each element would be used too few times to pay for a packed copy.
//
// Theory of operation. The family entries of avx512 and avx2 first ask
// zeb_blas_<f>_sgemm_small_path, which applies the family's tests, where a
// product goes: to a dedicated routine (the avx512 tall-and-skinny dot
// products, the avx2 6 x 6 product), to the small path, the no-copy driver
// that a kernel-info record of strategy mode 16 names (run without building
// those records: they would cost a small product more than its arithmetic),
// or, when it answers null, to the blocked or the direct path. The entry then
// hands the whole call to the routine chosen (blas/forwarding.h). The no-copy
// driver cuts the product into blocks by its block-size rules and hands each
// block to one of twelve no-copy kernels, chosen by the transposition pair
// and, for the first depth block, by beta. The mc3 entry sends tiny products
// with beta = 1 to its fixed-depth routines.
//
// All routines are reentrant, allocate nothing from the heap and print
// nothing; a no-copy kernel keeps its scratch on its own stack.
#pragma once

#include <stdint.h>

#include "blas/forwarding.h"
#include "blas/gemm.h"
#include "blas/gemm_engine.h"

extern "C" {

// A no-copy kernel: one mb x nb x kb block; alpha and beta by address, A, B
// and C at the block's first element.
#define ZEB_NOCOPY_KERNEL_ARGUMENTS                                                    \
  int64_t mb, int64_t nb, int64_t kb, const float *alpha, const float *a, int64_t lda, \
      const float *b, int64_t ldb, const float *beta, float *c, int64_t ldc

typedef void (*nocopy_kernel)(ZEB_NOCOPY_KERNEL_ARGUMENTS);

// The tall-and-skinny column-group routine: values, B and C at the group's
// first column.
#define ZEB_TALL_SKINNY_GROUP_ARGUMENTS                                                       \
  int64_t m, int64_t nn, int64_t k, float alpha, const float *a, int64_t lda, const float *b, \
      int64_t ldb, float beta, float *c, int64_t ldc

#define ZEB_NOCOPY_KERNELS_OF(f, pair)                                                       \
  void zeb_blas_##f##_sgemm_kernel_nocopy_##pair##_b0(ZEB_NOCOPY_KERNEL_ARGUMENTS) noexcept; \
  void zeb_blas_##f##_sgemm_kernel_nocopy_##pair##_b1(ZEB_NOCOPY_KERNEL_ARGUMENTS) noexcept; \
  void zeb_blas_##f##_sgemm_kernel_nocopy_##pair##_bn(ZEB_NOCOPY_KERNEL_ARGUMENTS) noexcept;

#define ZEB_NOCOPY_FAMILY(f)                                                           \
  ZEB_NOCOPY_KERNELS_OF(f, NN)                                                         \
  ZEB_NOCOPY_KERNELS_OF(f, NT)                                                         \
  ZEB_NOCOPY_KERNELS_OF(f, TN)                                                         \
  ZEB_NOCOPY_KERNELS_OF(f, TT)                                                         \
  int zeb_blas_##f##_xsgemm_nocopy_driver(gemm_op *op, matrix_view *a, matrix_view *b, \
                                          matrix_view *c, gemm_bufs *plan,             \
                                          const gemm_kernel_info *info) noexcept;      \
  zeb_forward_target zeb_blas_##f##_sgemm_small_path(const zeb_gemm_call* call) noexcept;

ZEB_NOCOPY_FAMILY(avx2)
ZEB_NOCOPY_FAMILY(avx512)

#undef ZEB_NOCOPY_FAMILY
#undef ZEB_NOCOPY_KERNELS_OF

// The three kernel tables of each family, indexed by the transposition pair
// (see nocopy_table_index in blas/gemm_nocopy.inc); the unused entries are
// null.
extern const nocopy_kernel zeb_blas_avx2_sgemm_nocopy_b0_table[16];
extern const nocopy_kernel zeb_blas_avx2_sgemm_nocopy_b1_table[16];
extern const nocopy_kernel zeb_blas_avx2_sgemm_nocopy_bn_table[16];
extern const nocopy_kernel zeb_blas_avx512_sgemm_nocopy_b0_table[16];
extern const nocopy_kernel zeb_blas_avx512_sgemm_nocopy_b1_table[16];
extern const nocopy_kernel zeb_blas_avx512_sgemm_nocopy_bn_table[16];

// avx512: C := alpha*A'*B + beta*C for 2 <= n <= 15 as dot products.
void zeb_blas_avx512_sgemm_t_smalln(const int64_t *m, const int64_t *n, const int64_t *k,
                                    const float *alpha, const float *a, const int64_t *lda,
                                    const float *b, const int64_t *ldb, const float *beta, float *c,
                                    const int64_t *ldc) noexcept;
void sgemm_t_n23(ZEB_TALL_SKINNY_GROUP_ARGUMENTS) noexcept;
void sgemm_t_n23_b0(ZEB_TALL_SKINNY_GROUP_ARGUMENTS) noexcept;

// avx2: C := alpha*A*B + beta*C for m = k = 6, both operands as they are.
void zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6(ZEB_GEMM_ARGUMENTS) noexcept;
void zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6_b0(ZEB_GEMM_ARGUMENTS) noexcept;

// mc3: C := C + alpha*op(A)*op(B) for a depth of 1 to 10 (beta must be 1).
void zeb_blas_mc3_sgemm_sm_01_10(ZEB_GEMM_ARGUMENTS) noexcept;
#define ZEB_TINY_PRODUCT(kk) void zeb_blas_mc3_sgemm_sm_##kk(ZEB_GEMM_ARGUMENTS) noexcept;
ZEB_TINY_PRODUCT(01)
ZEB_TINY_PRODUCT(02)
ZEB_TINY_PRODUCT(03)
ZEB_TINY_PRODUCT(04)
ZEB_TINY_PRODUCT(05)
ZEB_TINY_PRODUCT(06)
ZEB_TINY_PRODUCT(07)
ZEB_TINY_PRODUCT(08)
ZEB_TINY_PRODUCT(09)
ZEB_TINY_PRODUCT(10)
#undef ZEB_TINY_PRODUCT

}  // extern "C"
