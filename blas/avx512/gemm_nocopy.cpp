// The avx512 family's small path: the no-copy driver, its twelve kernels over
// a 48 x 8 tile (three 16-lane vectors by eight columns) and its three kernel
// tables, and the choice of the paths that do without packing. The code is
// the shared body of blas/gemm_nocopy.inc over the family type below.

#include <alloca.h>
#include <immintrin.h>
#include <stdint.h>

#include "blas/gemm.h"
#include "blas/gemm_engine.h"
#include "blas/gemm_small.h"

namespace {

// Sixteen vectors of sixteen numbers transposed in registers: afterwards
// lane l of r[q] holds what lane q of r[l] held. Pairs of rows are
// interleaved by numbers, then by pairs of numbers, and the 128-bit lanes
// are regrouped twice.
inline __attribute__((always_inline)) void nocopy_transpose(__m512 (&r)[16]) {
  __m512 t[16];
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
  }
  // r[4i + c], 128-bit lane g: rows 4i .. 4i + 3 at position 4g + c.
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    const __m512d t0 = _mm512_castps_pd(t[i]), t1 = _mm512_castps_pd(t[i + 1]);
    const __m512d t2 = _mm512_castps_pd(t[i + 2]), t3 = _mm512_castps_pd(t[i + 3]);
    r[i] = _mm512_castpd_ps(_mm512_unpacklo_pd(t0, t2));
    r[i + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(t0, t2));
    r[i + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(t1, t3));
    r[i + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(t1, t3));
  }
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    const __m512 even_low = _mm512_shuffle_f32x4(r[c], r[4 + c], 0x88);
    const __m512 odd_low = _mm512_shuffle_f32x4(r[c], r[4 + c], 0xdd);
    const __m512 even_high = _mm512_shuffle_f32x4(r[8 + c], r[12 + c], 0x88);
    const __m512 odd_high = _mm512_shuffle_f32x4(r[8 + c], r[12 + c], 0xdd);
    t[c] = _mm512_shuffle_f32x4(even_low, even_high, 0x88);
    t[8 + c] = _mm512_shuffle_f32x4(even_low, even_high, 0xdd);
    t[4 + c] = _mm512_shuffle_f32x4(odd_low, odd_high, 0x88);
    t[12 + c] = _mm512_shuffle_f32x4(odd_low, odd_high, 0xdd);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = t[i];
}

struct avx512_nocopy {
  using vec = __m512;
  using mask = __mmask16;
  static constexpr int lanes = 16;
  // Row strips of three vectors, column groups of eight: 24 accumulators.
  static constexpr int strip_vectors = 3;
  static constexpr int strip_rows = 48;
  static constexpr int group_columns = 8;
  // A block wider than this reads a strip that straddles the read alignment
  // from a scratch copy.
  static constexpr int64_t wide_block_columns = 24;
  // Tiles of at most this many accumulators read C before their depth loop.
  static constexpr int early_c_limit = 12;
  static constexpr uintptr_t read_alignment = 8;
  // The deepest block a kernel transposes or copies at once on its stack
  // (about 190 KiB).
  static constexpr int64_t deepest_scratch_depth = 1024;

  static mask full_mask() { return static_cast<mask>(0xffff); }
  static mask first(int64_t count) { return static_cast<mask>((1u << count) - 1u); }
  static vec load(const float* p) { return _mm512_loadu_ps(p); }
  static vec load_masked(const float* p, mask m) { return _mm512_maskz_loadu_ps(m, p); }
  static void store(float* p, vec v) { _mm512_storeu_ps(p, v); }
  static void store_masked(float* p, mask m, vec v) { _mm512_mask_storeu_ps(p, m, v); }
  static vec broadcast(const float* p) { return _mm512_set1_ps(*p); }
  static vec set1(float x) { return _mm512_set1_ps(x); }
  static vec fma(vec a, vec b, vec c) { return _mm512_fmadd_ps(a, b, c); }
  static vec mul(vec a, vec b) { return _mm512_mul_ps(a, b); }
  static vec add(vec a, vec b) { return _mm512_add_ps(a, b); }
  static vec zero() { return _mm512_setzero_ps(); }

  // Block-size rules {limit, doubled, block} (see nocopy_block): the depth
  // by whether B is transposed, the rows, the columns by whether A is.
  static constexpr int64_t depth_rule[2][3] = {{384, 768, 384}, {384, 768, 384}};
  static constexpr int64_t row_rule[3] = {6048, 8064, 4032};
  static constexpr int64_t column_rule[2][3] = {{96, 128, 64}, {576, 768, 384}};
  // 192 bytes per depth step, rounded up to whole groups of 16 steps.
  static size_t scratch_bytes(int64_t kb) {
    return static_cast<size_t>((kb / 16 + 1) * 16 * 192 + 256);
  }

  static constexpr auto direct = zeb_blas_avx512_sgemm_pst;
  static constexpr auto scale = zeb_blas_avx512_sgemm_mscale;
  static constexpr const nocopy_kernel* overwrite_table = zeb_blas_avx512_sgemm_nocopy_b0_table;
  static constexpr const nocopy_kernel* add_table = zeb_blas_avx512_sgemm_nocopy_b1_table;
  static constexpr const nocopy_kernel* scale_table = zeb_blas_avx512_sgemm_nocopy_bn_table;
};

// The narrower vectors of the single-tile path: the same tile over eight and
// over four lanes.
struct avx512_nocopy_half : avx512_nocopy {
  using vec = __m256;
  using mask = __mmask8;
  static constexpr int lanes = 8;
  static mask full_mask() { return static_cast<mask>(0xff); }
  static mask first(int64_t count) { return static_cast<mask>((1u << count) - 1u); }
  static vec load(const float* p) { return _mm256_loadu_ps(p); }
  static vec load_masked(const float* p, mask m) { return _mm256_maskz_loadu_ps(m, p); }
  static void store(float* p, vec v) { _mm256_storeu_ps(p, v); }
  static void store_masked(float* p, mask m, vec v) { _mm256_mask_storeu_ps(p, m, v); }
  static vec broadcast(const float* p) { return _mm256_set1_ps(*p); }
  static vec set1(float x) { return _mm256_set1_ps(x); }
  static vec fma(vec a, vec b, vec c) { return _mm256_fmadd_ps(a, b, c); }
  static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
  static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
  static vec zero() { return _mm256_setzero_ps(); }
};

struct avx512_nocopy_quarter : avx512_nocopy {
  using vec = __m128;
  using mask = __mmask8;
  static constexpr int lanes = 4;
  static mask full_mask() { return static_cast<mask>(0xf); }
  static mask first(int64_t count) { return static_cast<mask>((1u << count) - 1u); }
  static vec load(const float* p) { return _mm_loadu_ps(p); }
  static vec load_masked(const float* p, mask m) { return _mm_maskz_loadu_ps(m, p); }
  static void store(float* p, vec v) { _mm_storeu_ps(p, v); }
  static void store_masked(float* p, mask m, vec v) { _mm_mask_storeu_ps(p, m, v); }
  static vec broadcast(const float* p) { return _mm_set1_ps(*p); }
  static vec set1(float x) { return _mm_set1_ps(x); }
  static vec fma(vec a, vec b, vec c) { return _mm_fmadd_ps(a, b, c); }
  static vec mul(vec a, vec b) { return _mm_mul_ps(a, b); }
  static vec add(vec a, vec b) { return _mm_add_ps(a, b); }
  static vec zero() { return _mm_setzero_ps(); }
};

using nocopy_half = avx512_nocopy_half;
using nocopy_quarter = avx512_nocopy_quarter;

#include "blas/gemm_nocopy.inc"

// The small path takes a product with fewer rows (or, as the case may be,
// columns) than this.
constexpr int64_t small_path_limit = 192;
// The tall-and-skinny routine: 2 to 15 columns and a depth of at least
// tall_skinny_depth_per_column per column.
constexpr int64_t tall_skinny_columns_min = 2;
constexpr int64_t tall_skinny_columns_max = 15;
constexpr int64_t tall_skinny_depth_per_column = 24;

}  // namespace

ZEB_NOCOPY_ENTRIES(avx512, avx512_nocopy)

namespace {

// The two small paths under the SGEMM signature, for the family entry to
// jump to.
void nocopy_entry(ZEB_GEMM_ARGUMENTS) noexcept {
  nocopy_product<avx512_nocopy>(transa, transb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c,
                                *ldc);
}

void tall_skinny_entry(const char*, const char*, const int64_t* m, const int64_t* n,
                       const int64_t* k, const float* alpha, const float* a, const int64_t* lda,
                       const float* b, const int64_t* ldb, const float* beta, float* c,
                       const int64_t* ldc) noexcept {
  zeb_blas_avx512_sgemm_t_smalln(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace

extern "C" zeb_forward_target zeb_blas_avx512_sgemm_small_path(const zeb_gemm_call* call) noexcept {
  // A NaN alpha counts as nonzero: it goes wherever a product goes.
  if (*call->alpha == 0.0f) return nullptr;
  const int64_t rows = *call->m, cols = *call->n, depth = *call->k;
  const char transa = *call->transa, transb = *call->transb;
  const bool a_plain = transa == 'N' || transa == 'n';
  const bool b_plain = transb == 'N' || transb == 'n';
  if (depth >= 1 && (transa == 'T' || transa == 't') && b_plain &&
      cols >= tall_skinny_columns_min && cols <= tall_skinny_columns_max &&
      depth >= tall_skinny_depth_per_column * cols)
    return zeb_forward_to(tall_skinny_entry);
  bool small =
      a_plain ? (rows < small_path_limit || cols < small_path_limit)
              : (rows <= cols ? rows < small_path_limit : rows < depth && rows < small_path_limit);
  if (!small) return nullptr;
  if (zeb_forward_target quick = nocopy_quick_target<avx512_nocopy>(call)) return quick;
  return zeb_forward_to(nocopy_entry);
}
