// The blocked matrix multiply of the 128-bit families: every driver called
// directly (the def and cnr_def entries with the generic kernels, their
// Bulldozer/Zen and Barcelona variants, the mc3 entry) against a double
// reference over shapes around every strip, block and threshold, every
// transposition pair and the special scalars; the packed layouts bit for
// bit; each kernel against the sequential formula of its order of
// operations; and which variant the def entry takes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zeb.h>

#include "blas/gemm_sse.h"
#include "service/memory.h"
#include "service/topology.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/emulated_fma4_kernel.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"

namespace {

using namespace zeb::gemm_test;

using gemm_routine = decltype(&zeb_blas_def_xsgemm);

zeb::family_test::coverage_report* mc3_coverage() {
  static zeb::family_test::coverage_report* report =
      zeb::family_test::add_coverage_report("blocked matrix multiply, mc3 kernels");
  return report;
}

bool has_fma3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}
bool has_fma4() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma4");
}

struct blocked_driver {
  const char* name;
  gemm_routine routine;
  bool (*supported)();
  const char* needs;
};

void PrintTo(const blocked_driver& driver, std::ostream* out) { *out << driver.name; }

// The Bulldozer/Zen driver called directly on this processor runs its FMA3
// kernel (the Zen test answers yes on Zen; elsewhere the driver picks the
// fused kernel the processor has).
const blocked_driver drivers[] = {
    {"def", zeb_blas_def_xsgemm, zeb::family_test::any_processor, ""},
    {"cnr_def", zeb_blas_cnr_def_xsgemm, zeb::family_test::any_processor, ""},
    {"mc3", zeb_blas_mc3_xsgemm, zeb::family_test::has_sse42, "SSE4.2"},
    {"def_bdz", zeb_blas_def_xsgemm_bdz, has_fma3, "FMA3"},
    {"cnr_def_bdz", zeb_blas_cnr_def_xsgemm_bdz, has_fma3, "FMA3"},
    {"def_brc", zeb_blas_def_xsgemm1_brc, zeb::family_test::any_processor, ""},
    {"cnr_def_brc", zeb_blas_cnr_def_xsgemm1_brc, zeb::family_test::any_processor, ""},
};

class BlockedDriver : public ::testing::TestWithParam<blocked_driver> {
 protected:
  void SetUp() override {
    if (!GetParam().supported())
      GTEST_SKIP() << GetParam().name << " needs " << GetParam().needs
                   << ", which this processor lacks";
  }
};

struct shape {
  int64_t m, n, k;
};

struct product_case {
  char transa, transb;
  shape size;
  float alpha, beta;
  int64_t padding;
  bool nan_in_c;
};

void run_case(gemm_routine routine, const product_case& test, uint64_t seed) {
  gemm_operands data(test.transa, test.transb, test.size.m, test.size.n, test.size.k,
                     test.padding, test.nan_in_c, seed);
  const reference_product expected =
      reference_gemm(test.transa, test.transb, test.size.m, test.size.n, test.size.k,
                     test.alpha, data.a.data(), data.lda, data.b.data(), data.ldb, test.beta,
                     data.c);
  const char transa[] = {test.transa, 0}, transb[] = {test.transb, 0};
  routine(transa, transb, &test.size.m, &test.size.n, &test.size.k, &test.alpha, data.a.data(),
          &data.lda, data.b.data(), &data.ldb, &test.beta, data.c.data(), &data.ldc);
  EXPECT_TRUE(matches_reference(data.c, expected))
      << test.transa << test.transb << " " << test.size.m << "x" << test.size.n << "x"
      << test.size.k << " alpha " << test.alpha << " beta " << test.beta;
  EXPECT_TRUE(data.inputs_unchanged());
}

// Shapes around the thresholds, strips and blocks of every driver: the
// direct-path limits (def 8, mc3 4 x 8 x 4 and the tiny products up to 10,
// Bulldozer/Zen 12 x 4 x 2, Barcelona 5 x 3 x 3), the strips (def 8 x 4,
// mc3 4 x 8, Bulldozer/Zen 16 x 4 with its edges, Barcelona 8 x 4), the
// depth blocks (112; 128, 192, 256 and their halving ranges; the k mod 4
// tails), the mc3 packed-B version (a B panel over 512 KiB), and blocks of
// rows or columns beyond each limit (def 640 rows and 2000 columns, mc3 5000 columns, Bulldozer/Zen 384 columns and 6400
// rows, Barcelona 256 rows and 512 columns).
const shape shapes[] = {
    {1, 1, 1},     {3, 7, 3},     {4, 8, 4},     {5, 9, 5},     {7, 8, 8},     {8, 7, 8},
    {8, 8, 7},     {8, 8, 8},     {10, 10, 10},  {11, 10, 10},  {9, 9, 9},     {12, 4, 2},
    {12, 5, 3},    {13, 6, 6},    {17, 11, 13},  {31, 9, 30},   {33, 17, 111}, {41, 13, 112},
    {19, 23, 113}, {24, 12, 127}, {16, 8, 191},  {23, 21, 192}, {9, 9, 193},   {17, 7, 255},
    {9, 13, 256},  {13, 9, 257},  {8, 8, 383},   {21, 5, 384},  {11, 19, 511}, {12, 10, 512},
    {9, 8, 600},   {1297, 9, 9},  {257, 12, 20}, {6401, 5, 3},  {12, 385, 9},  {9, 513, 10},
    {9, 2006, 9},  {4, 5001, 4},  {5, 700, 256}, {90, 100, 130}};

TEST_P(BlockedDriver, EveryShapeAndTranspositionMatchesTheReference) {
  uint64_t seed = 100;
  const char pairs[][2] = {{'N', 'N'}, {'N', 'T'}, {'T', 'N'}, {'T', 'T'}, {'C', 'n'}, {'t', 'C'}};
  for (const shape& size : shapes)
    for (const auto& pair : pairs)
      run_case(GetParam().routine, {pair[0], pair[1], size, 1.5f, 0.5f, size.m % 3, false},
               ++seed);
}

TEST_P(BlockedDriver, ScalarsActAsTheyShould) {
  // alpha 0 leaves beta*C (zeros for beta 0 even over NaNs), beta 0 never
  // reads C, beta 1 only adds, NaN scalars reach every element they act on;
  // on a shape each driver packs and on one it leaves to the direct path,
  // and on a tiny one (the mc3 tiny products take beta 1 only).
  uint64_t seed = 7000;
  const float alphas[] = {0.0f, 1.0f, -1.0f, 2.5f, quiet_nan};
  const float betas[] = {0.0f, 1.0f, -1.0f, 0.5f, quiet_nan};
  for (const shape& size : {shape{37, 21, 130}, shape{6, 9, 2}, shape{7, 9, 5}})
    for (char transa : {'N', 'T'})
      for (float alpha : alphas)
        for (float beta : betas)
          for (bool nan_in_c : {false, true}) {
            if (nan_in_c && beta != 0.0f) continue;
            run_case(GetParam().routine, {transa, 'N', size, alpha, beta, 1, nan_in_c}, ++seed);
          }
}

TEST_P(BlockedDriver, NoElementOrGuardBeyondTheShapeIsTouched) {
  // alpha = 0, beta = 1 leaves C's exact bits; an empty shape returns at
  // once. Null operands would fault if they were read.
  const int64_t m = 20, n = 9, k = 12, zero = 0, lda = 20, ldb = 12, ldc = 23;
  const float alpha = 0.0f, beta = 1.0f, two = 2.0f;
  guarded_matrix c(m, n, ldc);
  value_source values{3};
  c.fill(values);
  c.at(0, 0) = -0.0f;
  const std::vector<float> before = c.storage;
  GetParam().routine("N", "N", &m, &n, &k, &alpha, nullptr, &lda, nullptr, &ldb, &beta, c.data(),
                     &ldc);
  GetParam().routine("N", "N", &zero, &n, &k, &two, nullptr, &lda, nullptr, &ldb, &two, c.data(),
                     &ldc);
  GetParam().routine("T", "N", &m, &zero, &k, &two, nullptr, &lda, nullptr, &ldb, &two, c.data(),
                     &ldc);
  EXPECT_TRUE(same_storage(c.storage, before));
}

TEST_P(BlockedDriver, ResultsDoNotDependOnTheAlignmentOfC) {
  // The aligned and unaligned kernel variants perform the same operations.
  const int64_t m = 36, n = 16, k = 50;
  std::vector<float> results[2];
  for (int64_t offset : {0, 1}) {
    gemm_operands data('N', 'N', m, n, k, 0, false, 99);
    guarded_matrix c(m, n, m, offset);
    value_source values{5};
    c.fill(values);
    const float alpha = 1.25f, beta = 1.0f;
    GetParam().routine("N", "N", &m, &n, &k, &alpha, data.a.data(), &data.lda, data.b.data(),
                       &data.ldb, &beta, c.data(), &m);
    results[offset] = c.elements();
  }
  EXPECT_TRUE(same_storage(results[0], results[1]));
}

INSTANTIATE_TEST_SUITE_P(Drivers, BlockedDriver, ::testing::ValuesIn(drivers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Packed layouts
// ---------------------------------------------------------------------------

using packer = decltype(&zeb_blas_def_sgemm_copyan);

// The layout a packer must produce, built here from its description: strip
// widths in order, whether a short last strip is padded with zero items to
// the full width, the lane order, the doubling of B values.
struct layout {
  std::vector<int64_t> widths;  // full strips, then the edge strips
  int64_t stored_width_of_short;  // the stored width of a short strip (0: its own)
  bool swapped_pairs;  // lanes 0, 2, 1, 3 in every group of four
  bool doubled;  // every value of a full strip stored twice
};

struct packer_case {
  const char* name;
  packer routine;
  bool down;  // item t at depth p lies at source[t + p*ld]
  bool is_a;  // multiplies by alpha
  int64_t full;  // full strip width
  bool full_strips_only;
  bool pad_short;  // a short strip padded with zero items
  bool powers;  // edge strips of the powers of two
  bool padded_depth;  // depth padded with zeros to a multiple of 4
  bool swapped;
  bool doubled;
};

const packer_case packers[] = {
    {"def_copyan", zeb_blas_def_sgemm_copyan, true, true, 8, true, false, false, true, false, false},
    {"def_copyat", zeb_blas_def_sgemm_copyat, false, true, 8, true, false, false, true, false, false},
    {"def_copybn", zeb_blas_def_sgemm_copybn, false, false, 4, true, false, false, true, false, false},
    {"def_copybt", zeb_blas_def_sgemm_copybt, true, false, 4, true, false, false, true, false, false},
    {"cnr_def_copyat", zeb_blas_cnr_def_sgemm_copyat, false, true, 8, true, false, false, true, false, false},
    {"bdz_copyan", zeb_blas_def_sgemm_copyan_bdz, true, true, 16, false, false, true, false, false, false},
    {"bdz_copyat", zeb_blas_def_sgemm_copyat_bdz, false, true, 16, false, false, true, false, false, false},
    {"bdz_copybn", zeb_blas_def_sgemm_copybn_bdz, false, false, 4, false, false, true, false, false, false},
    {"bdz_copybt", zeb_blas_def_sgemm_copybt_bdz, true, false, 4, false, false, true, false, false, false},
    {"brc_copyan", zeb_blas_def_sgemm_copyan_1_brc, true, true, 8, false, true, false, true, false, false},
    {"brc_copyat", zeb_blas_def_sgemm_copyat_1_brc, false, true, 8, false, true, false, true, false, false},
    {"brc_copybn", zeb_blas_def_sgemm_copybn_brc, false, false, 4, false, false, false, true, false, true},
    {"brc_copybt", zeb_blas_def_sgemm_copybt_brc, true, false, 4, false, false, false, true, false, true},
    {"mc3_copyan", zeb_blas_mc3_sgemm_copyan, true, true, 4, false, true, false, true, true, false},
    {"mc3_copyat", zeb_blas_mc3_sgemm_copyat, false, true, 4, false, true, false, true, true, false},
    {"mc3_copybn", zeb_blas_mc3_sgemm_copybn, false, false, 8, false, false, false, true, false, false},
    {"mc3_copybt", zeb_blas_mc3_sgemm_copybt, true, false, 8, false, false, false, true, false, false},
};

float rule_value(float value, float multiplier) {
  if (multiplier == 1.0f) return value;
  if (multiplier == -1.0f) {
    uint32_t bits = bits_of(value) ^ 0x80000000u;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
  }
  return multiplier * value;
}

std::vector<float> expected_layout(const packer_case& pc, int64_t depth, int64_t items,
                                   const std::vector<float>& source, int64_t ld, float multiplier,
                                   int64_t padded) {
  std::vector<float> out;
  auto value = [&](int64_t t, int64_t p) {
    const float v = pc.down ? source[static_cast<size_t>(t + p * ld)]
                            : source[static_cast<size_t>(p + t * ld)];
    return pc.is_a ? rule_value(v, multiplier) : v;
  };
  std::vector<int64_t> widths;
  int64_t rest = items;
  while (rest >= pc.full) {
    widths.push_back(pc.full);
    rest -= pc.full;
  }
  if (!pc.full_strips_only && rest > 0) {
    if (pc.powers) {
      for (int64_t w = pc.full / 2; w >= 1; w /= 2)
        if (rest & w) widths.push_back(w);
    } else {
      widths.push_back(rest);
    }
  }
  int64_t start = 0;
  for (int64_t w : widths) {
    const bool full = w == pc.full;
    const int64_t stored = full || !pc.pad_short ? w : pc.full;
    const int64_t copies = full && pc.doubled ? 2 : 1;
    for (int64_t p = 0; p < padded; ++p)
      for (int64_t lane = 0; lane < stored; ++lane) {
        int64_t t = lane;
        if (pc.swapped) t = (lane & ~3) | ((lane & 1) << 1) | ((lane & 2) >> 1);
        for (int64_t copy = 0; copy < copies; ++copy)
          out.push_back(p < depth && t < w ? value(start + t, p) : 0.0f);
      }
    start += w;
  }
  return out;
}

TEST(PackedLayout, EveryPackerWritesItsLayoutBitForBit) {
  const float multipliers[] = {1.0f, -1.0f, 0.75f, quiet_nan};
  for (const packer_case& pc : packers) {
    for (int64_t items : {1, 3, 4, 7, 8, 9, 16, 31, 37}) {
      for (int64_t depth : {1, 3, 4, 5, 9}) {
        for (float multiplier : multipliers) {
          if (!pc.is_a && multiplier != 1.0f) continue;
          if (pc.name[0] == 'm' && !zeb::family_test::has_sse42()) continue;
          const int64_t ld = (pc.down ? items : depth) + 2;
          std::vector<float> source(static_cast<size_t>(ld * (pc.down ? depth : items)));
          value_source values{static_cast<uint64_t>(items * 100 + depth)};
          values.fill(source);
          source[0] = 0.0f;  // a zero whose sign the rule -1 flips
          const int64_t padded = pc.padded_depth ? (depth + 3) / 4 * 4 : depth;
          const std::vector<float> expected =
              expected_layout(pc, depth, items, source, ld, multiplier, padded);
          std::vector<float> packed(expected.size() + 8, guard_value);
          pc.routine(&depth, &items, source.data(), &ld, &multiplier, packed.data(), &padded);
          std::vector<float> written(packed.begin(), packed.begin() + static_cast<long>(expected.size()));
          EXPECT_TRUE(same_storage(written, expected))
              << pc.name << " items " << items << " depth " << depth << " multiplier " << multiplier;
          for (size_t g = expected.size(); g < packed.size(); ++g)
            ASSERT_EQ(bits_of(packed[g]), bits_of(guard_value)) << pc.name << " wrote past its layout";
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Kernels against their sequential formulas
// ---------------------------------------------------------------------------

// s := +0; s := s + round(a*b) per step (or fused); then C + s, s, or
// s + beta*C.
enum class merge { add, overwrite, scaled };

float sequential(const std::vector<float>& a_row, const std::vector<float>& b_column, bool fused) {
  float sum = 0.0f;
  for (size_t p = 0; p < a_row.size(); ++p) {
    if (fused) {
      sum = std::fma(a_row[p], b_column[p], sum);
    } else {
      const float product = a_row[p] * b_column[p];
      sum = sum + product;
    }
  }
  return sum;
}

float merged(float c, float sum, merge how, float beta) {
  if (how == merge::overwrite) return sum;
  if (how == merge::add) return c + sum;
  const float scaled_c = beta * c;
  return sum + scaled_c;
}

// A packed A block (strips of `width` rows, `padded` steps each, short strip
// of `stored` lanes) and an element reader for it.
struct packed_a {
  int64_t width, padded;
  std::vector<float> data;
};

TEST(SseKernels, GenericDefKernelsFollowTheirSequentialFormula) {
  using inner = decltype(&zeb_blas_def_sgemm_inner);
  struct variant {
    inner routine;
    merge how;
    bool fixed_depth;
  };
  const variant variants[] = {{zeb_blas_def_sgemm_inner, merge::add, true},
                              {zeb_blas_def_sgemm_inner_roll, merge::add, false},
                              {zeb_blas_def_sgemm_inner_z_roll, merge::overwrite, false},
                              {zeb_blas_def_sgemm_inner_b_roll, merge::scaled, false},
                              {zeb_blas_cnr_def_sgemm_inner_b_roll, merge::scaled, false}};
  const int64_t m = 24, n = 12;
  for (const variant& v : variants) {
    for (int64_t depth : {4, 8, 112}) {
      if (v.fixed_depth && depth != 112) continue;
      value_source values{static_cast<uint64_t>(depth)};
      std::vector<float> a(static_cast<size_t>(m * depth)), b(static_cast<size_t>(n * depth));
      values.fill(a);
      values.fill(b);
      for (int64_t offset : {0, 1}) {
        guarded_matrix c(m, n, m + 3, offset);
        c.fill(values);
        if (v.how == merge::overwrite) c.fill(quiet_nan);
        const guarded_matrix before = c;
        std::vector<float> temporary(static_cast<size_t>(depth * 16));
        const float beta = -0.625f;
        v.routine(&m, &n, &depth, a.data(), b.data(), &beta, c.data(), &c.ld, temporary.data());
        for (int64_t j = 0; j < n; ++j)
          for (int64_t i = 0; i < m; ++i) {
            std::vector<float> row, column;
            for (int64_t p = 0; p < depth; ++p) {
              row.push_back(a[static_cast<size_t>((i / 8) * 8 * depth + p * 8 + i % 8)]);
              column.push_back(b[static_cast<size_t>((j / 4) * 4 * depth + p * 4 + j % 4)]);
            }
            const float want = merged(before.at(i, j), sequential(row, column, false), v.how, beta);
            ASSERT_TRUE(same_bits(c.at(i, j), want)) << i << "," << j << " depth " << depth;
          }
        EXPECT_TRUE(c.guards_intact());
      }
    }
  }
}

TEST(SseKernels, BarcelonaKernelFollowsItsSequentialFormula) {
  // Rows 8 per strip (a short last strip padded with zero rows), B doubled
  // in groups of four and undoubled in the last group; the padded depth
  // steps are zeros and take part in the sum.
  for (int64_t m : {8, 13, 16}) {
    for (int64_t n : {4, 5, 7, 8}) {
      const int64_t depth = 9, padded = 12;
      value_source values{static_cast<uint64_t>(m * 10 + n)};
      std::vector<float> a_source(static_cast<size_t>(m * depth)),
          b_source(static_cast<size_t>(depth * n));
      values.fill(a_source);
      values.fill(b_source);
      std::vector<float> a(static_cast<size_t>((m + 7) / 8 * 8 * padded)), b(static_cast<size_t>(2 * n * padded));
      const float one = 1.0f;
      zeb_blas_def_sgemm_copyan_1_brc(&depth, &m, a_source.data(), &m, &one, a.data(), &padded);
      zeb_blas_def_sgemm_copybn_brc(&depth, &n, b_source.data(), &depth, &one, b.data(), &padded);
      guarded_matrix c(m, n, m + 1);
      c.fill(values);
      const guarded_matrix before = c;
      zeb_blas_def_sgemm_kernel1_0_brc(&m, &n, &padded, a.data(), b.data(), c.data(), &c.ld);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) {
          std::vector<float> row, column;
          for (int64_t p = 0; p < padded; ++p) {
            row.push_back(p < depth ? a_source[static_cast<size_t>(i + p * m)] : 0.0f);
            column.push_back(p < depth ? b_source[static_cast<size_t>(p + j * depth)] : 0.0f);
          }
          ASSERT_TRUE(same_bits(c.at(i, j), before.at(i, j) + sequential(row, column, false)))
              << m << "x" << n << " at " << i << "," << j;
        }
      EXPECT_TRUE(c.guards_intact());
    }
  }
}

TEST(SseKernels, Mc3KernelsFollowTheirSequentialFormula) {
  ZEB_REQUIRE_LISTED_FAMILY("mc3", mc3_coverage());
  using kernel = decltype(&zeb_blas_mc3_sgemm_kernel_0_0);
  struct variant {
    kernel routine;
    bool in_place, overwrite;
    int64_t c_offset;  // puts C(0, 0) on 16 bytes (1, past the 19 guard floats) or not (0)
  };
  const variant variants[] = {
      {zeb_blas_mc3_sgemm_kernel_0_0, false, false, 1}, {zeb_blas_mc3_sgemm_kernel_0_1, false, false, 0},
      {zeb_blas_mc3_sgemm_kernel_1_0, true, false, 1},  {zeb_blas_mc3_sgemm_kernel_1_1, true, false, 0},
      {zeb_blas_mc3_sgemm_kernel_0_0_b0, false, true, 1}, {zeb_blas_mc3_sgemm_kernel_0_1_b0, false, true, 0},
      {zeb_blas_mc3_sgemm_kernel_1_0_b0, true, true, 1},  {zeb_blas_mc3_sgemm_kernel_1_1_b0, true, true, 0}};
  for (const variant& v : variants) {
    for (bool b_transposed : {false, true}) {
      const int64_t m = 10, n = 13, depth = 8, padded = 8;
      value_source values{7};
      std::vector<float> a_source(static_cast<size_t>(m * depth)), b_source(static_cast<size_t>(depth * n));
      values.fill(a_source);
      values.fill(b_source);
      const int64_t ldb_source = b_transposed ? n : depth;
      std::vector<float> a(static_cast<size_t>((m + 3) / 4 * 4 * padded)), b(static_cast<size_t>(n * padded));
      const float one = 1.0f;
      zeb_blas_mc3_sgemm_copyan(&depth, &m, a_source.data(), &m, &one, a.data(), &padded);
      (b_transposed ? zeb_blas_mc3_sgemm_copybt : zeb_blas_mc3_sgemm_copybn)(
          &depth, &n, b_source.data(), &ldb_source, &one, b.data(), &padded);
      guarded_matrix c(m, n, 12, v.c_offset);
      c.fill(values);
      if (v.overwrite) c.fill(quiet_nan);
      const guarded_matrix before = c;
      std::vector<float> temporary(static_cast<size_t>(16 * depth));
      const float* b_read = v.in_place ? b_source.data() : b.data();
      const int64_t ldb = v.in_place ? ldb_source : padded;
      v.routine(&m, &n, &depth, &padded, a.data(), b_read, &ldb, v.in_place && b_transposed,
                c.data(), &c.ld, temporary.data());
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) {
          std::vector<float> row, column;
          for (int64_t p = 0; p < depth; ++p) {
            row.push_back(a_source[static_cast<size_t>(i + p * m)]);
            column.push_back(b_transposed ? b_source[static_cast<size_t>(j + p * n)]
                                          : b_source[static_cast<size_t>(p + j * depth)]);
          }
          const float sum = sequential(row, column, false);
          ASSERT_TRUE(same_bits(c.at(i, j), v.overwrite ? sum : before.at(i, j) + sum)) << i << "," << j;
        }
      EXPECT_TRUE(c.guards_intact());
    }
  }
}

// The 16 x 4 fused kernels over the packed blocks of the Bulldozer/Zen
// packers: C + (the sequential fused sum from +0).
void check_fused_kernel(decltype(&zeb_blas_def_sgemm_kernel_0_zen) kernel_routine,
                        void (*emulated)(const int64_t*, const int64_t*, const int64_t*,
                                         const float*, const float*, const float*, float*,
                                         int64_t)) {
  for (const shape& size : {shape{16, 4, 1}, shape{31, 7, 3}, shape{47, 11, 4}, shape{1, 1, 9}}) {
    const int64_t m = size.m, n = size.n, depth = size.k;
    value_source values{static_cast<uint64_t>(m + n + depth)};
    std::vector<float> a_source(static_cast<size_t>(m * depth)), b_source(static_cast<size_t>(depth * n));
    values.fill(a_source);
    values.fill(b_source);
    std::vector<float> a(a_source.size()), b(b_source.size());
    const float one = 1.0f;
    zeb_blas_def_sgemm_copyan_bdz(&depth, &m, a_source.data(), &m, &one, a.data(), &depth);
    zeb_blas_def_sgemm_copybn_bdz(&depth, &n, b_source.data(), &depth, &one, b.data(), &depth);
    guarded_matrix c(m, n, m + 2);
    c.fill(values);
    const guarded_matrix before = c;
    if (kernel_routine != nullptr)
      kernel_routine(&m, &n, &depth, &one, a.data(), b.data(), c.data(), c.ld);
    else
      emulated(&m, &n, &depth, &one, a.data(), b.data(), c.data(), c.ld);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) {
        std::vector<float> row, column;
        for (int64_t p = 0; p < depth; ++p) {
          row.push_back(a_source[static_cast<size_t>(i + p * m)]);
          column.push_back(b_source[static_cast<size_t>(p + j * depth)]);
        }
        ASSERT_TRUE(same_bits(c.at(i, j), before.at(i, j) + sequential(row, column, true)))
            << m << "x" << n << "x" << depth << " at " << i << "," << j;
      }
    EXPECT_TRUE(c.guards_intact());
  }
}

TEST(SseKernels, ZenKernelFollowsTheSequentialFusedSum) {
  if (!has_fma3()) GTEST_SKIP() << "the Zen kernel needs FMA3, which this processor lacks";
  check_fused_kernel(zeb_blas_def_sgemm_kernel_0_zen, nullptr);
  check_fused_kernel(zeb_blas_cnr_def_sgemm_kernel_0_zen, nullptr);
}

TEST(SseKernels, BulldozerKernelLogicOverFma4WrittenAsLoops) {
  // The Bulldozer kernel's source compiled against loops that do what the
  // FMA4 instructions do: its tiles, edges and order are checked here on any
  // processor with AVX.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "the emulated Bulldozer kernel needs AVX";
  check_fused_kernel(nullptr, zeb::fma4_loops::kernel_0_bdz);
}

TEST(SseKernels, BulldozerKernelOnRealFma4) {
  if (!has_fma4())
    GTEST_SKIP() << "this processor has no FMA4: the Bulldozer kernel is checked over FMA4 "
                    "written as loops instead";
  check_fused_kernel(zeb_blas_def_sgemm_kernel_0_bdz, nullptr);
}

// ---------------------------------------------------------------------------
// Block sizes and the tiny products
// ---------------------------------------------------------------------------

TEST(SseBlockSizes, FollowTheirRules) {
  struct expected_sizes {
    decltype(&zeb_blas_def_sgemm_blk_info_bdz) routine;
    shape size;
    int64_t mc, nc, kc;
  };
  const expected_sizes cases[] = {
      {zeb_blas_def_sgemm_blk_info_bdz, {100, 2, 50}, 112, 4, 128},
      {zeb_blas_def_sgemm_blk_info_bdz, {7000, 500, 192}, 6400, 384, 192},
      {zeb_blas_def_sgemm_blk_info_bdz, {16, 10, 300}, 16, 10, 150},
      {zeb_blas_def_sgemm_blk_info_bdz, {16, 10, 384}, 16, 10, 192},
      {zeb_blas_def_sgemm_blk_info_bdz, {16, 10, 191}, 16, 10, 191},
      {zeb_blas_def_sgemm_blk_info_1_brc, {3, 3, 3}, 8, 4, 128},
      {zeb_blas_def_sgemm_blk_info_1_brc, {300, 600, 130}, 256, 512, 132},
      {zeb_blas_def_sgemm_blk_info_1_brc, {9, 9, 257}, 16, 9, 128},
      {zeb_blas_def_sgemm_blk_info_1_brc, {9, 9, 511}, 16, 9, 256},
      {zeb_blas_def_sgemm_blk_info_1_brc, {9, 9, 512}, 16, 9, 256},
      {zeb_blas_def_sgemm_blk_info_1_brc, {9, 9, 256}, 16, 9, 256},
  };
  for (const expected_sizes& e : cases) {
    int64_t sizes[3];
    e.routine(&e.size.m, &e.size.n, &e.size.k, sizes);
    EXPECT_EQ(sizes[0], e.mc) << e.size.m << "x" << e.size.n << "x" << e.size.k;
    EXPECT_EQ(sizes[1], e.nc) << e.size.m << "x" << e.size.n << "x" << e.size.k;
    EXPECT_EQ(sizes[2], e.kc) << e.size.m << "x" << e.size.n << "x" << e.size.k;
  }
}

TEST(SseBlockSizes, Mc3SizesAndKernelVersion) {
  ZEB_REQUIRE_LISTED_FAMILY("mc3", mc3_coverage());
  int64_t caches[5] = {};
  zeb_serv_cache_info(caches);
  const int64_t mc = caches[0] >= 1 && caches[3] <= 4 * 1024 * 1024 ? 768 : 1280;
  struct expected_sizes {
    shape size;
    int64_t nc, kc;
    int version;
  };
  const expected_sizes cases[] = {
      {{50, 3, 5}, 8, 128, 4},        {{50, 100, 255}, 104, 256, 4}, {{50, 100, 256}, 104, 256, 4},
      {{50, 100, 257}, 104, 128, 4},  {{50, 100, 511}, 104, 256, 4}, {{50, 9000, 600}, 5000, 256, 2},
      {{50, 600, 256}, 600, 256, 2},  {{50, 512, 256}, 512, 256, 4},
  };
  for (const expected_sizes& e : cases) {
    int64_t sizes[3];
    zeb_blas_mc3_sgemm_get_blks_size(&e.size.m, &e.size.n, &e.size.k, sizes);
    EXPECT_EQ(sizes[0], mc);
    EXPECT_EQ(sizes[1], e.nc) << e.size.n << " " << e.size.k;
    EXPECT_EQ(sizes[2], e.kc) << e.size.n << " " << e.size.k;
    EXPECT_EQ(zeb_blas_mc3_sgemm_get_kernel_version(&e.size.k, &e.size.n, sizes), e.version)
        << e.size.n << " " << e.size.k;
  }
}

// ---------------------------------------------------------------------------
// The variant the def entry takes
// ---------------------------------------------------------------------------

// One product through an entry, its C.
std::vector<float> product_through(gemm_routine routine, char transa) {
  const int64_t m = 45, n = 22, k = 140;
  gemm_operands data(transa, 'N', m, n, k, 1, false, 4242);
  const float alpha = 0.75f, beta = 0.5f;
  const char ta[] = {transa, 0};
  routine(ta, "N", &m, &n, &k, &alpha, data.a.data(), &data.lda, data.b.data(), &data.ldb, &beta,
          data.c.data(), &data.ldc);
  return data.c.elements();
}

bool same_results(const std::vector<float>& x, const std::vector<float>& y) {
  return static_cast<bool>(same_storage(x, y));
}

TEST(DefVariantDispatch, FollowsTheProcessorTests) {
  // The three variants round differently (fused sums, other depth blocks),
  // so the bits of the entry's result tell which one ran.
  const bool barcelona = zeb_serv_cpuisitbarcelona() != 0;
  const bool bulldozer_or_zen = !barcelona && (zeb_serv_cpuisbulldozer() || zeb_serv_cpuiszen());
  for (char transa : {'N', 'T'}) {
    struct entries {
      gemm_routine entry, bdz, brc;
    };
    for (const entries& family :
         {entries{zeb_blas_def_xsgemm, zeb_blas_def_xsgemm_bdz, zeb_blas_def_xsgemm1_brc},
          entries{zeb_blas_cnr_def_xsgemm, zeb_blas_cnr_def_xsgemm_bdz,
                  zeb_blas_cnr_def_xsgemm1_brc}}) {
      const gemm_routine entry = family.entry, bdz = family.bdz, brc = family.brc;
      const std::vector<float> through_entry = product_through(entry, transa);
      const std::vector<float> through_brc = product_through(brc, transa);
      EXPECT_EQ(same_results(through_entry, through_brc), barcelona);
      if (has_fma3() || bulldozer_or_zen) {
        const std::vector<float> through_bdz = product_through(bdz, transa);
        EXPECT_EQ(same_results(through_entry, through_bdz), bulldozer_or_zen);
      }
    }
  }
  std::printf("[ def variants ] processor tests: Barcelona %s, Bulldozer %s, Zen %s\n",
              barcelona ? "yes" : "no", zeb_serv_cpuisbulldozer() ? "yes" : "no",
              zeb_serv_cpuiszen() ? "yes" : "no");
}

TEST(DefVariantDispatch, ExplicitBranchAnswersNoAndRunsTheGenericKernels) {
  // Under an explicit reproducibility branch the processor tests answer no,
  // so both entries run the generic code (and agree bit for bit).
  if (const char* role = std::getenv("ZEB_TEST_VARIANT_CHILD")) {
    const bool answers_no = !zeb_serv_cpuisitbarcelona() && !zeb_serv_cpuisbulldozer() &&
                            !zeb_serv_cpuiszen();
    const bool same = same_results(product_through(zeb_blas_def_xsgemm, 'N'),
                                   product_through(zeb_blas_cnr_def_xsgemm, 'N'));
    std::printf("\nanswers_no=%d\nsame=%d\n", answers_no ? 1 : 0, same ? 1 : 0);
    (void)role;
    return;
  }
  const zeb::test::child_result child = zeb::test::run_test_in_child(
      "DefVariantDispatch.ExplicitBranchAnswersNoAndRunsTheGenericKernels",
      "ZEB_TEST_VARIANT_CHILD", "1", {{"ZEB_CBWR", "SSE2"}});
  EXPECT_EQ(zeb::test::reported(child.out, "answers_no"), "1") << child.out << child.err;
  EXPECT_EQ(zeb::test::reported(child.out, "same"), "1") << child.out << child.err;
}

// ---------------------------------------------------------------------------
// Without scratch memory
// ---------------------------------------------------------------------------

void* refusing_malloc(size_t) { return nullptr; }

TEST(SseBlockedFallback, NoScratchMemoryStillMultiplies) {
  // With every allocation refused, each driver computes the product through
  // its family's direct path: with beta = 1 (which the drivers that scale C
  // first then pass on) the bits are the direct path's.
  if (std::getenv("ZEB_TEST_NO_MEMORY_CHILD") == nullptr) {
    const zeb::test::child_result child = zeb::test::run_test_in_child(
        "SseBlockedFallback.NoScratchMemoryStillMultiplies", "ZEB_TEST_NO_MEMORY_CHILD", "1");
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  // Before the memory manager's first use, which reads the hook once.
  i_malloc = refusing_malloc;
  ASSERT_EQ(zeb_serv_allocate(4096, 128), nullptr);
  // The direct path of each driver of `drivers`, in the same order.
  const gemm_routine directs[] = {zeb_blas_def_sgemm_pst,     zeb_blas_cnr_def_sgemm_pst,
                                  zeb_blas_mc3_sgemm_pst,     zeb_blas_def_sgemm_pst,
                                  zeb_blas_cnr_def_sgemm_pst, zeb_blas_def_sgemm_pst,
                                  zeb_blas_cnr_def_sgemm_pst};
  for (size_t d = 0; d < sizeof drivers / sizeof drivers[0]; ++d) {
    if (!drivers[d].supported()) continue;
    for (char transa : {'N', 'T'}) {
      const int64_t m = 40, n = 30, k = 50;
      gemm_operands got(transa, 'N', m, n, k, 1, false, 61), expected(transa, 'N', m, n, k, 1, false, 61);
      const float alpha = 0.75f, beta = 1.0f;
      const char ta[] = {transa, 0};
      drivers[d].routine(ta, "N", &m, &n, &k, &alpha, got.a.data(), &got.lda, got.b.data(),
                         &got.ldb, &beta, got.c.data(), &got.ldc);
      directs[d](ta, "N", &m, &n, &k, &alpha, expected.a.data(), &expected.lda,
                 expected.b.data(), &expected.ldb, &beta, expected.c.data(), &expected.ldc);
      EXPECT_TRUE(same_storage(got.c.elements(), expected.c.elements()))
          << drivers[d].name << " " << transa;
    }
  }
}

}  // namespace
