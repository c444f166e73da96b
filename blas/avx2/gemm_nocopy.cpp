// The avx2 family's small path: the no-copy driver, its twelve kernels over
// a 16 x 6 tile (two 8-lane vectors by six columns) and its three kernel
// tables, and the choice of the paths that do without packing. The code is
// the shared body of blas/gemm_nocopy.inc over the family type below.

#include <alloca.h>
#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm.h"
#include "blas/gemm_engine.h"
#include "blas/gemm_small.h"

namespace {

struct avx2_nocopy {
  using vec = __m256;
  using mask = __m256i;
  static constexpr int lanes = 8;
  // Row strips of two vectors, column groups of six: 12 accumulators.
  static constexpr int strip_vectors = 2;
  static constexpr int strip_rows = 16;
  static constexpr int group_columns = 6;
  // A block wider than this reads a strip that straddles the read alignment
  // from a scratch copy.
  static constexpr int64_t wide_block_columns = 18;
  // Tiles of at most this many accumulators read C before their depth loop.
  static constexpr int early_c_limit = 6;
  static constexpr uintptr_t read_alignment = 32;
  // The deepest block a kernel transposes or copies at once on its stack
  // (128 KiB).
  static constexpr int64_t deepest_scratch_depth = 2048;

  static mask full_mask() { return _mm256_set1_epi32(-1); }
  static mask first(int64_t count) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
  }
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static vec load_masked(const float* p, mask m) { return _mm256_maskload_ps(p, m); }
  static void store(float* p, vec v) { _mm256_storeu_ps(p, v); }
  static void store_masked(float* p, mask m, vec v) { _mm256_maskstore_ps(p, m, v); }
  static vec broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static vec set1(float x) { return _mm256_set1_ps(x); }
  static vec fma(vec a, vec b, vec c) { return _mm256_fmadd_ps(a, b, c); }
  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
  static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
  static vec zero() { return _mm256_setzero_ps(); }

  // Block-size rules {limit, doubled, block} (see nocopy_block): the depth
  // by whether B is transposed, the rows, the columns by whether A is.
  static constexpr int64_t depth_rule[2][3] = {{256, 512, 256}, {96, 192, 96}};
  static constexpr int64_t row_rule[3] = {6048, 8064, 4032};
  static constexpr int64_t column_rule[2][3] = {{72, 96, 48}, {144, 192, 96}};
  // 64 bytes per depth step.
  static size_t scratch_bytes(int64_t kb) { return static_cast<size_t>(kb * 64 + 256); }

  static constexpr auto direct = zeb_blas_avx2_sgemm_pst;
  static constexpr auto scale = zeb_blas_avx2_sgemm_mscale;
  static constexpr const nocopy_kernel* overwrite_table = zeb_blas_avx2_sgemm_nocopy_b0_table;
  static constexpr const nocopy_kernel* add_table = zeb_blas_avx2_sgemm_nocopy_b1_table;
  static constexpr const nocopy_kernel* scale_table = zeb_blas_avx2_sgemm_nocopy_bn_table;
};

// The narrower vectors of the single-tile path: the same tile over four
// lanes.
struct avx2_nocopy_half : avx2_nocopy {
  using vec = __m128;
  using mask = __m128i;
  static constexpr int lanes = 4;
  static mask full_mask() { return _mm_set1_epi32(-1); }
  static mask first(int64_t count) {
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    return _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(count)), lane);
  }
  static vec load(const float* p) { return _mm_loadu_ps(p); }
  static vec load_masked(const float* p, mask m) { return _mm_maskload_ps(p, m); }
  static void store(float* p, vec v) { _mm_storeu_ps(p, v); }
  static void store_masked(float* p, mask m, vec v) { _mm_maskstore_ps(p, m, v); }
  static vec broadcast(const float* p) { return _mm_broadcast_ss(p); }
  static vec set1(float x) { return _mm_set1_ps(x); }
  static vec fma(vec a, vec b, vec c) { return _mm_fmadd_ps(a, b, c); }
  static vec mul(vec a, vec b) { return _mm_mul_ps(a, b); }
  static vec add(vec a, vec b) { return _mm_add_ps(a, b); }
  static vec zero() { return _mm_setzero_ps(); }
};

using nocopy_half = avx2_nocopy_half;
using nocopy_quarter = avx2_nocopy_half;

#include "blas/gemm_nocopy.inc"

// The blocked path takes products with at least this many rows and columns:
// with A as it is, and with A transposed.
constexpr int64_t blocked_extent_plain = 72;
constexpr int64_t blocked_extent_transposed = 56;
// The order of the dedicated 6 x 6 routine (rows and depth).
constexpr int64_t six = 6;

}  // namespace

ZEB_NOCOPY_ENTRIES(avx2, avx2_nocopy)

namespace {

// The no-copy product under the SGEMM signature, for the family entry to jump
// to.
void nocopy_entry(ZEB_GEMM_ARGUMENTS) noexcept {
  nocopy_product<avx2_nocopy>(transa, transb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c,
                              *ldc);
}

}  // namespace

extern "C" zeb_forward_target zeb_blas_avx2_sgemm_small_path(const zeb_gemm_call* call) noexcept {
  // A NaN alpha counts as nonzero: it goes wherever a product goes.
  if (*call->alpha == 0.0f) return nullptr;
  const int64_t rows = *call->m, cols = *call->n, depth = *call->k;
  const char transa = *call->transa, transb = *call->transb;
  if (transa != 'N' && transa != 'n') {
    if (rows >= blocked_extent_transposed && cols >= blocked_extent_transposed) return nullptr;
  } else if (rows >= blocked_extent_plain && cols >= blocked_extent_plain) {
    return nullptr;
  } else if (rows == six && depth == six && (transb == 'N' || transb == 'n')) {
    // A NaN beta is not 0: it takes the routine that reads C.
    return *call->beta == 0.0f ? zeb_forward_to(zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6_b0)
                               : zeb_forward_to(zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6);
  }
  if (zeb_forward_target quick = nocopy_quick_target<avx2_nocopy>(call)) return quick;
  return zeb_forward_to(nocopy_entry);
}
