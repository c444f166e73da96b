// The triangular multiply on the descriptor-driven engine of the avx2 and
// avx512 families: the routines that a type-7 kernel-info record names (the
// four triangular drivers, the triangular packers, the triangle kernels and
// their reproducible twins, the unit-diagonal scalers), the small-order
// routine and the triangle kernels' cores.
//
// Theory of operation. B is overwritten in place. The drivers walk the
// order of the triangle in blocks and, for each block, pack the part of B
// that the block multiplies (the columns of the block on the right, its rows
// on the left) before any of it is overwritten; every output element the
// block reaches away from its diagonal block is a rectangular product added
// into B by the GEMM block kernel, and the elements of the diagonal block
// itself are overwritten by a triangle kernel, which sums only over the
// entries of the triangle. The packed triangle follows the GEMM strip
// format (blas/gemm_engine.h), except that a strip holds only the depth
// steps where its items can be nonzero.
//
// Declarations only: included by the family translation units.
#pragma once

#include <stdint.h>

#include "blas/gemm_engine.h"
#include "blas/strmm.h"

extern "C" {

// A triangle kernel as the drivers call it: the packed general and
// triangular blocks (in the A and B roles of the side), the output view and
// the diagonal offset e (the depth step, relative to the block, of the
// diagonal element of the triangle's first item).
typedef void (*strmm_triangle_kernel)(const packed_view* a, const packed_view* b,
                                      const matrix_view* c, const int64_t* offset);
// Sets the diagonal elements of a packed triangle block to exactly 1.
typedef void (*strmm_triangle_scaler)(packed_view* block, const int64_t* offset);

// Core of a triangle kernel: m, n, the depth, the packed blocks, the output
// and its leading dimension (a value), and e.
#define ZEB_STRMM_TRIANGLE_CORE(name)                                                       \
  void name(const int64_t* m, const int64_t* n, const int64_t* k, const float* a,          \
            const float* b, float* c, int64_t ldc, int64_t offset) noexcept;
#define ZEB_STRMM_TRIANGLE_KERNEL(name)                                                     \
  void name(const packed_view* a, const packed_view* b, const matrix_view* c,              \
            const int64_t* offset) noexcept;
#define ZEB_STRMM_COPY(name)                                                                \
  void name(const matrix_view* source, packed_view* destination, const float* multiplier, \
            const int64_t* offset) noexcept;
#define ZEB_STRMM_DRIVER(name)                                                              \
  int name(gemm_op* op, matrix_view* a, matrix_view* b, matrix_view* c, gemm_bufs* plan,   \
           const gemm_kernel_info* info) noexcept;

#define ZEB_STRMM_ENGINE(f)                                                                 \
  void zeb_blas_##f##_strmm_sm(ZEB_STRMM_ARGUMENTS) noexcept;                               \
  ZEB_STRMM_DRIVER(zeb_blas_##f##_xstrmm_right_upper_fullacopybcopy)                        \
  ZEB_STRMM_DRIVER(zeb_blas_##f##_xstrmm_right_lower_fullacopybcopy)                        \
  ZEB_STRMM_DRIVER(zeb_blas_##f##_xstrmm_left_upper_fullacopybcopy)                         \
  ZEB_STRMM_DRIVER(zeb_blas_##f##_xstrmm_left_lower_fullacopybcopy)                         \
  ZEB_STRMM_COPY(zeb_blas_##f##_strxm_copy_right_upper)                                     \
  ZEB_STRMM_COPY(zeb_blas_##f##_strxm_copy_right_lower)                                     \
  ZEB_STRMM_COPY(zeb_blas_##f##_strxm_copy_left_upper)                                      \
  ZEB_STRMM_COPY(zeb_blas_##f##_strxm_copy_left_lower)                                      \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_right_upper)                        \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_right_lower)                        \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_left_upper)                         \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_left_lower)                         \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_right_upper_cnr)                    \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_right_lower_cnr)                    \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_left_upper_cnr)                     \
  ZEB_STRMM_TRIANGLE_KERNEL(zeb_blas_##f##_strmm_kernel_left_lower_cnr)                     \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_ru_0)                                 \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_rl_0)                                 \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_lu_0)                                 \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_ll_0)                                 \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_ru_0_cnr)                             \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_rl_0_cnr)                             \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_lu_0_cnr)                             \
  ZEB_STRMM_TRIANGLE_CORE(zeb_blas_##f##_strmm_kernel_ll_0_cnr)                             \
  void zeb_blas_##f##_strmm_scale_right_unit(packed_view* block, const int64_t* offset)     \
      noexcept;                                                                             \
  void zeb_blas_##f##_strmm_scale_left_unit(packed_view* block, const int64_t* offset)      \
      noexcept;

ZEB_STRMM_ENGINE(avx2)
ZEB_STRMM_ENGINE(avx512)

#undef ZEB_STRMM_ENGINE
#undef ZEB_STRMM_DRIVER
#undef ZEB_STRMM_COPY
#undef ZEB_STRMM_TRIANGLE_KERNEL
#undef ZEB_STRMM_TRIANGLE_CORE

}  // extern "C"

// The view flags of a triangle's diagonal kind (the transposition and
// triangle flags are in blas/gemm_engine.h).
constexpr int32_t view_flag_nonunit = 32;

// The operation codes of side, uplo and diag in a type-7 operation record;
// any other character is -1, and the absent transb is 3.
constexpr int32_t strmm_code_left = 0;
constexpr int32_t strmm_code_right = 1;
constexpr int32_t strmm_code_upper = 0;
constexpr int32_t strmm_code_lower = 1;
constexpr int32_t strmm_code_unit = 0;
constexpr int32_t strmm_code_nonunit = 1;
constexpr int32_t strmm_code_invalid = -1;
constexpr int32_t strmm_code_no_transb = 3;
