// The blocked matrix multiply of the mc3 family (SSE4.2): the family entry
// zeb_blas_mc3_xsgemm with its tiny-product test, the kernel descriptor
// and its table, the block sizes, the kernel version, the packers, the eight
// 4 x 8 kernels and their beta wrapper.
//
// Theory of operation. The entry scales C by beta first, so every block
// adds into C. Depth blocks of KC, row blocks of MC (768 or 1280 by the
// size of the last-level cache), column blocks of NC. When the B panel of a
// depth block fits in 512 KiB (kernel version 4) the kernels read op(B)
// where it lies; otherwise (version 2) each depth block of op(B) is packed
// once per column block and every row block reuses it.
//
// The tile. A strip holds four rows of op(A) in the lane order 0, 2, 1, 3;
// before its row loop a kernel expands the B strip (8 columns) into pairs
// of equal values (b0 b0 b1 b1, b2 b2 b3 b3, ...). The A vector and its
// halves swapped, times each pair vector, give every product of the 4 x 8
// tile once, in 8 accumulators; two unpacks per column pair put the sums
// back in row order.
//
// Order of operations. Each element's sum starts at +0 and takes the depth
// steps in order, each product rounded and then added, over the depth
// rounded down to a multiple of 4; the sum meets C with one rounded
// addition (or overwrites it). The last k mod 4 steps of a depth block form
// a second sum of their own, added to C afterwards (ker0_pst).

#include <emmintrin.h>
#include <stdint.h>

#include <type_traits>

#include "blas/gemm_small.h"
#include "blas/gemm_sse.h"
#include "service/memory.h"
#include "service/topology.h"
#include "service/zeb_service.h"

namespace {
#include "blas/gemm_sse_pack.inc"

inline int64_t round_up(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}
inline int64_t smaller(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t larger(int64_t a, int64_t b) { return a > b ? a : b; }
inline bool is_notrans(const char* code) { return *code == 'N' || *code == 'n'; }
inline const float* op_address(const float* x, int64_t ld, bool transposed, int64_t row,
                               int64_t col) {
  return transposed ? x + col + row * ld : x + row + col * ld;
}
inline float* align_up(void* address, int64_t alignment) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(address);
  const uintptr_t mask = static_cast<uintptr_t>(alignment) - 1;
  return reinterpret_cast<float*>((value + mask) & ~mask);
}

// The tile, and the depth unroll the kernels need.
constexpr int64_t mc3_m_r = 4;
constexpr int64_t mc3_n_r = 8;
constexpr int64_t mc3_unroll = 4;
// Block sizes.
constexpr int64_t mc3_kc = 256;
constexpr int64_t mc3_kc_minimum = 128;
constexpr int64_t mc3_mc_small_cache = 768;
constexpr int64_t mc3_mc = 1280;
constexpr int64_t mc3_small_last_cache = 4 * 1024 * 1024;
constexpr int64_t mc3_nc_limit = 5000;
// The B panel that kernel version 4 reads in place.
constexpr int64_t mc3_in_place_b_bytes = 512 * 1024;
constexpr int mc3_version_packed_b = 2;
constexpr int mc3_version_in_place_b = 4;
// The products small enough for the tiny-product routines (with beta 1).
constexpr int64_t mc3_tiny = 10;
// Buffer placement: each block on its own page.
constexpr int64_t page_bytes = 4096;
constexpr int mc3_buffer_alignment = 128;
// Floats of the expanded B strip per depth step.
constexpr int64_t expanded_step = 16;

// ---- Packers ----------------------------------------------------------------------

template <bool down>
void pack_a(int64_t depth, int64_t items, const float* source, int64_t ld, float multiplier,
            float* destination, int64_t padded) {
  with_rule(multiplier, [&](auto rule) {
    pack_strips<mc3_m_r, down, decltype(rule)::value, swapped_pairs_order, true>(
        depth, padded, items, source, ld, multiplier, destination);
  });
}

template <bool down>
void pack_b(int64_t depth, int64_t items, const float* source, int64_t ld, float* destination,
            int64_t padded) {
  pack_strips<mc3_n_r, down, scale_rule::copy, plain_order, false>(depth, padded, items, source,
                                                                   ld, 1.0f, destination);
}

// The lane of row r of a 4-row group.
constexpr int lane_of_row(int64_t r) { return r == 1 ? 2 : r == 2 ? 1 : static_cast<int>(r); }

// ---- Kernels ----------------------------------------------------------------------

// op(B)(p, j) of the block a kernel reads: the packed block (strips of 8
// columns, the last one `width` wide, padded_depth steps each) or the
// caller's matrix.
struct b_reader {
  const float* b;
  int64_t ld;
  bool in_place, transposed;
  int64_t n;
  float at(int64_t p, int64_t j) const {
    if (in_place) return transposed ? b[j + p * ld] : b[p + j * ld];
    const int64_t strip = j / mc3_n_r, width = smaller(mc3_n_r, n - strip * mc3_n_r);
    return b[strip * mc3_n_r * ld + p * width + j % mc3_n_r];
  }
};

// The B strip of columns j ... j + 7 as pairs; columns beyond n as zeros.
inline void expand_strip(const b_reader& b, int64_t depth, int64_t j, float* temporary) {
  const int64_t width = smaller(mc3_n_r, b.n - j);
  for (int64_t p = 0; p < depth; ++p) {
    float* to = temporary + p * expanded_step;
    for (int64_t l = 0; l < mc3_n_r; ++l) {
      const float value = l < width ? b.at(p, j + l) : 0.0f;
      to[2 * l] = value;
      to[2 * l + 1] = value;
    }
  }
}

template <bool aligned>
inline void merge_column(float* c, __m128 sum, int64_t rows, bool overwrite) {
  if (rows == 4) {
    if (overwrite) {
      aligned ? _mm_store_ps(c, sum) : _mm_storeu_ps(c, sum);
    } else {
      const __m128 old = aligned ? _mm_load_ps(c) : _mm_loadu_ps(c);
      aligned ? _mm_store_ps(c, _mm_add_ps(old, sum)) : _mm_storeu_ps(c, _mm_add_ps(old, sum));
    }
    return;
  }
  float sums[4];
  _mm_storeu_ps(sums, sum);
  for (int64_t l = 0; l < rows; ++l) c[l] = overwrite ? sums[l] : c[l] + sums[l];
}

// A pass of four depth steps, scheduled by hand (left to itself the
// compiler loads several steps ahead and spills accumulators): per step the
// A vector and its halves swapped, then per pair vector the two products,
// each rounded, then added to their sums.
#define ZEB_MC3_PAIR(b_offset, even, odd)               \
  "movups " #b_offset "(%[b]), %%xmm10\n\t"             \
  "movaps %%xmm10, %%xmm11\n\t"                         \
  "mulps %%xmm8, %%xmm10\n\t"                           \
  "mulps %%xmm9, %%xmm11\n\t"                           \
  "addps %%xmm10, %[" #even "]\n\t"                     \
  "addps %%xmm11, %[" #odd "]\n\t"
#define ZEB_MC3_STEP(a_offset, b_offset)                \
  "movups " #a_offset "(%[a]), %%xmm8\n\t"              \
  "movaps %%xmm8, %%xmm9\n\t"                           \
  "shufps $0x4e, %%xmm9, %%xmm9\n\t"                    \
  ZEB_MC3_PAIR(b_offset, s00, s10)                      \
  ZEB_MC3_PAIR(b_offset+16, s01, s11)                   \
  ZEB_MC3_PAIR(b_offset+32, s02, s12)                   \
  ZEB_MC3_PAIR(b_offset+48, s03, s13)

template <bool aligned, bool overwrite>
inline void mc3_tile(int64_t depth, int64_t rows, int64_t columns, const float* a,
                     const float* pairs, float* c, int64_t ldc) {
  __m128 s0[4], s1[4];
  for (int q = 0; q < 4; ++q) s0[q] = s1[q] = _mm_setzero_ps();
  for (int64_t p = 0; p < depth; p += mc3_unroll) {
    __asm__(ZEB_MC3_STEP(0, 0) ZEB_MC3_STEP(16, 64) ZEB_MC3_STEP(32, 128) ZEB_MC3_STEP(48, 192)
            : [s00] "+x"(s0[0]), [s01] "+x"(s0[1]), [s02] "+x"(s0[2]), [s03] "+x"(s0[3]),
              [s10] "+x"(s1[0]), [s11] "+x"(s1[1]), [s12] "+x"(s1[2]), [s13] "+x"(s1[3])
            : [a] "r"(a), [b] "r"(pairs)
            : "xmm8", "xmm9", "xmm10", "xmm11", "memory");
    a += 4 * mc3_unroll;
    pairs += expanded_step * mc3_unroll;
  }
  for (int q = 0; q < 4; ++q) {
    // s0: (r0 b_even, r2 b_even, r1 b_odd, r3 b_odd); s1: (r1 b_even,
    // r3 b_even, r0 b_odd, r2 b_odd).
    if (2 * q < columns)
      merge_column<aligned>(c + 2 * q * ldc, _mm_unpacklo_ps(s0[q], s1[q]), rows, overwrite);
    if (2 * q + 1 < columns)
      merge_column<aligned>(c + (2 * q + 1) * ldc, _mm_unpackhi_ps(s1[q], s0[q]), rows,
                            overwrite);
  }
}
#undef ZEB_MC3_PAIR
#undef ZEB_MC3_STEP

template <bool in_place, bool aligned, bool overwrite>
void mc3_kernel(int64_t m, int64_t n, int64_t depth, int64_t padded, const float* a,
                const float* b, int64_t ldb, bool b_transposed, float* c, int64_t ldc,
                float* temporary) {
  if (m <= 0 || n <= 0) return;
  const b_reader reader{b, ldb, in_place, b_transposed, n};
  for (int64_t j = 0; j < n; j += mc3_n_r) {
    expand_strip(reader, depth, j, temporary);
    const int64_t columns = smaller(mc3_n_r, n - j);
    for (int64_t i = 0; i < m; i += mc3_m_r)
      mc3_tile<aligned, overwrite>(depth, smaller(mc3_m_r, m - i), columns, a + i * padded,
                                   temporary, c + i + j * ldc, ldc);
  }
}

// The remaining depth steps from `first` on: a sum of their own per
// element, added to C.
void tail_product(bool in_place, int64_t m, int64_t n, int64_t first, int64_t depth,
                  int64_t padded, const float* a, const float* b, int64_t ldb, bool b_transposed,
                  float* c, int64_t ldc) {
  const b_reader reader{b, ldb, in_place, b_transposed, n};
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) {
      const float* strip = a + (i / mc3_m_r) * mc3_m_r * padded + lane_of_row(i % mc3_m_r);
      float sum = 0.0f;
      for (int64_t p = first; p < depth; ++p) {
        const float product = strip[p * mc3_m_r] * reader.at(p, j);
        sum = sum + product;
      }
      c[i + j * ldc] = c[i + j * ldc] + sum;
    }
}

// ---- Block sizes and buffers ------------------------------------------------------

void block_sizes(int64_t m, int64_t n, int64_t k, int64_t* sizes) {
  (void)m;
  int64_t kc;
  if (k <= mc3_kc - 1)
    kc = larger(round_up(k, mc3_unroll), mc3_kc_minimum);
  else if (k > mc3_kc && k < 2 * mc3_kc)
    kc = round_up(k / 2, mc3_unroll);
  else
    kc = mc3_kc;
  int64_t caches[zeb_cache_max_levels + 1] = {};
  zeb_serv_cache_info(caches);
  const bool small_cache = caches[0] >= 1 && caches[3] <= mc3_small_last_cache;
  sizes[0] = small_cache ? mc3_mc_small_cache : mc3_mc;
  sizes[1] = round_up(smaller(larger(n, mc3_n_r), mc3_nc_limit), mc3_n_r);
  sizes[2] = kc;
}

// The A block, the B block and the expanded B strip, each on its own page.
int64_t buffer_bytes(const int64_t* sizes) {
  const int64_t mc = sizes[0], nc = sizes[1], kc = sizes[2];
  return (mc * kc + nc * kc + expanded_step * kc) * 4 + 3 * page_bytes;
}

struct mc3_buffers {
  float *a, *b, *temporary;
};
inline mc3_buffers place_buffers(void* raw, const int64_t* sizes) {
  const int64_t mc = sizes[0], nc = sizes[1], kc = sizes[2];
  mc3_buffers places;
  places.a = align_up(raw, page_bytes);
  places.b = align_up(places.a + mc * kc, page_bytes);
  places.temporary = align_up(places.b + nc * kc, page_bytes);
  return places;
}

}  // namespace

extern "C" {

// ---- Exported packers -------------------------------------------------------------

#define ZEB_MC3_PACKER_ENTRY(name, body)                                                      \
  void name(const int64_t* depth, const int64_t* items, const float* source,                  \
            const int64_t* ld, const float* multiplier, float* destination,                   \
            const int64_t* padded_depth) noexcept {                                           \
    (void)multiplier;                                                                         \
    body;                                                                                     \
  }
ZEB_MC3_PACKER_ENTRY(zeb_blas_mc3_sgemm_copyan, (pack_a<true>(*depth, *items, source, *ld,
                                                              *multiplier, destination,
                                                              *padded_depth)))
ZEB_MC3_PACKER_ENTRY(zeb_blas_mc3_sgemm_copyat, (pack_a<false>(*depth, *items, source, *ld,
                                                               *multiplier, destination,
                                                               *padded_depth)))
ZEB_MC3_PACKER_ENTRY(zeb_blas_mc3_sgemm_copybn,
                     (pack_b<false>(*depth, *items, source, *ld, destination, *padded_depth)))
ZEB_MC3_PACKER_ENTRY(zeb_blas_mc3_sgemm_copybt,
                     (pack_b<true>(*depth, *items, source, *ld, destination, *padded_depth)))
#undef ZEB_MC3_PACKER_ENTRY

void zeb_blas_mc3_sgemm_copya_ext(const char* trans, const int64_t* depth, const int64_t* items,
                                  const float* source, const int64_t* ld,
                                  const float* multiplier, float* destination,
                                  const int64_t* padded_depth) noexcept {
  (is_notrans(trans) ? zeb_blas_mc3_sgemm_copyan : zeb_blas_mc3_sgemm_copyat)(
      depth, items, source, ld, multiplier, destination, padded_depth);
}
void zeb_blas_mc3_sgemm_copyb_ext(const char* trans, const int64_t* depth, const int64_t* items,
                                  const float* source, const int64_t* ld,
                                  const float* multiplier, float* destination,
                                  const int64_t* padded_depth) noexcept {
  (is_notrans(trans) ? zeb_blas_mc3_sgemm_copybn : zeb_blas_mc3_sgemm_copybt)(
      depth, items, source, ld, multiplier, destination, padded_depth);
}

// ---- Exported kernels -------------------------------------------------------------

#define ZEB_MC3_KERNEL_ENTRY(name, in_place, aligned, overwrite)                              \
  void name(const int64_t* m, const int64_t* n, const int64_t* depth,                         \
            const int64_t* padded_depth, const float* a, const float* b, const int64_t* ldb,  \
            int b_transposed, float* c, const int64_t* ldc, float* temporary) noexcept {      \
    mc3_kernel<in_place, aligned, overwrite>(*m, *n, *depth, *padded_depth, a, b, *ldb,       \
                                             b_transposed != 0, c, *ldc, temporary);          \
  }
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_0_0, false, true, false)
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_0_1, false, false, false)
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_1_0, true, true, false)
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_1_1, true, false, false)
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_0_0_b0, false, true, true)
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_0_1_b0, false, false, true)
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_1_0_b0, true, true, true)
ZEB_MC3_KERNEL_ENTRY(zeb_blas_mc3_sgemm_kernel_1_1_b0, true, false, true)
#undef ZEB_MC3_KERNEL_ENTRY

void zeb_blas_mc3_sgemm_ker0_pst(int version, const int64_t* m, const int64_t* n,
                                 const int64_t* first, const int64_t* depth,
                                 const int64_t* padded_depth, const float* a, const float* b,
                                 const int64_t* ldb, int b_transposed, float* c,
                                 const int64_t* ldc) noexcept {
  tail_product(version != mc3_version_packed_b, *m, *n, *first, *depth, *padded_depth, a, b,
               *ldb, b_transposed != 0, c, *ldc);
}

void zeb_blas_mc3_sgemm_ker0(int version, const int64_t* m, const int64_t* n,
                             const int64_t* depth, const int64_t* padded_depth, const float* a,
                             const float* b, const int64_t* ldb, int b_transposed,
                             const float* beta, float* c, const int64_t* ldc,
                             float* temporary) noexcept {
  using kernel = decltype(&zeb_blas_mc3_sgemm_kernel_0_0);
  // [first digit: B in place][second digit: C unaligned][beta = 0]
  static constexpr kernel kernels[2][2][2] = {
      {{zeb_blas_mc3_sgemm_kernel_0_0, zeb_blas_mc3_sgemm_kernel_0_0_b0},
       {zeb_blas_mc3_sgemm_kernel_0_1, zeb_blas_mc3_sgemm_kernel_0_1_b0}},
      {{zeb_blas_mc3_sgemm_kernel_1_0, zeb_blas_mc3_sgemm_kernel_1_0_b0},
       {zeb_blas_mc3_sgemm_kernel_1_1, zeb_blas_mc3_sgemm_kernel_1_1_b0}}};
  const int64_t whole = *depth - *depth % mc3_unroll;
  const bool overwrite = *beta == 0.0f;
  if (whole >= mc3_unroll) {
    const bool aligned = (reinterpret_cast<uintptr_t>(c) & 15) == 0 && *ldc % 4 == 0;
    kernels[version != mc3_version_packed_b][aligned ? 0 : 1][overwrite ? 1 : 0](
        m, n, &whole, padded_depth, a, b, ldb, b_transposed, c, ldc, temporary);
  } else if (overwrite) {
    for (int64_t j = 0; j < *n; ++j)
      for (int64_t i = 0; i < *m; ++i) c[i + j * *ldc] = 0.0f;
  }
  if (whole < *depth)
    zeb_blas_mc3_sgemm_ker0_pst(version, m, n, &whole, depth, padded_depth, a, b, ldb,
                                b_transposed, c, ldc);
}

// ---- Block sizes, descriptor, buffers ---------------------------------------------

void zeb_blas_mc3_sgemm_get_blks_size(const int64_t* m, const int64_t* n, const int64_t* k,
                                      int64_t* sizes) noexcept {
  block_sizes(*m, *n, *k, sizes);
}

int zeb_blas_mc3_sgemm_get_kernel_version(const int64_t* k, const int64_t* n,
                                          const int64_t* sizes) noexcept {
  const int64_t panel = smaller(*k, sizes[2]) * smaller(*n, sizes[1]) * 4;
  return panel <= mc3_in_place_b_bytes ? mc3_version_in_place_b : mc3_version_packed_b;
}

int64_t zeb_blas_mc3_sgemm_get_bufs_size(const int64_t* sizes) noexcept {
  return buffer_bytes(sizes);
}

void* zeb_blas_mc3_sgemm_get_bufs(const int64_t* sizes) noexcept {
  return zeb_serv_allocate(static_cast<size_t>(buffer_bytes(sizes)), mc3_buffer_alignment);
}

const mc3_gemm_descriptor zeb_mc3_s_all_gemm_ker[1] = {
    {mc3_m_r, mc3_n_r, mc3_unroll, zeb_blas_mc3_sgemm_get_blks_size,
     zeb_blas_mc3_sgemm_get_bufs_size, zeb_blas_mc3_sgemm_get_bufs, zeb_blas_mc3_sgemm_copyan,
     zeb_blas_mc3_sgemm_copyat, zeb_blas_mc3_sgemm_copybn, zeb_blas_mc3_sgemm_copybt,
     zeb_blas_mc3_sgemm_ker0, zeb_blas_mc3_sgemm_copya_ext, zeb_blas_mc3_sgemm_copyb_ext}};

void zeb_blas_mc3_sgemm_zero_desc(mc3_gemm_descriptor* descriptor) noexcept {
  *descriptor = mc3_gemm_descriptor{};
}

void zeb_blas_mc3_sgemm_mscale(const int64_t* m, const int64_t* n, const float* beta, float* c,
                               const int64_t* ldc) noexcept {
  const float factor = *beta;
  if (*m <= 0 || *n <= 0 || factor == 1.0f) return;
  for (int64_t j = 0; j < *n; ++j) {
    float* column = c + j * *ldc;
    if (factor == 0.0f)
      for (int64_t i = 0; i < *m; ++i) column[i] = 0.0f;
    else
      for (int64_t i = 0; i < *m; ++i) column[i] = factor * column[i];
  }
}

// ---- The blocked product and the entry ----------------------------------------------

void zeb_blas_mc3_xsgemm_par(ZEB_GEMM_ARGUMENTS) noexcept {
  const mc3_gemm_descriptor& descriptor = zeb_mc3_s_all_gemm_ker[zeb_mc3_s_opt_gemm_ker];
  int64_t sizes[3];
  descriptor.block_sizes(m, n, k, sizes);
  const int version = zeb_blas_mc3_sgemm_get_kernel_version(k, n, sizes);
  const int64_t mc_block = sizes[0], nc_block = sizes[1], kc_block = sizes[2];
  void* raw = descriptor.get_buffers(sizes);
  if (zeb_serv_check_ptr_and_warn(raw, "SGEMM") == 1) {
    zeb_blas_mc3_sgemm_pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  const mc3_buffers places = place_buffers(raw, sizes);
  const bool a_transposed = !is_notrans(transa), b_transposed = !is_notrans(transb);
  const float one = 1.0f;
  for (int64_t jj = 0; jj < *n; jj += nc_block) {
    const int64_t nc = smaller(*n - jj, nc_block);
    for (int64_t kk = 0; kk < *k; kk += kc_block) {
      const int64_t kc = smaller(*k - kk, kc_block), padded = round_up(kc, mc3_unroll);
      const float* b_start = op_address(b, *ldb, b_transposed, kk, jj);
      if (version == mc3_version_packed_b)
        (b_transposed ? descriptor.copybt : descriptor.copybn)(&kc, &nc, b_start, ldb, &one,
                                                               places.b, &padded);
      for (int64_t ii = 0; ii < *m; ii += mc_block) {
        const int64_t mc = smaller(*m - ii, mc_block);
        (a_transposed ? descriptor.copyat : descriptor.copyan)(
            &kc, &mc, op_address(a, *lda, a_transposed, ii, kk), lda, alpha, places.a, &padded);
        float* c_block = c + ii + jj * *ldc;
        if (version == mc3_version_packed_b)
          descriptor.ker0(version, &mc, &nc, &kc, &padded, places.a, places.b, &padded, 0, &one,
                          c_block, ldc, places.temporary);
        else
          descriptor.ker0(version, &mc, &nc, &kc, &padded, places.a, b_start, ldb,
                          b_transposed ? 1 : 0, &one, c_block, ldc, places.temporary);
      }
    }
  }
  zeb_serv_deallocate(raw);
}

void zeb_blas_mc3_xsgemm(ZEB_GEMM_ARGUMENTS) noexcept {
  if (*m <= 0 || *n <= 0) return;
  if (*m <= mc3_tiny && *n <= mc3_tiny && *k >= 1 && *k <= mc3_tiny && *beta == 1.0f) {
    zeb_blas_mc3_sgemm_sm_01_10(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  mc3_gemm_descriptor descriptor;
  zeb_blas_mc3_sgemm_zero_desc(&descriptor);
  descriptor = zeb_mc3_s_all_gemm_ker[zeb_mc3_s_opt_gemm_ker];
  // Beta is applied once, here; every block then adds into C.
  const float one = 1.0f;
  if (*beta != 1.0f) zeb_blas_mc3_sgemm_mscale(m, n, beta, c, ldc);
  if (*alpha == 0.0f) return;
  if (*m < descriptor.m_r || *n < descriptor.n_r || *k < descriptor.depth_unroll) {
    zeb_blas_mc3_sgemm_pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, &one, c, ldc);
    return;
  }
  zeb_blas_mc3_xsgemm_par(transa, transb, m, n, k, alpha, a, lda, b, ldb, &one, c, ldc);
}

}  // extern "C"
