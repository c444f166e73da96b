// The descriptor-driven level-3 engine of the avx2 and avx512 families: its
// records, its constants and the routines of each family.
//
// Theory of operation. A family entry describes its product with plain
// records: matrix views of op(A), op(B) and C (data, extent, leading
// dimension, flags and an element-address function), an operation record
// (characters, scalars, type), a strategy (register tile, mode, loop order)
// and a kernel-info record naming the routines to use (C scaler, copy
// routines, block kernel, driver, fallback). One generic driver then runs the
// blocked product for any operation whose routines the kernel info names:
//
//   for each row block of MC rows of C
//     for each depth block of KC steps
//       for each column block of NC columns
//         pack the kc x nc block of op(B) (copied bit for bit)
//         walk the rows: on the first column block pack one m_r-row strip
//         of alpha*op(A) and multiply it at once, which keeps it in cache;
//         later column blocks multiply the whole packed A block.
//
// Beta other than 0 and 1 is applied to C before any product; the first
// depth block then overwrites (beta 0) or adds (beta 1), later ones add, so
// the micro-kernels only ever add into C or overwrite it.
//
// The packed formats: a block is a sequence of strips, full strips of the
// tile width followed by edge strips of the powers of two present in the
// remainder, largest first; a strip of width w starting at item s holds
// kc*w values from element s*kc on, depth step after depth step, without any
// padding.
//
// Declarations, plain records and constants only: included by the family
// translation units, which are compiled with their own instruction sets.
#pragma once

#include <stdint.h>

extern "C" {

struct matrix_view;
struct packed_view;

// The element-address functions of the views.
typedef void* (*view_address_function)(const matrix_view* view, int64_t row, int64_t col);
typedef void* (*packed_address_function)(const packed_view* view, int64_t depth, int64_t item);

// An operand: op(X) of rows x cols, stored column-major with leading
// dimension ld.
struct matrix_view {
  void* data;  // element (0, 0) of op(X)
  int64_t rows;
  int64_t cols;
  int64_t ld;
  int64_t row_offset;  // always 0 here
  int64_t col_offset;  // always 0 here
  int64_t allocated_rows;
  int64_t element_size;
  int32_t flags;  // view_flag_* below
  view_address_function address;
};

// A packed block: rows = depth steps held, cols = items (rows of an A block,
// columns of a B block).
struct packed_view {
  void* data;
  int64_t rows;
  int64_t cols;
  int64_t ld;  // strip width x padded depth capacity
  int64_t depth_unroll;
  int64_t strip_width;
  int64_t padded_depth;
  int64_t element_size;
  int32_t alignment;
  packed_address_function address;
};

// The operation: the caller's characters, the scalars and the codes.
struct gemm_op {
  const char* side;
  const char* uplo;
  const char* diag;
  const char* transa;
  const char* transb;
  float alpha;
  float beta;
  int32_t side_code;  // 2 when the character does not apply
  int32_t uplo_code;
  int32_t diag_code;
  int32_t transa_code;  // 'N' 0, 'T' 1, 'C' 2, anything else -1
  int32_t transb_code;
  int32_t type;  // gemm_type_* below
};

struct gemm_strategy;
typedef int (*gemm_strategy_check)(gemm_strategy* strategy);

// How the product is cut: the register tile and the path.
struct gemm_strategy {
  int32_t packing_flavour;
  int32_t mode;  // gemm_mode_* below
  int32_t loop_order;
  int32_t pack_interface;
  int64_t reserved;
  int64_t m_r;  // register-tile rows = A strip width
  int64_t n_r;  // register-tile columns = B strip width
  int64_t depth_unroll;
  int64_t block_size[3];  // read by the mixed-precision strategies only
  int64_t family_value;   // likewise
  gemm_strategy_check check;
};

struct gemm_kernel_info;
struct gemm_bufs;

// The routines a kernel-info record names.
typedef void (*gemm_c_scaler)(const matrix_view* c, const float* beta);
typedef void (*gemm_copy_routine)(const matrix_view* source, packed_view* destination,
                                  const float* multiplier, const int64_t* diagonal_offset);
typedef void (*gemm_block_kernel)(const float* alpha, const packed_view* a, const packed_view* b,
                                  const float* beta, const matrix_view* c, const void* unused);
typedef int (*gemm_driver)(gemm_op* op, matrix_view* a, matrix_view* b, matrix_view* c,
                           gemm_bufs* plan, const gemm_kernel_info* info);
typedef void (*gemm_fallback)(const gemm_op* op, const matrix_view* a, const matrix_view* b,
                              const matrix_view* c);
// The triangular and symmetric slots: each engine that fills one casts to
// the signature of its own routine.
typedef void (*gemm_routine)(void);

struct gemm_kernel_info {
  int64_t m_threshold;
  int64_t n_threshold;
  int64_t element_size;
  const char* name;
  gemm_c_scaler c_scaler;
  gemm_copy_routine a_copy;
  gemm_copy_routine b_copy;
  gemm_routine triangle_scaler;
  gemm_block_kernel block_kernel;
  gemm_routine triangle_kernel;
  gemm_driver driver;
  gemm_fallback fallback;
  gemm_routine symmetric_scaler;
  gemm_routine symmetric_driver;
  gemm_strategy strategy;
};

// The buffer plan: block sizes, the one raw allocation and the packed views.
typedef int (*gemm_bufs_operation)(gemm_bufs* plan);
typedef int64_t (*gemm_bufs_size)(gemm_bufs* plan);
typedef int (*gemm_bufs_set)(gemm_bufs* plan, void* buffer);

struct gemm_bufs {
  void* raw;
  packed_view a;
  packed_view b;
  int32_t mode;  // gemm_bufs_mode_* below
  int64_t mc;
  int64_t nc;
  int64_t kc;
  int64_t a_offset;
  int64_t a_alignment;
  int64_t b_offset;
  int64_t b_alignment;
  int64_t count;
  gemm_bufs_operation get_bufs;
  gemm_bufs_size get_size;
  gemm_bufs_set set_bufs;
  gemm_bufs_operation free_bufs;
};

// The element-address functions (baseline code, shared by the families).
void* getPointer_notrans(const matrix_view* view, int64_t row, int64_t col) noexcept;
void* getPointer_trans(const matrix_view* view, int64_t row, int64_t col) noexcept;
void* getPointer_buffer(const packed_view* view, int64_t depth, int64_t item) noexcept;

// ---- The routines of one family -------------------------------------------------
// Packer arguments: depth count, item count, source, source ld, multiplier,
// destination, destination ld (not read: strips are contiguous).
#define ZEB_GEMM_PACKER(name)                                                                 \
  void name(const int64_t* depth, const int64_t* items, const float* source,                  \
            const int64_t* source_ld, const float* multiplier, float* destination,            \
            const int64_t* destination_ld) noexcept;

// Micro-kernel arguments: m, n, k (addresses), alpha (address, not read), the
// packed A and B blocks, C(0, 0) of the block and ldc (a value, in elements).
#define ZEB_GEMM_MICRO_KERNEL(name)                                                           \
  void name(const int64_t* m, const int64_t* n, const int64_t* k, const float* alpha,         \
            const float* a, const float* b, float* c, int64_t ldc) noexcept;

#define ZEB_GEMM_ENGINE(f)                                                                    \
  void zeb_blas_##f##_sgemm_initialize_strategy(gemm_strategy* strategy) noexcept;            \
  int zeb_blas_##f##_sgemm_check_strategy(gemm_strategy* strategy) noexcept;                  \
  void zeb_blas_##f##_sgemm_initialize_kernel_info(const gemm_op* op, const matrix_view* a,   \
                                                   const matrix_view* b,                      \
                                                   const matrix_view* c,                      \
                                                   const gemm_strategy* strategy,             \
                                                   gemm_kernel_info* info) noexcept;          \
  int zeb_blas_##f##_s_generic_fullacopybcopy(gemm_op* op, matrix_view* a, matrix_view* b,    \
                                              matrix_view* c, gemm_bufs* plan,                \
                                              const gemm_kernel_info* info) noexcept;         \
  void zeb_blas_##f##_s_pst_wrapper(const gemm_op* op, const matrix_view* a,                  \
                                    const matrix_view* b, const matrix_view* c) noexcept;     \
  void zeb_blas_##f##_sgemm_mscale_wrapper(const matrix_view* c, const float* beta) noexcept; \
  void zeb_blas_##f##_sgemm_mscale(const int64_t* m, const int64_t* n, const float* beta,     \
                                   float* c, const int64_t* ldc) noexcept;                    \
  void zeb_blas_##f##_sgemm_initialize_buffers(const matrix_view* a, const matrix_view* b,    \
                                               const gemm_strategy* strategy,                 \
                                               gemm_bufs* plan) noexcept;                     \
  int zeb_blas_##f##_sgemm_get_bufs(gemm_bufs* plan) noexcept;                                \
  int zeb_blas_##f##_sgemm_free_bufs(gemm_bufs* plan) noexcept;                               \
  int64_t zeb_blas_##f##_sgemm_get_size_bufs(gemm_bufs* plan) noexcept;                       \
  int zeb_blas_##f##_sgemm_get_bufs_pack(gemm_bufs* plan) noexcept;                           \
  int zeb_blas_##f##_sgemm_set_bufs_pack(gemm_bufs* plan, void* buffer) noexcept;             \
  void zeb_blas_##f##_sgemm_copyan(const matrix_view* source, packed_view* destination,       \
                                   const float* multiplier, const int64_t* offset) noexcept;  \
  void zeb_blas_##f##_sgemm_copyat(const matrix_view* source, packed_view* destination,       \
                                   const float* multiplier, const int64_t* offset) noexcept;  \
  void zeb_blas_##f##_sgemm_copybn(const matrix_view* source, packed_view* destination,       \
                                   const float* multiplier, const int64_t* offset) noexcept;  \
  void zeb_blas_##f##_sgemm_copybt(const matrix_view* source, packed_view* destination,       \
                                   const float* multiplier, const int64_t* offset) noexcept;  \
  void zeb_blas_##f##_sgemm_ker0(const float* alpha, const packed_view* a,                    \
                                 const packed_view* b, const float* beta,                     \
                                 const matrix_view* c, const void* unused) noexcept;          \
  void zeb_blas_##f##_sgemm_ker0_cnr(const float* alpha, const packed_view* a,                \
                                     const packed_view* b, const float* beta,                 \
                                     const matrix_view* c, const void* unused) noexcept;      \
  ZEB_GEMM_MICRO_KERNEL(zeb_blas_##f##_sgemm_kernel_0)                                        \
  ZEB_GEMM_MICRO_KERNEL(zeb_blas_##f##_sgemm_kernel_0_b0)                                     \
  ZEB_GEMM_MICRO_KERNEL(zeb_blas_##f##_sgemm_kernel_0_cnr)                                    \
  ZEB_GEMM_MICRO_KERNEL(zeb_blas_##f##_sgemm_kernel_0_b0_cnr)

ZEB_GEMM_ENGINE(avx2)
ZEB_GEMM_ENGINE(avx512)

ZEB_GEMM_PACKER(zeb_blas_avx2_sgemm_scopy_down24_ea)
ZEB_GEMM_PACKER(zeb_blas_avx2_sgemm_scopy_right24_ea)
ZEB_GEMM_PACKER(zeb_blas_avx2_sgemm_scopy_right4_ea)
ZEB_GEMM_PACKER(zeb_blas_avx2_sgemm_scopy_down4_ea)
ZEB_GEMM_PACKER(zeb_blas_avx512_sgemm_scopy_down48_ea)
ZEB_GEMM_PACKER(zeb_blas_avx512_sgemm_scopy_right48_ea)
ZEB_GEMM_PACKER(zeb_blas_avx512_sgemm_scopy_right8_ea)
ZEB_GEMM_PACKER(zeb_blas_avx512_sgemm_scopy_down8_ea)

#undef ZEB_GEMM_ENGINE
#undef ZEB_GEMM_MICRO_KERNEL
#undef ZEB_GEMM_PACKER

}  // extern "C"

// ---- Constants -------------------------------------------------------------------

// View flags.
constexpr int32_t view_flag_notrans = 1;
constexpr int32_t view_flag_trans = 2;
constexpr int32_t view_flag_conjtrans = 4;
constexpr int32_t view_flag_lower = 8;
constexpr int32_t view_flag_upper = 16;
constexpr int32_t view_flag_unit = 64;

// Operation types.
constexpr int32_t gemm_type_sgemm = 0;
constexpr int32_t gemm_type_ssymm = 1;
constexpr int32_t gemm_type_ssyrk = 3;
constexpr int32_t gemm_type_ssyr2k = 5;
constexpr int32_t gemm_type_strmm = 7;
constexpr int32_t gemm_type_strsm = 8;
constexpr int32_t gemm_type_sgemmt = 9;

// The code of a character that does not apply to the operation.
constexpr int32_t gemm_code_not_applicable = 2;

// Strategy modes: the normal blocked path, A already packed, the small
// no-copy path.
constexpr int32_t gemm_mode_unset = 0;
constexpr int32_t gemm_mode_blocked = 2;
constexpr int32_t gemm_mode_a_packed = 4;
constexpr int32_t gemm_mode_nocopy = 16;

// The only loop order of the generic driver (column blocks innermost, A
// strips packed while they are first multiplied).
constexpr int32_t gemm_loop_order = 4;

// Packing flavours: the plain packers, and the no-copy path's (none).
constexpr int32_t gemm_packing_plain = 2;
constexpr int32_t gemm_packing_nocopy = 4;

// Buffer-plan modes.
constexpr int32_t gemm_bufs_mode_a = 1;
constexpr int32_t gemm_bufs_mode_b = 2;
constexpr int32_t gemm_bufs_mode_ab = 3;
constexpr int32_t gemm_bufs_mode_b_many = 4;

// The strict reproducibility flag of the setting word.
constexpr int gemm_cbwr_strict = 0x10000;

// Buffer placement: A 1664 bytes past a 2 MiB boundary (so it may sit in a
// large page), B 768 bytes past a 4 KiB boundary, so that the two panels the
// kernel streams together do not start on the same cache sets.
constexpr int64_t gemm_a_offset = 1664;
constexpr int64_t gemm_a_alignment = 2097152;
constexpr int64_t gemm_b_offset = 768;
constexpr int64_t gemm_b_alignment = 4096;
// The alignment asked of the memory manager.
constexpr int gemm_request_alignment = 128;
// Slack of each request: the worst-case rounding plus the offsets.
constexpr int64_t gemm_slack_ab = 4204928;  // 4 MiB + 8960 + 1664
constexpr int64_t gemm_slack_b = 8960;      // 8192 + 768
constexpr int64_t gemm_slack_a = 4195968;   // 4 MiB + 1664
constexpr int64_t gemm_slack_b_many = 4194304;
// The alignment recorded in the packed views.
constexpr int32_t gemm_packed_alignment = 128;
