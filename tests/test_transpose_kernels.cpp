// The copy and transposition routines of every family, called directly
// through their exported names: the transposition drivers over the shapes
// that change their path (one line or element, the simple path below five
// lines, odd sizes, tile and block sizes, the column chunks, the page and
// cache-set geometry with its staged mode), the scaled copy, the tile
// kernel in both modes and every store path, the in-place block kernels, the
// square core, the bounded copy, and the in-place family entry. Every result
// is compared bit for bit with the element mapping, over guarded buffers
// whose untouched elements must come back unchanged; the source must come
// back unchanged too. Families the processor lacks are skipped with a
// message, and the process says which families it covered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/family_support.h"
#include "tests/transpose_test_support.h"
#include "trans/transpose.h"

namespace {

using zeb::test::bits_of;
using zeb::test::canonical_shape;
using zeb::test::describe;
using zeb::test::expected_image;
using zeb::test::guarded_buffer;

// ---------------------------------------------------------------------------
// The families
// ---------------------------------------------------------------------------

using tile_kernel = void (*)(size_t rows, size_t cols, const float* src, size_t lda, float* dst,
                             size_t ldb, int mode, int hint);

// The mc3 tile kernel has no store hint; this gives it the common shape.
void mc3_tile(size_t rows, size_t cols, const float* src, size_t lda, float* dst, size_t ldb,
              int mode, int) {
  zeb_trans_mc3_xomatcopy_blk_t_one_transpose_kernel_by_src_rows(rows, cols, src, lda, dst, ldb,
                                                                 mode);
}

// A family of the list in tests/family_support.h and its routines.
struct trans_family {
  const char* name;
  decltype(&zeb_trans_def_zeb_somatcopy2_n) copy;
  decltype(&zeb_trans_def_zeb_somatcopy2_t) transpose;
  decltype(&zeb_trans_def_zeb_somatcopy2_seq) sequential;
  decltype(&zeb_trans_def_zeb_unrollcopy) unrollcopy;
  decltype(&zeb_trans_def_ssqtrans_fit_64) square_core;
  decltype(&zeb_trans_def_ssqtrans) square_unscaled;
  decltype(&zeb_trans_def_zeb_simatcopy) in_place;
  tile_kernel tile;
  // The in-place block kernels and the order of their blocks.
  decltype(&zeb_trans_def_def_strans_block_8x8) block_transpose;
  decltype(&zeb_trans_def_def_sswap_blocks_8x8) block_swap;
  size_t block_order;
};

void PrintTo(const trans_family& family, std::ostream* out) { *out << family.name; }

#define ZEB_TRANS_ROUTINES(f)                                             \
  zeb_trans_##f##_zeb_somatcopy2_n, zeb_trans_##f##_zeb_somatcopy2_t,     \
      zeb_trans_##f##_zeb_somatcopy2_seq, zeb_trans_##f##_zeb_unrollcopy, \
      zeb_trans_##f##_ssqtrans_fit_64, zeb_trans_##f##_ssqtrans, zeb_trans_##f##_zeb_simatcopy

const trans_family all_families[] = {
    {"def", ZEB_TRANS_ROUTINES(def),
     zeb_trans_def_xomatcopy_blk_t_one_transpose_kernel_by_src_rows,
     zeb_trans_def_def_strans_block_8x8, zeb_trans_def_def_sswap_blocks_8x8, 8},
    {"mc3", ZEB_TRANS_ROUTINES(mc3), mc3_tile,
     zeb_trans_mc3_def_strans_block_8x8, zeb_trans_mc3_def_sswap_blocks_8x8, 8},
    {"avx2", ZEB_TRANS_ROUTINES(avx2),
     zeb_trans_avx2_xomatcopy_blk_t_one_transpose_kernel_by_src_rows,
     zeb_trans_avx2_avx_strans_block_16x16, zeb_trans_avx2_avx_sswap_blocks_16x16, 16},
    {"avx512", ZEB_TRANS_ROUTINES(avx512),
     zeb_trans_avx512_xomatcopy_blk_t_one_transpose_kernel_by_src_rows,
     zeb_trans_avx512_avx_strans_block_16x16, zeb_trans_avx512_avx_sswap_blocks_16x16, 16},
};

#undef ZEB_TRANS_ROUTINES

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("transposition kernels");

class TransposeKernels : public ::testing::TestWithParam<trans_family> {
 protected:
  void SetUp() override {
    const trans_family& family = GetParam();
#ifdef ZEB_EMULATED
    // The emulated processor is there for the avx512 family; the native
    // run covers the others.
    if (std::strcmp(family.name, "avx512") != 0)
      GTEST_SKIP() << "family " << family.name << " runs in the native test program";
#endif
    ZEB_REQUIRE_LISTED_FAMILY(family.name, coverage);
  }
};

INSTANTIATE_TEST_SUITE_P(Families, TransposeKernels, ::testing::ValuesIn(all_families),
                         [](const auto& info) { return std::string(info.param.name); });

const float alphas[] = {1.0f, -1.0f, 0.0f, 0.5f, NAN};

// Destination offsets from a 64-byte boundary, in elements: aligned for
// every family, aligned to 32 bytes only, and unaligned.
const size_t destination_offsets[] = {0, 8, 1};

// ---------------------------------------------------------------------------
// Transposition drivers
// ---------------------------------------------------------------------------

// Shapes that select the driver's paths: one line or one element; fewer than
// five lines (simple path); odd and tile-sized sizes; chunks of 1024 and
// 4096 columns; short and tall blocks; the products of leading dimensions
// below, at and above 16 MiB; the cache-set conflicts of leading dimensions
// 8192 (and 16384) elements, 8200 and 8312 (staged mode, with whole staged
// tiles from 128 lines and elements on); destinations beyond 8 MiB (stores
// that bypass the cache).
const canonical_shape driver_shapes[] = {
    {1, 7, 7, 1},         {9, 1, 3, 9},           {2, 9, 9, 2},           {3, 9, 11, 4},
    {4, 9, 9, 6},         {5, 5, 5, 5},           {7, 13, 13, 7},         {8, 8, 8, 8},
    {16, 16, 16, 16},     {16, 32, 32, 16},       {17, 15, 17, 19},       {9, 17, 20, 9},
    {33, 31, 40, 33},     {100, 37, 37, 100},     {300, 50, 50, 300},     {50, 60, 300, 2000},
    {1000, 17, 17, 1000}, {20, 1023, 1023, 20},   {20, 1025, 1025, 21},   {40, 4096, 4096, 40},
    {6, 4097, 4097, 6},   {50, 70, 4096, 4096},   {20, 30, 2048, 2048},   {50, 100, 8192, 8192},
    {30, 40, 8200, 8200}, {130, 260, 8192, 8192},
#ifndef ZEB_EMULATED
    {30, 40, 8312, 8312}, {20, 40, 16384, 16384}, {257, 129, 1100, 1200}, {600, 4000, 4000, 600},
#endif
};

// Runs one transposition or copy of a canonical shape and compares B and A.
void check_canonical(const trans_family& family, const canonical_shape& s, float alpha,
                     bool transposes, size_t offset) {
  guarded_buffer a(zeb::test::source_extent(s), 3);
  a.fill_samples();
  guarded_buffer b(zeb::test::destination_extent(s, transposes), offset);
  const std::vector<float> a_before = a.storage();
  const bool contiguous = s.stridea == 1 && s.strideb == 1 && s.n == s.lda && s.lda == s.ldb;
  const bool copies = alpha == 1.0f && (transposes || contiguous);
  const expected_image expected = zeb::test::expected_result(a, b, s, alpha, transposes, copies);
  auto routine = transposes ? family.transpose : family.copy;
  routine(s.m, s.n, alpha, a.data(), s.lda, s.stridea, b.data(), s.ldb, s.strideb);
  EXPECT_EQ(expected.compare(b), "") << (transposes ? "transposition " : "copy ") << describe(s)
                                     << " alpha=" << alpha << " B offset " << offset;
  EXPECT_TRUE(std::memcmp(a_before.data(), a.storage().data(), a_before.size() * sizeof(float)) ==
              0)
      << "A was written: " << describe(s);
}

TEST_P(TransposeKernels, TranspositionMovesEveryElementToItsPlace) {
  for (const canonical_shape& s : driver_shapes)
    for (size_t offset : destination_offsets) check_canonical(GetParam(), s, 1.0f, true, offset);
}

TEST_P(TransposeKernels, ScaledTranspositionMultipliesEveryElementOnce) {
  for (const canonical_shape& s : driver_shapes) {
    if (s.lda * s.m > 100000) continue;  // the recursive path has no size-dependent branch
    for (float alpha : alphas) check_canonical(GetParam(), s, alpha, true, 0);
  }
}

TEST_P(TransposeKernels, StridedElementsTakeTheRecursivePath) {
  const canonical_shape shapes[] = {
      {5, 7, 20, 30, 2, 3}, {1, 9, 9, 4, 1, 2}, {17, 3, 10, 60, 3, 1}, {12, 12, 40, 40, 3, 3}};
  for (const canonical_shape& s : shapes)
    for (float alpha : alphas) {
      check_canonical(GetParam(), s, alpha, true, 1);
      check_canonical(GetParam(), s, alpha, false, 1);
    }
}

TEST_P(TransposeKernels, CopyIsContiguousOnlyForOneBlockAndAlphaOne) {
  const canonical_shape shapes[] = {{3, 5, 5, 5},    {3, 5, 5, 7},        {3, 5, 8, 5},
                                    {1, 1, 1, 1},    {7, 33, 33, 33},     {7, 33, 40, 35},
                                    {2, 17, 17, 17}, {64, 100, 100, 100}, {5, 1000, 1000, 1000}};
  for (const canonical_shape& s : shapes)
    for (float alpha : alphas)
      for (size_t offset : destination_offsets)
        check_canonical(GetParam(), s, alpha, false, offset);
}

TEST_P(TransposeKernels, SequentialRoutineMapsBothOrderings) {
  // rows x cols = 6 x 9: row-major lines are rows, column-major lines columns.
  struct mapping {
    char ordering, trans;
    size_t lda, ldb;
    canonical_shape shape;
    bool transposes;
  } mappings[] = {
      {'R', 'T', 11, 7, {6, 9, 11, 7}, true},  {'r', 'C', 9, 6, {6, 9, 9, 6}, true},
      {'C', 't', 7, 10, {9, 6, 7, 10}, true},  {'c', 'c', 6, 9, {9, 6, 6, 9}, true},
      {'R', 'N', 9, 12, {6, 9, 9, 12}, false}, {'R', 'r', 9, 9, {6, 9, 9, 9}, false},
      {'C', 'n', 8, 6, {9, 6, 8, 6}, false},   {'C', 'R', 6, 6, {9, 6, 6, 6}, false},
  };
  for (const mapping& c : mappings)
    for (float alpha : {1.0f, 0.5f}) {
      const canonical_shape& s = c.shape;
      guarded_buffer a(zeb::test::source_extent(s), 0);
      a.fill_samples();
      guarded_buffer b(zeb::test::destination_extent(s, c.transposes), 0);
      const bool contiguous = s.n == s.lda && s.lda == s.ldb;
      const bool copies = alpha == 1.0f && (c.transposes || contiguous);
      const expected_image expected =
          zeb::test::expected_result(a, b, s, alpha, c.transposes, copies);
      GetParam().sequential(c.ordering, c.trans, 6, 9, alpha, a.data(), c.lda, 1, b.data(), c.ldb,
                            1);
      EXPECT_EQ(expected.compare(b), "") << c.ordering << c.trans << " alpha=" << alpha;
    }
  // Letters outside both sets do nothing.
  guarded_buffer a(100, 0), b(100, 0);
  a.fill_samples();
  const std::vector<float> untouched = b.storage();
  GetParam().sequential('X', 'T', 5, 5, 1.0f, a.data(), 5, 1, b.data(), 5, 1);
  GetParam().sequential('R', 'Q', 5, 5, 1.0f, a.data(), 5, 1, b.data(), 5, 1);
  EXPECT_TRUE(std::memcmp(untouched.data(), b.storage().data(), untouched.size() * 4) == 0);
}

// ---------------------------------------------------------------------------
// Tile kernel
// ---------------------------------------------------------------------------

// The last two shapes, with ldb = rows an odd multiple of 8, have
// destination lines alternating with half a line off: one and several bands
// of the prefetched mode with leftover lines and elements.
TEST_P(TransposeKernels, TileKernelGivesTheSameResultOnEveryPath) {
  struct tile_shape {
    size_t rows, cols;
  } shapes[] = {{1, 1},     {7, 9},     {8, 8},     {9, 7},   {16, 16}, {16, 32},
                {16, 24},   {17, 33},   {40, 100},  {64, 64}, {65, 17}, {130, 20},
                {128, 128}, {130, 260}, {256, 129}, {72, 40}, {200, 37}};
  const int modes[] = {zeb_trans_mode_direct, zeb_trans_mode_staged, zeb_trans_mode_prefetched};
  const int hints[] = {zeb_trans_hint_narrow, zeb_trans_hint_aligned, zeb_trans_hint_streaming};
  for (const tile_shape& t : shapes)
    for (size_t ldb : {t.rows, (t.rows + 15) / 16 * 16 + 16})
      for (int mode : modes)
        for (int hint : hints)
          for (size_t offset : destination_offsets) {
            const canonical_shape s{t.rows, t.cols, t.cols + 5, ldb};
            guarded_buffer a(zeb::test::source_extent(s), 1);
            a.fill_samples();
            guarded_buffer b(zeb::test::destination_extent(s, true), offset);
            const expected_image expected = zeb::test::expected_result(a, b, s, 1.0f, true, true);
            GetParam().tile(s.m, s.n, a.data(), s.lda, b.data(), s.ldb, mode, hint);
            EXPECT_EQ(expected.compare(b), "")
                << describe(s) << " mode " << mode << " hint " << hint << " offset " << offset;
          }
}

// ---------------------------------------------------------------------------
// In-place blocks and the square core
// ---------------------------------------------------------------------------

TEST_P(TransposeKernels, BlockKernelsTransposeAndExchangeTheirBlocks) {
  const trans_family& family = GetParam();
  const size_t order = family.block_order;
  for (size_t ld : {order, order + 3, size_t{64}}) {
    // One block transposed in place.
    guarded_buffer m(order * ld, 0);
    m.fill_samples();
    expected_image transposed(m);
    for (size_t i = 0; i < order; ++i)
      for (size_t j = 0; j < order; ++j) transposed.set_bits(j * ld + i, m.data()[i * ld + j]);
    family.block_transpose(m.data(), ld);
    EXPECT_EQ(transposed.compare(m), "") << "transpose, ld " << ld;

    // Two blocks side by side, exchanged: X := Y^T, Y := X^T.
    guarded_buffer pair(2 * order * ld, 0);
    pair.fill_samples();
    float* x = pair.data();
    float* y = pair.data() + (ld >= 2 * order ? order : order * ld);
    expected_image exchanged(pair);
    for (size_t i = 0; i < order; ++i)
      for (size_t j = 0; j < order; ++j) {
        exchanged.set_bits(static_cast<size_t>(x - pair.data()) + i * ld + j, y[j * ld + i]);
        exchanged.set_bits(static_cast<size_t>(y - pair.data()) + i * ld + j, x[j * ld + i]);
      }
    family.block_swap(x, y, ld);
    EXPECT_EQ(exchanged.compare(pair), "") << "exchange, ld " << ld;
  }
}

// n = 16b exactly, 16b + 1, below 16 (only the remainder runs), and
// n*n*4 = 262144 exactly (n = 256: the row-by-row order) and above it.
const size_t square_orders[] = {1,   2,   5,  15, 16, 17, 31, 32, 48, 64, 255, 256, 257,
#ifndef ZEB_EMULATED
                                300, 529, 640
#endif
};

void check_square(const trans_family& family, size_t n, size_t lda, bool core) {
  guarded_buffer m(n * lda, 0);
  m.fill_samples();
  expected_image expected(m);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) expected.set_bits(j * lda + i, m.data()[i * lda + j]);
  if (core)
    family.square_core(m.data(), n, lda);
  else
    EXPECT_EQ(family.square_unscaled(m.data(), n, lda), 0);
  EXPECT_EQ(expected.compare(m), "")
      << (core ? "core" : "ssqtrans") << " n=" << n << " lda=" << lda;
}

TEST_P(TransposeKernels, SquareCoreTransposesInPlace) {
  for (size_t n : square_orders)
    for (size_t lda : {n, n + 3, (n + 15) / 16 * 16 + 16}) {
      check_square(GetParam(), n, lda, true);
      check_square(GetParam(), n, lda, false);
    }
}

// Leading dimensions whose block lines share cache sets (multiples of 512
// elements: whole-line pair exchanges), with partial block groups, and
// matrices spanning more than 32 MiB, whose group pairs request their
// successors where the last cache level is smaller.
TEST_P(TransposeKernels, SquareCoreTransposesWithCollidingAndVeryLongLines) {
  struct square_case {
    size_t n, lda;
  } cases[] = {
      {300, 1024},  {529, 2048},  {600, 1536},
#ifndef ZEB_EMULATED
      {300, 32768}, {300, 32776},
#endif
  };
  for (const square_case& c : cases) {
    check_square(GetParam(), c.n, c.lda, true);
    check_square(GetParam(), c.n, c.lda, false);
  }
}

// ---------------------------------------------------------------------------
// Bounded contiguous copy
// ---------------------------------------------------------------------------

TEST_P(TransposeKernels, BoundedCopyCopiesExactlyTheCountOrNothing) {
  auto unrollcopy = GetParam().unrollcopy;
  constexpr size_t capacity = 300000;
  std::vector<unsigned char> source(capacity + 128), target(capacity + 256);
  for (size_t k = 0; k < source.size(); ++k) source[k] = static_cast<unsigned char>(k * 37 + 11);
  // Counts around every chunk and piece size, and beyond the 100 KiB above
  // which the avx512 member streams to an aligned destination.
  const size_t counts[] = {1,    2,    3,    7,    8,      9,      15,     16,     17,
                           31,   33,   63,   64,   65,     255,    257,    511,    513,
                           2047, 2049, 4100, 9999, 102400, 102401, 200000, 204801, capacity};
  for (size_t count : counts)
    for (size_t offset : {size_t{0}, size_t{1}, size_t{32}}) {
      unsigned char* base = target.data();
      while (reinterpret_cast<uintptr_t>(base) % 64 != 0) ++base;
      unsigned char* to = base + offset;
      std::memset(target.data(), 0xa5, target.size());
      unrollcopy(to, count, source.data() + 3, count);
      bool copied = std::memcmp(to, source.data() + 3, count) == 0;
      bool before_intact = true, after_intact = true;
      for (unsigned char* p = target.data(); p < to; ++p)
        before_intact = before_intact && *p == 0xa5;
      for (unsigned char* p = to + count; p < target.data() + target.size(); ++p)
        after_intact = after_intact && *p == 0xa5;
      EXPECT_TRUE(copied && before_intact && after_intact)
          << "count " << count << " offset " << offset;
    }
  // Nothing happens for a zero count, a count above the destination's size
  // or a null pointer.
  std::memset(target.data(), 0xa5, target.size());
  unrollcopy(target.data(), 100, source.data(), 0);
  unrollcopy(target.data(), 100, source.data(), 101);
  unrollcopy(nullptr, 100, source.data(), 10);
  unrollcopy(target.data(), 100, nullptr, 10);
  bool untouched = true;
  for (unsigned char value : target) untouched = untouched && value == 0xa5;
  EXPECT_TRUE(untouched);
}

// ---------------------------------------------------------------------------
// In-place family entry
// ---------------------------------------------------------------------------

struct in_place_case {
  char ordering, trans;
  size_t rows, cols, lda, ldb;
};

// The expected image of an in-place call: result elements set, everything
// else as it was (padding keeps its stale values, nothing outside is
// written).
void check_in_place(const trans_family& family, const in_place_case& c, float alpha) {
  const bool row_major = c.ordering == 'R' || c.ordering == 'r';
  const bool transposes = c.trans == 'T' || c.trans == 't' || c.trans == 'C' || c.trans == 'c';
  const size_t m = row_major ? c.rows : c.cols, n = row_major ? c.cols : c.rows;
  const size_t result_lines = transposes ? n : m;
  const size_t extent = std::max(m * c.lda, result_lines * c.ldb);
  guarded_buffer ab(extent, 0);
  ab.fill_samples();
  const std::vector<float> before(ab.data(), ab.data() + extent);
  const bool square = c.rows == c.cols && c.lda == c.ldb;
  const bool copies = transposes && square && alpha == 1.0f;
  expected_image expected(ab);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j)
      expected.set(transposes ? j * c.ldb + i : i * c.ldb + j, before[i * c.lda + j], alpha,
                   copies);
  family.in_place(c.ordering, c.trans, c.rows, c.cols, alpha, ab.data(), c.lda, c.ldb);
  EXPECT_EQ(expected.compare(ab), "") << c.ordering << c.trans << " " << c.rows << "x" << c.cols
                                      << " lda=" << c.lda << " ldb=" << c.ldb << " alpha=" << alpha;
}

TEST_P(TransposeKernels, InPlaceEntryTransposesAndMovesLinesWithoutWorkspace) {
  const in_place_case cases[] = {
      {'R', 'T', 2, 3, 3, 2},     {'R', 'T', 2, 3, 4, 5},         {'C', 'T', 3, 2, 3, 2},
      {'R', 'T', 17, 17, 17, 17}, {'R', 't', 32, 32, 32, 32},     {'C', 'C', 33, 33, 40, 40},
      {'R', 'T', 7, 13, 13, 7},   {'C', 'T', 13, 7, 20, 9},       {'R', 'T', 31, 64, 70, 40},
      {'R', 'T', 40, 40, 40, 45}, {'c', 'c', 40, 40, 48, 40},     {'R', 'T', 1, 9, 9, 1},
      {'R', 'N', 9, 9, 9, 9},     {'R', 'N', 7, 13, 13, 20},      {'R', 'N', 7, 13, 20, 13},
      {'C', 'n', 13, 7, 13, 13},  {'C', 'R', 13, 7, 30, 14},      {'R', 'N', 40, 40, 40, 41},
      {'R', 'N', 40, 40, 45, 40}, {'R', 'T', 300, 300, 300, 300}, {'R', 'T', 100, 37, 37, 100},
  };
  for (const in_place_case& c : cases)
    for (float alpha : alphas) check_in_place(GetParam(), c, alpha);
}

}  // namespace
