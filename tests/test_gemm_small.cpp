// The small-matrix paths of the matrix multiply: the no-copy kernels and
// driver of avx2 and avx512, the avx512 tall-and-skinny routine, the avx2
// 6 x 6 routine and the mc3 tiny products, each called directly and checked
// bit for bit against its order of operations; the family entries against a
// double-precision reference on every small shape and on the boundaries of
// their rules, and against the routine each rule chooses; and, in child
// processes, the strict reproducible mode end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blas/gemm.h"
#include "blas/gemm_engine.h"
#include "blas/gemm_small.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/gemm_test_support.h"
#include "zeb.h"

namespace {

using zeb::gemm_test::bits_of;
using zeb::gemm_test::gemm_operands;
using zeb::gemm_test::guarded_matrix;
using zeb::gemm_test::matches_reference;
using zeb::gemm_test::op_element;
using zeb::gemm_test::quiet_nan;
using zeb::gemm_test::reference_gemm;
using zeb::gemm_test::same_bits;
using zeb::gemm_test::same_storage;
using zeb::gemm_test::value_source;

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("small matrix-multiply paths");

float fused(float a, float b, float c) { return std::fmaf(a, b, c); }
bool transposed(char code) { return code != 'N' && code != 'n'; }

using gemm_entry = decltype(&zeb_blas_avx2_xsgemm);

// ---------------------------------------------------------------------------
// The families with no-copy kernels
// ---------------------------------------------------------------------------

struct nocopy_family {
  const char* name;
  gemm_entry entry;
  gemm_entry direct;
  const nocopy_kernel* tables[3];  // beta 0, beta 1, other beta
  gemm_driver nocopy_driver;
  gemm_driver generic_driver;
  void (*initialize_strategy)(gemm_strategy*);
  void (*initialize_kernel_info)(const gemm_op*, const matrix_view*, const matrix_view*,
                                 const matrix_view*, const gemm_strategy*, gemm_kernel_info*);
  // The depth rule {limit, doubled, block} by whether B is transposed.
  int64_t depth_rule[2][3];
  int64_t strip_rows, group_columns;
  // The widest column block with A transposed.
  int64_t transposed_columns;
};

const nocopy_family nocopy_families[] = {
    {"avx2",
     zeb_blas_avx2_xsgemm,
     zeb_blas_avx2_sgemm_pst,
     {zeb_blas_avx2_sgemm_nocopy_b0_table, zeb_blas_avx2_sgemm_nocopy_b1_table,
      zeb_blas_avx2_sgemm_nocopy_bn_table},
     zeb_blas_avx2_xsgemm_nocopy_driver,
     zeb_blas_avx2_s_generic_fullacopybcopy,
     zeb_blas_avx2_sgemm_initialize_strategy,
     zeb_blas_avx2_sgemm_initialize_kernel_info,
     {{256, 512, 256}, {96, 192, 96}},
     16,
     6,
     144},
    {"avx512",
     zeb_blas_avx512_xsgemm,
     zeb_blas_avx512_sgemm_pst,
     {zeb_blas_avx512_sgemm_nocopy_b0_table, zeb_blas_avx512_sgemm_nocopy_b1_table,
      zeb_blas_avx512_sgemm_nocopy_bn_table},
     zeb_blas_avx512_xsgemm_nocopy_driver,
     zeb_blas_avx512_s_generic_fullacopybcopy,
     zeb_blas_avx512_sgemm_initialize_strategy,
     zeb_blas_avx512_sgemm_initialize_kernel_info,
     {{384, 768, 384}, {384, 768, 384}},
     48,
     8,
     576},
};

// The lanes of one vector: avx512 strips hold three vectors, avx2 strips two.
int64_t vector_lanes(const nocopy_family& family) {
  return family.strip_rows / (family.group_columns == 8 ? 3 : 2);
}

class SmallGemm : public ::testing::TestWithParam<nocopy_family> {
 protected:
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

// How a no-copy kernel stores its sum: the class of its table.
enum class store_class { overwrite, add, scale };
const store_class store_classes[] = {store_class::overwrite, store_class::add, store_class::scale};

// One element as a no-copy kernel forms it: a running fused sum from +0 over
// the depth steps in order, then the store of its class.
float kernel_model(char transa, char transb, const float* a, int64_t lda, const float* b,
                   int64_t ldb, int64_t p0, int64_t kb, int64_t i, int64_t j, float alpha,
                   float beta, float c, store_class store) {
  float sum = 0.0f;
  for (int64_t p = p0; p < p0 + kb; ++p)
    sum = fused(op_element(transa, a, lda, i, p), op_element(transb, b, ldb, p, j), sum);
  const float scaled = alpha * sum;
  switch (store) {
    case store_class::overwrite:
      return scaled;
    case store_class::add:
      return c + scaled;
    default:
      return fused(beta, c, scaled);
  }
}

int64_t block_by_rule(int64_t rest, const int64_t (&rule)[3]) {
  if (rest <= rule[0]) return rest;
  if (rest < rule[1]) return (rest + 1) / 2;
  return rule[2];
}

// One element as the no-copy driver forms it: the first depth block by the
// class of beta, every later one added.
float driver_model(const nocopy_family& family, char transa, char transb, const float* a,
                   int64_t lda, const float* b, int64_t ldb, int64_t k, int64_t i, int64_t j,
                   float alpha, float beta, float c) {
  store_class first = beta == 0.0f   ? store_class::overwrite
                      : beta == 1.0f ? store_class::add
                                     : store_class::scale;
  int64_t kb;
  for (int64_t kk = 0; kk < k; kk += kb) {
    kb = block_by_rule(k - kk, family.depth_rule[transposed(transb)]);
    c = kernel_model(transa, transb, a, lda, b, ldb, kk, kb, i, j, alpha, beta, c,
                     kk == 0 ? first : store_class::add);
  }
  return c;
}

// A matrix view and an operation record as a family entry builds them.
matrix_view view_of(const float* data, int64_t rows, int64_t cols, int64_t ld, char trans) {
  matrix_view view{};
  view.data = const_cast<float*>(data);
  view.rows = rows;
  view.cols = cols;
  view.ld = ld;
  view.allocated_rows = rows;
  view.element_size = 4;
  view.flags = !transposed(trans)               ? view_flag_notrans
               : (trans == 'C' || trans == 'c') ? view_flag_conjtrans
                                                : view_flag_trans;
  view.address = !transposed(trans) ? getPointer_notrans : getPointer_trans;
  return view;
}

// Runs the family's small path (strategy mode 16) or its blocked path with
// the default strategy on the operands, through the records.
void run_records(const nocopy_family& family, bool small, const char* transa, const char* transb,
                 int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
                 const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
  matrix_view a_view = view_of(a, m, k, lda, *transa);
  matrix_view b_view = view_of(b, k, n, ldb, *transb);
  matrix_view c_view = view_of(c, m, n, ldc, 'N');
  gemm_op op{};
  op.transa = transa;
  op.transb = transb;
  op.alpha = alpha;
  op.beta = beta;
  op.side_code = op.uplo_code = op.diag_code = 2;
  op.type = gemm_type_sgemm;
  gemm_strategy strategy;
  family.initialize_strategy(&strategy);
  if (small) strategy.mode = gemm_mode_nocopy;
  gemm_kernel_info info;
  family.initialize_kernel_info(&op, &a_view, &b_view, &c_view, &strategy, &info);
  EXPECT_EQ(info.driver, small ? family.nocopy_driver : family.generic_driver);
  info.driver(&op, &a_view, &b_view, &c_view, nullptr, &info);
}

// ---------------------------------------------------------------------------
// The no-copy kernels
// ---------------------------------------------------------------------------

// The four kernels of a table by transposition pair, at their indices.
struct pair_entry {
  const char* pair;
  int index;
};
const pair_entry kernel_pairs[] = {{"NN", 0}, {"NT", 1}, {"TN", 4}, {"TT", 5}};

TEST_P(SmallGemm, KernelTablesHoldTheTwelveKernels) {
  const nocopy_family& family = GetParam();
  for (const nocopy_kernel* table : family.tables) {
    const nocopy_kernel nn = table[0], nt = table[1], tn = table[4], tt = table[5];
    const nocopy_kernel expected[16] = {nn,      nt,      nullptr, nt,      tn, tt, nullptr, tt,
                                        nullptr, nullptr, nullptr, nullptr, tn, tt, nullptr, tt};
    for (int index = 0; index < 16; ++index) EXPECT_EQ(table[index], expected[index]) << index;
    EXPECT_TRUE(nn != nt && nn != tn && nn != tt && nt != tn && nt != tt && tn != tt);
  }
  EXPECT_NE(family.tables[0][0], family.tables[1][0]);
  EXPECT_NE(family.tables[1][0], family.tables[2][0]);
}

// Every strip and remainder tile, strips read in place, copied (wide blocks
// whose A straddles the read alignment) or transposed, bit for bit.
TEST_P(SmallGemm, KernelsKeepOneRunningSumPerElement) {
  const nocopy_family& family = GetParam();
  const int64_t s = family.strip_rows, g = family.group_columns;
  const int64_t row_counts[] = {1, 5, 8, 9, 16, 17, 33, s - 1, s, s + 1, 2 * s + 3};
  const int64_t column_counts[] = {1, 2, g - 1, g, g + 1, 2 * g + 1, 3 * g, 3 * g + 1, 4 * g + 5};
  const int64_t depths[] = {1, 2, 9, 40};
  uint64_t seed = 1;
  for (const pair_entry& kernel_pair : kernel_pairs)
    for (int kind = 0; kind < 3; ++kind)
      for (int64_t mb : row_counts)
        for (int64_t nb : column_counts)
          for (int64_t kb : depths) {
            const char transa = kernel_pair.pair[0], transb = kernel_pair.pair[1];
            // An odd A offset and lda make the in-place strips straddle the
            // read alignment in one case of three, and an lda of 1024 puts
            // their segments a page apart (wide blocks read both from a
            // scratch copy) in another.
            const int64_t layout = seed++ % 3, misalign = layout == 1 ? 1 : 0;
            const int64_t a_rows = transposed(transa) ? kb : mb,
                          a_cols = transposed(transa) ? mb : kb;
            const int64_t b_rows = transposed(transb) ? nb : kb,
                          b_cols = transposed(transb) ? kb : nb;
            const int64_t lda = layout == 2 ? 1024 : a_rows + misalign;
            guarded_matrix a(a_rows, a_cols, lda, misalign);
            guarded_matrix b(b_rows, b_cols, b_rows + 2, 0);
            guarded_matrix c(mb, nb, mb + 3, 5);
            value_source values{seed};
            a.fill(values);
            b.fill(values);
            c.fill(values);
            const guarded_matrix c0 = c;
            const float alpha = 0.75f, beta = -1.5f;
            family.tables[kind][kernel_pair.index](mb, nb, kb, &alpha, a.data(), a.ld, b.data(),
                                                   b.ld, &beta, c.data(), c.ld);
            for (int64_t j = 0; j < nb; ++j)
              for (int64_t i = 0; i < mb; ++i) {
                const float expected =
                    kernel_model(transa, transb, a.data(), a.ld, b.data(), b.ld, 0, kb, i, j, alpha,
                                 beta, c0.at(i, j), store_classes[kind]);
                ASSERT_TRUE(same_bits(c.at(i, j), expected))
                    << kernel_pair.pair << " kind " << kind << " " << mb << "x" << nb << "x" << kb
                    << " C(" << i << "," << j << ") = " << c.at(i, j) << ", expected " << expected;
              }
            ASSERT_TRUE(c.guards_intact())
                << kernel_pair.pair << " " << mb << "x" << nb << "x" << kb;
          }
}

// The overwriting kernels never read C: NaNs there do not come through.
TEST_P(SmallGemm, OverwritingKernelsDoNotReadC) {
  const nocopy_family& family = GetParam();
  for (const pair_entry& kernel_pair : kernel_pairs) {
    const int64_t mb = 21, nb = 11, kb = 7;
    std::vector<float> a(64 * 64, 0.5f), b(64 * 64, 0.25f);
    guarded_matrix c(mb, nb, mb, 0);
    c.fill(quiet_nan);
    const float alpha = 2.0f, beta = 0.0f;
    family.tables[0][kernel_pair.index](mb, nb, kb, &alpha, a.data(), 64, b.data(), 64, &beta,
                                        c.data(), c.ld);
    for (float value : c.elements()) ASSERT_EQ(value, 1.75f) << kernel_pair.pair;
  }
}

// ---------------------------------------------------------------------------
// The no-copy driver
// ---------------------------------------------------------------------------

// Depth blocks by the rule (a rest above the limit halved), the first by the
// class of beta and the later ones added, bit for bit; m and n cut into
// several row and column blocks.
TEST_P(SmallGemm, DriverCutsTheDepthByItsRule) {
  const nocopy_family& family = GetParam();
  struct shape {
    const char* pair;
    int64_t m, n, k;
  };
  const int64_t limit = family.depth_rule[0][0], doubled = family.depth_rule[0][1];
  const int64_t t_limit = family.depth_rule[1][0], t_doubled = family.depth_rule[1][1];
  const shape shapes[] = {
      {"NN", 9, 5, limit},   {"NN", 9, 5, limit + 1},   {"TN", 7, 3, doubled - 1},
      {"NN", 5, 4, doubled}, {"TN", 6, 9, doubled + 1}, {"NN", 3, 2, 1000},
      {"NT", 4, 7, 150},     {"TT", 5, 3, t_limit + 1}, {"NT", 3, 4, t_doubled},
      {"NN", 13, 200, 5},    {"TN", 50, 700, 3},        {"CC", 20, 9, 30}};
  for (const shape& s : shapes)
    for (float beta : {0.0f, 1.0f, 0.5f}) {
      const char transa = s.pair[0], transb = s.pair[1];
      gemm_operands x(transa, transb, s.m, s.n, s.k, 1, beta == 0.0f, 40);
      const guarded_matrix c0 = x.c;
      const float alpha = -0.5f;
      run_records(family, true, &s.pair[0], &s.pair[1], s.m, s.n, s.k, alpha, x.a.data(), x.lda,
                  x.b.data(), x.ldb, beta, x.c.data(), x.ldc);
      for (int64_t j = 0; j < s.n; ++j)
        for (int64_t i = 0; i < s.m; ++i) {
          const float expected = driver_model(family, transa, transb, x.a.data(), x.lda, x.b.data(),
                                              x.ldb, s.k, i, j, alpha, beta, c0.at(i, j));
          ASSERT_TRUE(same_bits(x.c.at(i, j), expected))
              << s.pair << " " << s.m << "x" << s.n << "x" << s.k << " beta " << beta << " C(" << i
              << "," << j << ")";
        }
      EXPECT_TRUE(x.c.guards_intact());
      EXPECT_TRUE(x.inputs_unchanged());
    }
}

// The products that the driver computes without its block walk (a single
// tile over narrower vectors; one block, transposed or read in place, the
// latter up to three column groups wide) keep the kernels' sums bit for bit,
// also on either side of those limits and with padded leading dimensions.
TEST_P(SmallGemm, DriverKeepsTheKernelSumsOfSmallProducts) {
  const nocopy_family& family = GetParam();
  const int64_t lanes = vector_lanes(family), g = family.group_columns;
  const int64_t column_counts[] = {1, 2, 3, 4, 5, g - 1, g, g + 1, 3 * g, 3 * g + 1};
  uint64_t seed = 60;
  for (const char* pair : {"NN", "NT", "TN", "TT"})
    for (int64_t m = 1; m <= lanes + 1; ++m)
      for (int64_t n : column_counts)
        for (int64_t k : {1, 2, 7, 32, 33})
          for (float beta : {0.0f, 1.0f, 0.5f}) {
            const char transa = pair[0], transb = pair[1];
            // The direct path's shapes are tested above.
            if (transa == 'T' && transb == 'N' && m <= 3 && n <= 15 && m * n <= 31) continue;
            gemm_operands x(transa, transb, m, n, k, seed % 3, beta == 0.0f, seed);
            ++seed;
            const guarded_matrix c0 = x.c;
            const float alpha = -0.75f;
            run_records(family, true, &pair[0], &pair[1], m, n, k, alpha, x.a.data(), x.lda,
                        x.b.data(), x.ldb, beta, x.c.data(), x.ldc);
            for (int64_t j = 0; j < n; ++j)
              for (int64_t i = 0; i < m; ++i) {
                const float expected = driver_model(family, transa, transb, x.a.data(), x.lda,
                                                    x.b.data(), x.ldb, k, i, j, alpha, beta,
                                                    c0.at(i, j));
                ASSERT_TRUE(same_bits(x.c.at(i, j), expected))
                    << pair << " " << m << "x" << n << "x" << k << " beta " << beta << " C(" << i
                    << "," << j << ")";
              }
            ASSERT_TRUE(x.c.guards_intact()) << pair << " " << m << "x" << n << "x" << k;
          }
}

// A transposed A of at most one strip of rows and a short depth is
// transposed once for all the column groups of its column block: the
// kernels' sums for one vector of rows and for more, full and masked, up to
// the block's width and beyond it.
TEST_P(SmallGemm, DriverKeepsTheSumsOfShortTransposedStrips) {
  const nocopy_family& family = GetParam();
  const int64_t lanes = vector_lanes(family), strip = family.strip_rows;
  const int64_t limit = family.transposed_columns, g = family.group_columns;
  uint64_t seed = 70;
  for (const char* pair : {"TN", "TT"})
    for (int64_t m : {int64_t{5}, lanes, lanes + 1, strip - 1, strip})
      for (int64_t n : {g + 1, limit, limit + 1})
        for (int64_t k : {int64_t{17}, int64_t{32}}) {
          const char transa = pair[0], transb = pair[1];
          gemm_operands x(transa, transb, m, n, k, seed % 2, false, seed);
          ++seed;
          const guarded_matrix c0 = x.c;
          const float alpha = 0.5f, beta = -2.0f;
          run_records(family, true, &pair[0], &pair[1], m, n, k, alpha, x.a.data(), x.lda,
                      x.b.data(), x.ldb, beta, x.c.data(), x.ldc);
          for (int64_t j = 0; j < n; ++j)
            for (int64_t i = 0; i < m; ++i)
              ASSERT_TRUE(same_bits(
                  x.c.at(i, j), driver_model(family, transa, transb, x.a.data(), x.lda, x.b.data(),
                                             x.ldb, k, i, j, alpha, beta, c0.at(i, j))))
                  << pair << " " << m << "x" << n << "x" << k << " C(" << i << "," << j << ")";
          ASSERT_TRUE(x.c.guards_intact()) << pair << " " << m << "x" << n << "x" << k;
        }
}

// The direct path's dot products (A transposed, B not) as one vector of
// lanes forms them: lane l sums the depth steps l, l + lanes, ... with fused
// multiply-adds from +0, the lanes are folded by halving, and the store
// rounds alpha*s and adds beta*C with one fused multiply-add. Products that
// underflow to a signed zero, zeros of both signs and infinities check every
// bit of the short dot products, whose vectors are mostly padding.
TEST_P(SmallGemm, DirectDotProductsFoldTheirLanesByHalving) {
  const nocopy_family& family = GetParam();
  const int64_t lanes = vector_lanes(family);
  const float specials[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 1e30f, -1e30f, INFINITY, 1.0f, -0.5f};
  uint64_t seed = 90;
  // Depths up to four and up to eight lanes, rows in groups of four and
  // short groups of one to three.
  for (int64_t k = 1; k <= lanes + 1; ++k)
    for (int64_t m : {1, 2, 3, 4, 7})
      for (int64_t n : {1, 2, 5})
        for (float beta : {0.0f, 1.0f, -0.5f}) {
          gemm_operands x('T', 'N', m, n, k, seed % 2, false, seed);
          ++seed;
          for (int64_t i = 0; i < m; ++i)
            for (int64_t p = 0; p < k; p += 2) x.a.at(p, i) = specials[(p + i + seed) % 9];
          for (int64_t j = 0; j < n; ++j)
            for (int64_t p = 1; p < k; p += 3) x.b.at(p, j) = specials[(p * 7 + j + seed) % 9];
          // Every product of the last row and column underflows to -0: its
          // sum is +0 at every depth.
          for (int64_t p = 0; p < k; ++p) {
            x.a.at(p, m - 1) = 1e-30f;
            x.b.at(p, n - 1) = -1e-30f;
          }
          const guarded_matrix c0 = x.c;
          const float alpha = (seed % 2 == 0) ? -1.0f : 1.5f;
          family.direct("T", "N", &m, &n, &k, &alpha, x.a.data(), &x.lda, x.b.data(), &x.ldb,
                        &beta, x.c.data(), &x.ldc);
          for (int64_t j = 0; j < n; ++j)
            for (int64_t i = 0; i < m; ++i) {
              std::vector<float> lane(static_cast<size_t>(lanes), 0.0f);
              for (int64_t p = 0; p < k; ++p)
                lane[p % lanes] = fused(x.a.at(p, i), x.b.at(p, j), lane[p % lanes]);
              for (int64_t width = lanes / 2; width >= 1; width /= 2)
                for (int64_t l = 0; l < width; ++l) lane[l] = lane[l] + lane[l + width];
              const float scaled = alpha * lane[0];
              const float expected = beta == 0.0f ? scaled : fused(beta, c0.at(i, j), scaled);
              ASSERT_TRUE(same_bits(x.c.at(i, j), expected))
                  << m << "x" << n << "x" << k << " beta " << beta << " C(" << i << "," << j
                  << ") = " << x.c.at(i, j) << ", expected " << expected;
            }
          ASSERT_TRUE(x.c.guards_intact()) << m << "x" << n << "x" << k;
        }
}

// A transposed A against B with at most 3 x 15 (31 elements) of C goes to
// the direct path, anything larger to the kernels; no depth or a zero alpha
// only scales C.
TEST_P(SmallGemm, DriverHandsNarrowProductsOnAndScalesWithoutAProduct) {
  const nocopy_family& family = GetParam();
  struct shape {
    int64_t m, n;
    bool direct;
  };
  // The short depths (up to eight) are computed by the driver itself, as
  // the direct path computes them.
  for (const shape& s : {shape{3, 10, true}, shape{1, 15, true}, shape{2, 15, true},
                         shape{3, 11, false}, shape{4, 2, false}, shape{1, 16, false}})
    for (const int64_t k : {int64_t{1}, int64_t{4}, int64_t{8}, int64_t{9}, int64_t{100}}) {
      gemm_operands x('T', 'N', s.m, s.n, k, 0, false, 41);
      guarded_matrix expected = x.c;
      const float alpha = 1.25f, beta = 0.5f;
      run_records(family, true, "T", "N", s.m, s.n, k, alpha, x.a.data(), x.lda, x.b.data(), x.ldb,
                  beta, x.c.data(), x.ldc);
      if (s.direct) {
        family.direct("T", "N", &s.m, &s.n, &k, &alpha, x.a.data(), &x.lda, x.b.data(), &x.ldb,
                      &beta, expected.data(), &x.ldc);
        EXPECT_TRUE(same_storage(x.c.storage, expected.storage)) << s.m << "x" << s.n << "x" << k;
      } else {
        for (int64_t j = 0; j < s.n; ++j)
          for (int64_t i = 0; i < s.m; ++i)
            ASSERT_TRUE(same_bits(
                x.c.at(i, j), driver_model(family, 'T', 'N', x.a.data(), x.lda, x.b.data(), x.ldb,
                                           k, i, j, alpha, beta, expected.at(i, j))))
                << s.m << "x" << s.n;
      }
    }
  // No product: beta 0 stores +0 over NaNs, beta 1 leaves C, beta 2 doubles it.
  for (int64_t k : {int64_t{0}, int64_t{5}})
    for (float beta : {0.0f, 1.0f, 2.0f}) {
      gemm_operands x('N', 'N', 7, 3, k, 0, beta == 0.0f, 42);
      const guarded_matrix c0 = x.c;
      run_records(family, true, "N", "N", 7, 3, k, k == 0 ? 1.0f : 0.0f, x.a.data(), x.lda,
                  x.b.data(), x.ldb, beta, x.c.data(), x.ldc);
      for (int64_t j = 0; j < 3; ++j)
        for (int64_t i = 0; i < 7; ++i) {
          const float expected = beta == 0.0f   ? 0.0f
                                 : beta == 1.0f ? c0.at(i, j)
                                                : 2.0f * c0.at(i, j);
          ASSERT_EQ(bits_of(x.c.at(i, j)), bits_of(expected)) << k << " " << beta;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SmallGemm, ::testing::ValuesIn(nocopy_families),
                         [](const ::testing::TestParamInfo<nocopy_family>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The dedicated routines
// ---------------------------------------------------------------------------

#define ZEB_REQUIRE(name) ZEB_REQUIRE_LISTED_FAMILY(name, coverage)

// A and B from `values`; C too, or NaNs where beta is 0 (and C must not be
// read).
void fill_operands(guarded_matrix& a, guarded_matrix& b, guarded_matrix& c, float beta,
                   value_source& values) {
  a.fill(values);
  b.fill(values);
  if (beta == 0.0f)
    c.fill(quiet_nan);
  else
    c.fill(values);
}

// The tall-and-skinny sum of C(i, j): 16 lane sums over the depth steps
// p = l, l + 16, ..., folded quarter by quarter, then (l0 + l1) + (l2 + l3).
float tall_skinny_model(const guarded_matrix& a, const guarded_matrix& b, int64_t k, int64_t i,
                        int64_t j, float alpha, float beta, float c) {
  float lanes[16] = {};
  for (int64_t p = 0; p < k; ++p) lanes[p % 16] = fused(a.at(p, i), b.at(p, j), lanes[p % 16]);
  float quarter[4];
  for (int l = 0; l < 4; ++l)
    quarter[l] = ((lanes[l] + lanes[l + 4]) + lanes[l + 8]) + lanes[l + 12];
  const float sum = (quarter[0] + quarter[1]) + (quarter[2] + quarter[3]);
  return fused(alpha, sum, beta == 0.0f ? 0.0f : beta * c);
}

TEST(SmallGemmTallSkinny, DotProductsFoldInTheirOrder) {
  ZEB_REQUIRE("avx512");
  struct shape {
    int64_t m, n, k;
  };
  std::vector<shape> shapes;
  for (int64_t n = 2; n <= 15; ++n)
    for (int64_t m : {1, 2, 3, 4, 5, 7})
      for (int64_t k : {int64_t{17}, 24 * n, int64_t{64} + 5}) shapes.push_back({m, n, k});
  // A depth long enough that the rows go in several blocks.
  shapes.push_back({50, 5, 5000});
  shapes.push_back({9, 7, 70000});
  uint64_t seed = 50;
  for (const shape& s : shapes)
    for (float beta : {0.0f, 1.0f, 0.5f, quiet_nan}) {
      int64_t m = s.m, n = s.n, k = s.k;
      guarded_matrix a(k, m, k + 3, seed % 16), b(k, n, k + 1, 0), c(m, n, m + 2, 1);
      value_source values{++seed};
      fill_operands(a, b, c, beta, values);
      const guarded_matrix c0 = c;
      const float alpha = 1.5f;
      zeb_blas_avx512_sgemm_t_smalln(&m, &n, &k, &alpha, a.data(), &a.ld, b.data(), &b.ld, &beta,
                                     c.data(), &c.ld);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i)
          ASSERT_TRUE(
              same_bits(c.at(i, j), tall_skinny_model(a, b, k, i, j, alpha, beta, c0.at(i, j))))
              << m << "x" << n << "x" << k << " beta " << beta << " C(" << i << "," << j << ")";
      ASSERT_TRUE(c.guards_intact());
    }
}

// The 6 x 6 sum: fused from +0 over the six steps; alpha*s added to the
// rounded beta*C by one fused multiply-add, or stored alone for beta 0.
TEST(SmallGemmSixBySix, ColumnsFollowTheFusedSum) {
  ZEB_REQUIRE("avx2");
  const int64_t six = 6;
  for (int64_t n = 1; n <= 9; ++n)
    for (float beta : {0.0f, 1.0f, -1.0f, quiet_nan}) {
      // Guard rows between the columns of A and C: nothing past the sixth
      // row may be read (a NaN there would show) or written.
      guarded_matrix a(6, 6, 9, 3), b(6, n, 7, 0), c(6, n, 8, 1);
      value_source values{static_cast<uint64_t>(60 + n)};
      fill_operands(a, b, c, beta, values);
      const guarded_matrix c0 = c;
      const float alpha = -0.75f;
      const auto routine = beta == 0.0f ? zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6_b0
                                        : zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6;
      routine("N", "N", &six, &n, &six, &alpha, a.data(), &a.ld, b.data(), &b.ld, &beta, c.data(),
              &c.ld);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < 6; ++i) {
          float sum = 0.0f;
          for (int64_t p = 0; p < 6; ++p) sum = fused(a.at(i, p), b.at(p, j), sum);
          const float expected = beta == 0.0f ? alpha * sum : fused(alpha, sum, beta * c0.at(i, j));
          ASSERT_TRUE(same_bits(c.at(i, j), expected)) << n << " " << beta;
        }
      ASSERT_TRUE(c.guards_intact());
      ASSERT_TRUE(a.guards_intact());
    }
}

// The tiny products round every product and sum on their own; alpha is
// applied to the sum (to op(B) for a depth of one) unless it is 1.
TEST(SmallGemmTiny, ProductsRoundEachStep) {
  ZEB_REQUIRE("mc3");
  uint64_t seed = 70;
  for (const char* pair : {"NN", "NT", "TN", "TT", "nc", "cn"})
    for (int64_t k = 1; k <= 10; ++k)
      for (int64_t m : {1, 3, 4, 8, 10})
        for (int64_t n : {1, 2, 7, 10})
          for (float alpha : {1.0f, 2.0f, -0.5f, quiet_nan, 0.0f}) {
            gemm_operands x(pair[0], pair[1], m, n, k, 1, false, ++seed);
            const guarded_matrix c0 = x.c;
            const float beta = 1.0f;
            zeb_blas_mc3_sgemm_sm_01_10(&pair[0], &pair[1], &m, &n, &k, &alpha, x.a.data(), &x.lda,
                                        x.b.data(), &x.ldb, &beta, x.c.data(), &x.ldc);
            for (int64_t j = 0; j < n; ++j)
              for (int64_t i = 0; i < m; ++i) {
                auto a_at = [&](int64_t p) { return op_element(pair[0], x.a.data(), x.lda, i, p); };
                auto b_at = [&](int64_t p) { return op_element(pair[1], x.b.data(), x.ldb, p, j); };
                float expected = c0.at(i, j);
                if (alpha != 0.0f) {
                  float t;
                  if (k == 1) {
                    t = a_at(0) * (alpha != 1.0f ? alpha * b_at(0) : b_at(0));
                  } else {
                    t = a_at(0) * b_at(0);
                    for (int64_t p = 1; p < k; ++p) t = t + a_at(p) * b_at(p);
                    if (alpha != 1.0f) t = t * alpha;
                  }
                  expected = expected + t;
                }
                ASSERT_TRUE(same_bits(x.c.at(i, j), expected))
                    << pair << " " << m << "x" << n << "x" << k << " alpha " << alpha;
              }
            ASSERT_TRUE(x.c.guards_intact());
          }
  // A depth outside 1 to 10 does nothing.
  for (int64_t k : {0, 11}) {
    gemm_operands x('N', 'N', 3, 3, 11, 0, false, 80);
    const guarded_matrix c0 = x.c;
    const float alpha = 1.0f, beta = 1.0f;
    const int64_t three = 3;
    zeb_blas_mc3_sgemm_sm_01_10("N", "N", &three, &three, &k, &alpha, x.a.data(), &x.lda,
                                x.b.data(), &x.ldb, &beta, x.c.data(), &x.ldc);
    EXPECT_TRUE(same_storage(x.c.storage, c0.storage));
  }
}

// ---------------------------------------------------------------------------
// The family entries
// ---------------------------------------------------------------------------

struct entry_family {
  const char* name;
  gemm_entry entry;
};
const entry_family entry_families[] = {{"mc3", zeb_blas_mc3_xsgemm},
                                       {"avx2", zeb_blas_avx2_xsgemm},
                                       {"avx512", zeb_blas_avx512_xsgemm}};

class SmallGemmEntry : public ::testing::TestWithParam<entry_family> {
 protected:
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

const char* const transposition_pairs[] = {"NN", "NT", "TN", "TT", "NC", "CN", "CC", "TC", "ct"};
const float special_scalars[] = {0.0f, 1.0f, -1.0f, 0.5f, quiet_nan};

::testing::AssertionResult entry_matches_reference(gemm_entry entry, const char* pair, int64_t m,
                                                   int64_t n, int64_t k, float alpha, float beta,
                                                   int64_t padding, uint64_t seed) {
  gemm_operands x(pair[0], pair[1], m, n, k, padding, beta == 0.0f, seed);
  const auto expected = reference_gemm(pair[0], pair[1], m, n, k, alpha, x.a.data(), x.lda,
                                       x.b.data(), x.ldb, beta, x.c);
  entry(&pair[0], &pair[1], &m, &n, &k, &alpha, x.a.data(), &x.lda, x.b.data(), &x.ldb, &beta,
        x.c.data(), &x.ldc);
  ::testing::AssertionResult result = matches_reference(x.c, expected);
  if (result) result = x.inputs_unchanged();
  if (!result)
    result << " (" << pair << " " << m << "x" << n << "x" << k << " alpha " << alpha << " beta "
           << beta << " padding " << padding << ")";
  return result;
}

// Every m, n and k from 1 to 24; the transposition pairs and the scalars turn
// with the shape, so that each pair and each scalar pair meets many shapes.
TEST_P(SmallGemmEntry, EverySmallShapeMatchesTheReference) {
  const gemm_entry entry = GetParam().entry;
  uint64_t turn = 0;
  for (int64_t m = 1; m <= 24; ++m)
    for (int64_t n = 1; n <= 24; ++n)
      for (int64_t k = 1; k <= 24; ++k, ++turn) {
        const char* pair = transposition_pairs[turn % 9];
        const float alpha = special_scalars[(turn / 9) % 5];
        const float beta = special_scalars[(turn / 45 + turn) % 5];
        ASSERT_TRUE(entry_matches_reference(entry, pair, m, n, k, alpha, beta, turn % 3, turn));
      }
}

// Every pair with every scalar pair, on shapes each family sends down
// different paths.
TEST_P(SmallGemmEntry, EveryPairAndScalarMatchesTheReference) {
  const gemm_entry entry = GetParam().entry;
  struct shape {
    int64_t m, n, k;
  };
  uint64_t seed = 100;
  for (const shape& s :
       {shape{6, 7, 6}, shape{5, 5, 5}, shape{3, 10, 40}, shape{37, 4, 100}, shape{70, 30, 20}})
    for (const char* pair : transposition_pairs)
      for (float alpha : special_scalars)
        for (float beta : special_scalars)
          ASSERT_TRUE(entry_matches_reference(entry, pair, s.m, s.n, s.k, alpha, beta, 2, ++seed));
}

// The boundaries of the rules: row strips, column groups and blocks, depth
// blocks, the small-path choice, the tall-and-skinny and the 6 x 6 tests.
TEST_P(SmallGemmEntry, RuleBoundariesMatchTheReference) {
  const gemm_entry entry = GetParam().entry;
  struct shape {
    int64_t m, n, k;
  };
  std::vector<shape> shapes;
  for (int64_t m : {15, 16, 17, 47, 48, 49, 95, 96, 97}) shapes.push_back({m, 9, 13});
  for (int64_t n : {5, 6, 7, 8, 9, 12, 13, 18, 19, 24, 25, 26}) shapes.push_back({20, n, 11});
  for (int64_t n : {71, 72, 73, 95, 96, 97, 127, 128, 129}) shapes.push_back({17, n, 5});
  for (int64_t k :
       {95, 96, 97, 191, 192, 193, 255, 256, 257, 383, 384, 385, 511, 512, 513, 767, 768, 769})
    shapes.push_back({9, 7, k});
  for (int64_t m : {55, 56, 71, 72, 191, 192}) shapes.push_back({m, m + 1, 30});
  shapes.push_back({191, 200, 20});
  for (int64_t n = 2; n <= 15; ++n) {
    shapes.push_back({37, n, 24 * n});
    shapes.push_back({37, n, 24 * n - 1});
  }
  for (int64_t n = 1; n <= 9; ++n) shapes.push_back({6, n, 6});
  uint64_t turn = 0;
  for (const shape& s : shapes)
    for (const char* pair : {"NN", "NT", "TN", "TT", "CN"}) {
      ++turn;
      const float beta = special_scalars[turn % 5];
      const float alpha = turn % 7 == 0 ? quiet_nan : -0.5f;
      ASSERT_TRUE(entry_matches_reference(entry, pair, s.m, s.n, s.k, alpha, beta, turn % 4, turn));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SmallGemmEntry, ::testing::ValuesIn(entry_families),
                         [](const ::testing::TestParamInfo<entry_family>& info) {
                           return std::string(info.param.name);
                         });

// Each rule of an entry sends its shape to the routine it names: the entry's
// result equals that routine's bit for bit.
enum class path { tall_skinny, six, small, blocked, direct, tiny };

struct routed_case {
  const char* family;
  const char* pair;
  int64_t m, n, k;
  float beta;
  path expected;
};

const routed_case routed_cases[] = {
    {"avx512", "TN", 100, 15, 360, 0.5f, path::tall_skinny},
    {"avx512", "tn", 40, 2, 48, 0.0f, path::tall_skinny},
    {"avx512", "TN", 40, 2, 47, 1.0f, path::small},
    {"avx512", "CN", 100, 15, 360, 0.5f, path::small},
    {"avx512", "TN", 3, 10, 100, 1.0f, path::small},
    {"avx512", "TN", 3, 11, 100, 1.0f, path::small},
    {"avx512", "NN", 191, 300, 20, 0.0f, path::small},
    {"avx512", "NT", 300, 191, 20, 1.0f, path::small},
    {"avx512", "NN", 192, 192, 20, 0.0f, path::blocked},
    {"avx512", "TN", 200, 100, 20, 1.0f, path::blocked},
    {"avx512", "TN", 150, 200, 300, 1.0f, path::small},
    {"avx512", "TT", 500, 4, 50, 0.0f, path::direct},
    // The narrow transposed products of the small path, short and deep.
    {"avx512", "TN", 3, 10, 4, 0.0f, path::direct},
    {"avx512", "tN", 2, 15, 8, 0.5f, path::direct},
    {"avx512", "TN", 1, 15, 9, 1.0f, path::direct},
    {"avx2", "TN", 3, 10, 3, 0.5f, path::direct},
    {"avx2", "TN", 2, 15, 30, 0.0f, path::direct},
    {"avx2", "NN", 6, 7, 6, 0.0f, path::six},
    {"avx2", "NN", 6, 7, 6, quiet_nan, path::six},
    {"avx2", "NT", 6, 7, 6, 1.0f, path::small},
    {"avx2", "NN", 71, 100, 30, 0.5f, path::small},
    {"avx2", "NN", 72, 72, 30, 0.5f, path::blocked},
    {"avx2", "TN", 55, 100, 30, 1.0f, path::small},
    {"avx2", "TT", 56, 56, 30, 1.0f, path::blocked},
    {"mc3", "TN", 10, 10, 10, 1.0f, path::tiny},
    // Outside the tiny products the mc3 entry scales C by beta first and
    // sends products under 4 rows, 8 columns or 4 depth steps to the direct
    // path (in the column form, scaling first is what the direct path does).
    {"mc3", "NN", 3, 10, 11, 1.0f, path::direct},
    {"mc3", "NN", 10, 7, 10, 0.5f, path::direct},
};

TEST(SmallGemmRoutes, EachRuleChoosesItsRoutine) {
  for (const routed_case& r : routed_cases) {
    if (!zeb::family_test::requirement_of(r.family).supported()) {
      coverage->skipped.insert(r.family);
      continue;
    }
    coverage->run.insert(r.family);
    const std::string family_name = r.family;
    const nocopy_family* family = nullptr;
    for (const nocopy_family& f : nocopy_families)
      if (family_name == f.name) family = &f;
    gemm_entry entry = family != nullptr ? family->entry : zeb_blas_mc3_xsgemm;
    gemm_operands x(r.pair[0], r.pair[1], r.m, r.n, r.k, 1, r.beta == 0.0f, 7);
    guarded_matrix expected = x.c;
    const float alpha = 1.5f;
    entry(&r.pair[0], &r.pair[1], &r.m, &r.n, &r.k, &alpha, x.a.data(), &x.lda, x.b.data(), &x.ldb,
          &r.beta, x.c.data(), &x.ldc);
    float* target = expected.data();
    switch (r.expected) {
      case path::tall_skinny:
        zeb_blas_avx512_sgemm_t_smalln(&r.m, &r.n, &r.k, &alpha, x.a.data(), &x.lda, x.b.data(),
                                       &x.ldb, &r.beta, target, &x.ldc);
        break;
      case path::six:
        (r.beta == 0.0f ? zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6_b0
                        : zeb_blas_avx2_sgemm_nocopy_anbn_meq6_keq6)(
            "N", "N", &r.m, &r.n, &r.k, &alpha, x.a.data(), &x.lda, x.b.data(), &x.ldb, &r.beta,
            target, &x.ldc);
        break;
      case path::small:
      case path::blocked:
        run_records(*family, r.expected == path::small, &r.pair[0], &r.pair[1], r.m, r.n, r.k,
                    alpha, x.a.data(), x.lda, x.b.data(), x.ldb, r.beta, target, x.ldc);
        break;
      case path::direct:
        (family != nullptr ? family->direct : zeb_blas_mc3_sgemm_pst)(
            &r.pair[0], &r.pair[1], &r.m, &r.n, &r.k, &alpha, x.a.data(), &x.lda, x.b.data(),
            &x.ldb, &r.beta, target, &x.ldc);
        break;
      case path::tiny:
        zeb_blas_mc3_sgemm_sm_01_10(&r.pair[0], &r.pair[1], &r.m, &r.n, &r.k, &alpha, x.a.data(),
                                    &x.lda, x.b.data(), &x.ldb, &r.beta, target, &x.ldc);
        break;
    }
    EXPECT_TRUE(same_storage(x.c.storage, expected.storage))
        << r.family << " " << r.pair << " " << r.m << "x" << r.n << "x" << r.k;
    // And the product is right, whichever routine computed it.
    const auto reference = reference_gemm(
        r.pair[0], r.pair[1], r.m, r.n, r.k, alpha, x.a.data(), x.lda, x.b.data(), x.ldb, r.beta,
        gemm_operands(r.pair[0], r.pair[1], r.m, r.n, r.k, 1, r.beta == 0.0f, 7).c);
    EXPECT_TRUE(matches_reference(x.c, reference)) << r.family << " " << r.pair;
  }
}

// ---------------------------------------------------------------------------
// The strict reproducible mode, in child processes
// ---------------------------------------------------------------------------

constexpr const char* child_variable = "ZEB_GEMM_SMALL_CHILD";

bool is_child(const char* role) {
  const char* value = std::getenv(child_variable);
  return value != nullptr && std::strcmp(value, role) == 0;
}

void expect_child_passes(const char* test, const char* role, const char* cbwr) {
  const auto child = zeb::test::run_test_in_child(
      test, child_variable, role,
      {{"ZEB_CBWR", cbwr}, {"ZEB_ENABLE_INSTRUCTIONS", nullptr}, {"ORVEX_ISA_DISABLE", nullptr}});
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// The strict order of the blocked path: C pre-scaled by beta (outside
// {0, 1}), then per depth block of KC a running fused sum from +0 of
// (alpha*op(A)(i, p))*op(B)(p, j), added to C (stored for the first block
// when beta is 0).
float strict_model(char transa, char transb, const float* a, int64_t lda, const float* b,
                   int64_t ldb, int64_t k, int64_t kc, int64_t i, int64_t j, float alpha,
                   float beta, float c0) {
  float c = beta == 0.0f ? 0.0f : beta == 1.0f ? c0 : beta * c0;
  for (int64_t kk = 0; kk < k; kk += kc) {
    float sum = 0.0f;
    for (int64_t p = kk; p < kk + kc && p < k; ++p)
      sum = fused(alpha * op_element(transa, a, lda, i, p), op_element(transb, b, ldb, p, j), sum);
    c = (kk == 0 && beta == 0.0f) ? sum : c + sum;
  }
  return c;
}

// The depth block KC of the blocked path: the whole depth up to a limit,
// halves up to a second one, a fixed block beyond.
int64_t strict_kc(bool avx512, int64_t k) {
  const int64_t whole = avx512 ? 384 : 256, half = avx512 ? 767 : 383, large = avx512 ? 384 : 192;
  return k <= whole ? k : k <= half ? (k + 1) / 2 : large;
}

// One product through the public entry with the operands at the given
// offsets from a 64-byte boundary and padded leading dimensions; the
// elements of C after it.
std::vector<float> strict_product(const char* pair, int64_t m, int64_t n, int64_t k, float beta,
                                  int64_t offset_a, int64_t offset_b, int64_t offset_c,
                                  int64_t padding, std::vector<float>* c_before = nullptr) {
  const bool ta = transposed(pair[0]), tb = transposed(pair[1]);
  const int64_t a_rows = ta ? k : m, a_cols = ta ? m : k, b_rows = tb ? n : k, b_cols = tb ? k : n;
  guarded_matrix a(a_rows, a_cols, a_rows + padding, offset_a);
  guarded_matrix b(b_rows, b_cols, b_rows + 2 * padding, offset_b);
  guarded_matrix c(m, n, m + 3 * padding, offset_c);
  value_source values{static_cast<uint64_t>(m * 1000003 + n * 1009 + k)};
  a.fill(values);
  b.fill(values);
  c.fill(values);
  if (c_before != nullptr) *c_before = c.elements();
  const float alpha = 0.625f;
  sgemm_(&pair[0], &pair[1], &m, &n, &k, &alpha, a.data(), &a.ld, b.data(), &b.ld, &beta, c.data(),
         &c.ld, 1, 1);
  EXPECT_TRUE(c.guards_intact());
  return c.elements();
}

void strict_mode_checks(bool avx512) {
  ASSERT_NE(zeb_serv_cbwr_get(-1) & 0x10000, 0);
  struct shape {
    const char* pair;
    int64_t m, n, k;
  };
  // Shapes that the shape-dependent paths would otherwise take (tiny, 6 x 6,
  // tall-and-skinny, no-copy, direct), and blocked ones up to 300^3.
  const shape shapes[] = {{"NN", 1, 1, 1},     {"NN", 4, 4, 4},      {"TN", 2, 3, 2},
                          {"NN", 6, 7, 6},     {"NN", 7, 5, 100},    {"TN", 100, 4, 1000},
                          {"TT", 500, 4, 50},  {"NT", 191, 13, 50},  {"CN", 33, 300, 17},
                          {"TN", 70, 90, 800}, {"NN", 300, 300, 300}};
  for (const shape& s : shapes)
    for (float beta : {0.0f, 1.0f, 0.5f}) {
      std::vector<float> c0;
      const std::vector<float> first = strict_product(s.pair, s.m, s.n, s.k, beta, 0, 0, 0, 0, &c0);
      // Every offset of the three operands from a 64-byte boundary, with
      // different leading dimensions, gives the same bits.
      for (int64_t offset = 1; offset < 16; ++offset) {
        const std::vector<float> moved = strict_product(
            s.pair, s.m, s.n, s.k, beta, offset, (offset * 7) % 16, (offset * 11) % 16, offset % 4);
        ASSERT_TRUE(same_storage(moved, first))
            << s.pair << " " << s.m << "x" << s.n << "x" << s.k << " offset " << offset;
        if (s.m * s.n * s.k > 1000000 && offset > 3) break;  // keep the largest quick
      }
      // And they are the fixed order of the blocked path with its
      // reproducible kernels (checked where the model is quick).
      if (s.m * s.n * s.k <= 400000) {
        const bool ta = transposed(s.pair[0]), tb = transposed(s.pair[1]);
        const int64_t a_rows = ta ? s.k : s.m, a_cols = ta ? s.m : s.k;
        const int64_t b_rows = tb ? s.n : s.k, b_cols = tb ? s.k : s.n;
        guarded_matrix a(a_rows, a_cols, a_rows, 0), b(b_rows, b_cols, b_rows, 0);
        value_source values{static_cast<uint64_t>(s.m * 1000003 + s.n * 1009 + s.k)};
        a.fill(values);
        b.fill(values);
        const int64_t kc = strict_kc(avx512, s.k);
        for (int64_t j = 0; j < s.n; ++j)
          for (int64_t i = 0; i < s.m; ++i) {
            const float expected =
                strict_model(s.pair[0], s.pair[1], a.data(), a.ld, b.data(), b.ld, s.k, kc, i, j,
                             0.625f, beta, c0[static_cast<size_t>(i + j * s.m)]);
            ASSERT_TRUE(same_bits(first[static_cast<size_t>(i + j * s.m)], expected))
                << s.pair << " " << s.m << "x" << s.n << "x" << s.k << " beta " << beta << " C("
                << i << "," << j << ")";
          }
      }
    }
  // A single row is no longer a matrix-vector product: it equals the
  // matching row of a larger product.
  for (const char* pair : {"NN", "TN", "NT", "TT"}) {
    const int64_t m = 9, n = 37, k = 300, one = 1;
    const bool ta = transposed(pair[0]), tb = transposed(pair[1]);
    guarded_matrix a(ta ? k : m, ta ? m : k, ta ? k : m, 0),
        b(tb ? n : k, tb ? k : n, tb ? n : k, 0);
    value_source values{5};
    a.fill(values);
    b.fill(values);
    guarded_matrix c(m, n, m, 0);
    c.fill(0.0f);
    const float alpha = 1.0f, beta = 0.0f;
    sgemm_(&pair[0], &pair[1], &m, &n, &k, &alpha, a.data(), &a.ld, b.data(), &b.ld, &beta,
           c.data(), &c.ld, 1, 1);
    for (int64_t i : {0, 4, 8}) {
      guarded_matrix row(1, n, 1, 0);
      const float* a_row = ta ? a.data() + i * a.ld : a.data() + i;
      sgemm_(&pair[0], &pair[1], &one, &n, &k, &alpha, a_row, &a.ld, b.data(), &b.ld, &beta,
             row.data(), &row.ld, 1, 1);
      for (int64_t j = 0; j < n; ++j)
        ASSERT_EQ(bits_of(row.at(0, j)), bits_of(c.at(i, j))) << pair << " row " << i << " " << j;
    }
  }
}

TEST(SmallGemmStrict, Avx2BranchIsReproducibleEndToEnd) {
  if (!is_child("avx2")) {
    ZEB_REQUIRE("avx2");
    expect_child_passes("SmallGemmStrict.Avx2BranchIsReproducibleEndToEnd", "avx2", "AVX2,STRICT");
    return;
  }
  strict_mode_checks(false);
}

TEST(SmallGemmStrict, Avx512BranchIsReproducibleEndToEnd) {
  if (!is_child("avx512")) {
    ZEB_REQUIRE("avx512");
    expect_child_passes("SmallGemmStrict.Avx512BranchIsReproducibleEndToEnd", "avx512",
                        "AVX512,STRICT");
    return;
  }
  strict_mode_checks(true);
}

}  // namespace
