// Plane-rotation sequences: every family's left-side kernels against the
// sequential application with that family's rounding, bit for bit; slasr on
// both sides; slasr3's direct application bit for bit against k calls of
// slasr and its accumulated application within rounding; the in-place
// square transposition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"
#include "tests/family_support.h"

namespace {

using kernel = decltype(&zeb_lapack_ps_def_slasr_lvf);

struct kernel_family {
  const char* name;
  bool fused;
  kernel kernels[6];  // lvf, lvb, ltf, ltb, lbf, lbb
};

const kernel_family families[] = {
    {"def",
     false,
     {zeb_lapack_ps_def_slasr_lvf, zeb_lapack_ps_def_slasr_lvb, zeb_lapack_ps_def_slasr_ltf,
      zeb_lapack_ps_def_slasr_ltb, zeb_lapack_ps_def_slasr_lbf, zeb_lapack_ps_def_slasr_lbb}},
    {"mc3",
     false,
     {zeb_lapack_ps_mc3_slasr_lvf, zeb_lapack_ps_mc3_slasr_lvb, zeb_lapack_ps_mc3_slasr_ltf,
      zeb_lapack_ps_mc3_slasr_ltb, zeb_lapack_ps_mc3_slasr_lbf, zeb_lapack_ps_mc3_slasr_lbb}},
    {"avx2",
     true,
     {zeb_lapack_ps_avx2_slasr_lvf, zeb_lapack_ps_avx2_slasr_lvb, zeb_lapack_ps_avx2_slasr_ltf,
      zeb_lapack_ps_avx2_slasr_ltb, zeb_lapack_ps_avx2_slasr_lbf, zeb_lapack_ps_avx2_slasr_lbb}},
    {"avx512",
     true,
     {zeb_lapack_ps_avx512_slasr_lvf, zeb_lapack_ps_avx512_slasr_lvb,
      zeb_lapack_ps_avx512_slasr_ltf, zeb_lapack_ps_avx512_slasr_ltb,
      zeb_lapack_ps_avx512_slasr_lbf, zeb_lapack_ps_avx512_slasr_lbb}},
};

// The kernels' order, as slasr's options.
const char kernel_pivot[6] = {'V', 'V', 'T', 'T', 'B', 'B'};
const char kernel_direct[6] = {'F', 'B', 'F', 'B', 'F', 'B'};

zeb::family_test::coverage_report* coverage =
    zeb::family_test::add_coverage_report("left-side rotation kernels");

// Rotations of random angles, with a few exact identities among them.
void random_rotations(int64_t count, uint64_t seed, std::vector<float>& c, std::vector<float>& s) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f);
  c.assign(static_cast<size_t>(count > 0 ? count : 1), 1.0f);
  s.assign(c.size(), 0.0f);
  for (int64_t j = 0; j < count; ++j) {
    if (j % 7 == 3) continue;  // identity
    const float theta = angle(generator);
    c[j] = std::cos(theta);
    s[j] = std::sin(theta);
  }
}

// Rotations close to the identity, with sines from 1e-1 down to 1e-35, as
// the converged parts of a bidiagonal give them. Their products in an
// accumulated window fall far below the smallest normal number.
void small_rotations(int64_t count, uint64_t seed, std::vector<float>& c, std::vector<float>& s) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> exponent(-35.0f, -1.0f);
  c.assign(static_cast<size_t>(count > 0 ? count : 1), 1.0f);
  s.assign(c.size(), 0.0f);
  for (int64_t j = 0; j < count; ++j) {
    const double sine = (j % 2 == 0 ? 1.0 : -1.0) * std::pow(10.0, exponent(generator));
    s[j] = static_cast<float>(sine);
    c[j] = static_cast<float>(std::sqrt(1.0 - sine * sine));
  }
}

std::vector<float> random_floats(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = uniform(generator);
  return v;
}

// One rotation on (first, second), with separate or fused rounding.
void rotate_pair(bool fused, float c, float s, float& first, float& second) {
  const float x = first, y = second;
  if (fused) {
    first = std::fma(c, x, s * y);
    second = std::fma(c, y, -(s * x));
  } else {
    first = c * x + s * y;
    second = c * y - s * x;
  }
}

// The sequential application, one rotation at a time over every column
// (side 'L') or row (side 'R'), in the order the options give.
void sequential(bool fused, char side, char pivot, char direct, int64_t m, int64_t n,
                const float* c, const float* s, float* a, int64_t lda) {
  const int64_t z = side == 'L' ? m : n;
  const int64_t lines = side == 'L' ? n : m;
  auto at = [&](int64_t position, int64_t line) -> float& {
    return side == 'L' ? a[position + line * lda] : a[line + position * lda];
  };
  for (int64_t t = 0; t < z - 1; ++t) {
    const int64_t j = direct == 'F' ? t : z - 2 - t;
    int64_t p1 = j, p2 = j + 1;
    if (pivot == 'T') p1 = 0;
    if (pivot == 'B') p2 = z - 1;
    for (int64_t line = 0; line < lines; ++line)
      rotate_pair(fused, c[j], s[j], at(p1, line), at(p2, line));
  }
}

::testing::AssertionResult same_bits(const std::vector<float>& actual,
                                     const std::vector<float>& expected) {
  for (size_t i = 0; i < actual.size(); ++i)
    if (std::memcmp(&actual[i], &expected[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure()
             << "element " << i << ": " << actual[i] << " instead of " << expected[i];
  return ::testing::AssertionSuccess();
}

struct shape {
  int64_t m, n, lda;
};
// Rows around the tile heights (4 and 8), columns around the group widths.
const shape kernel_shapes[] = {{1, 5, 1},   {2, 1, 3},   {2, 9, 2},   {3, 4, 5},  {5, 8, 5},
                               {8, 8, 9},   {9, 16, 11}, {10, 17, 10}, {17, 3, 20}, {33, 19, 40},
                               {64, 24, 64}};

class LapackRotationKernels : public ::testing::TestWithParam<kernel_family> {};

TEST_P(LapackRotationKernels, MatchTheSequentialApplicationBitForBit) {
  const kernel_family& family = GetParam();
  ZEB_REQUIRE_LISTED_FAMILY(family.name, coverage);
  for (const shape& sh : kernel_shapes) {
    for (int which = 0; which < 6; ++which) {
      SCOPED_TRACE(::testing::Message() << family.name << " kernel " << kernel_pivot[which]
                                        << kernel_direct[which] << " m=" << sh.m << " n=" << sh.n);
      std::vector<float> c, s;
      random_rotations(sh.m - 1, 17 * sh.m + which, c, s);
      std::vector<float> a = random_floats(static_cast<size_t>(sh.lda * sh.n), 5 * sh.n + which);
      std::vector<float> expected = a;
      sequential(family.fused, 'L', kernel_pivot[which], kernel_direct[which], sh.m, sh.n,
                 c.data(), s.data(), expected.data(), sh.lda);
      family.kernels[which](&sh.m, &sh.n, c.data(), s.data(), a.data(), &sh.lda);
      // Padding rows are compared too: they must come back untouched.
      EXPECT_TRUE(same_bits(a, expected));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, LapackRotationKernels, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.name); });

// The family the dispatchers bind to, and whether it fuses.
bool dispatched_family_fuses() {
  const int family = zeb_serv_table_family();
  return family == zeb_family_avx2 || family == zeb_family_avx512;
}

TEST(LapackSlasr, EverySidePivotAndDirection) {
  const bool fused = dispatched_family_fuses();
  for (char side : {'L', 'R'})
    for (char pivot : {'V', 'T', 'B'})
      for (char direct : {'F', 'B'})
        for (const shape& sh : {shape{1, 1, 1}, shape{7, 13, 9}, shape{13, 7, 13}}) {
          SCOPED_TRACE(::testing::Message() << side << pivot << direct << " m=" << sh.m
                                            << " n=" << sh.n);
          const int64_t z = side == 'L' ? sh.m : sh.n;
          std::vector<float> c, s;
          random_rotations(z - 1, 3 * z + pivot, c, s);
          std::vector<float> a = random_floats(static_cast<size_t>(sh.lda * sh.n), 11 + direct);
          std::vector<float> expected = a;
          // From the right the plain loops round separately on every family.
          sequential(side == 'L' && fused, side, pivot, direct, sh.m, sh.n, c.data(), s.data(),
                     expected.data(), sh.lda);
          zeb_lapack_slasr(&side, &pivot, &direct, &sh.m, &sh.n, c.data(), s.data(), a.data(),
                           &sh.lda, 1, 1, 1);
          EXPECT_TRUE(same_bits(a, expected));
        }
}

// ---- slasr3 ---------------------------------------------------------------

struct sequences_case {
  int64_t positions, k;
};
// Positions around the window sizes (k and 2k) and several windows.
const sequences_case sequence_cases[] = {{2, 1},  {3, 1},  {9, 1},  {2, 3},  {5, 3},  {6, 3},
                                         {7, 3},  {11, 3}, {20, 3}, {6, 7},  {13, 7}, {14, 7},
                                         {15, 7}, {40, 7}, {45, 16}, {70, 16}};

// Applies k sequences with slasr3, and one after another with slasr.
using rotation_maker = void (*)(int64_t, uint64_t, std::vector<float>&, std::vector<float>&);
void both_ways(char side, char pivot, char direct, int64_t m, int64_t n, int64_t k,
               std::vector<float>& blocked, std::vector<float>& one_by_one, double& column_norm,
               rotation_maker make_rotations = random_rotations) {
  const int64_t z = side == 'L' ? m : n;
  const int64_t ldcs = z + 2, lda = m + 1;
  std::vector<float> cs(static_cast<size_t>(ldcs * 2 * k));
  for (int64_t l = 0; l < k; ++l) {
    std::vector<float> c, s;
    make_rotations(z - 1, 100 * l + z, c, s);
    std::copy(c.begin(), c.begin() + (z - 1), cs.begin() + 2 * l * ldcs);
    std::copy(s.begin(), s.begin() + (z - 1), cs.begin() + (2 * l + 1) * ldcs);
  }
  blocked = random_floats(static_cast<size_t>(lda * n), 7 * m + n);
  one_by_one = blocked;
  column_norm = 0.0;
  for (float x : blocked) column_norm += double(x) * x;
  column_norm = std::sqrt(column_norm);
  int64_t lwork = -1, info = 0;
  float query = 0.0f;
  zeb_lapack_slasr3(&side, &pivot, &direct, &m, &n, &k, cs.data(), &ldcs, blocked.data(), &lda,
                    &query, &lwork, &info, 1, 1, 1);
  ASSERT_EQ(info, 0);
  ASSERT_GE(query, float(std::max(m, n) * k + 4 * k * k));
  lwork = static_cast<int64_t>(query);
  std::vector<float> work(static_cast<size_t>(lwork));
  zeb_lapack_slasr3(&side, &pivot, &direct, &m, &n, &k, cs.data(), &ldcs, blocked.data(), &lda,
                    work.data(), &lwork, &info, 1, 1, 1);
  ASSERT_EQ(info, 0);
  for (int64_t l = 0; l < k; ++l)
    zeb_lapack_slasr(&side, &pivot, &direct, &m, &n, cs.data() + 2 * l * ldcs,
                     cs.data() + (2 * l + 1) * ldcs, one_by_one.data(), &lda, 1, 1, 1);
}

// At most the crossover (32) of the dimension the rotations do not mix, or
// a pivot other than 'V': the direct application, equal to slasr's.
TEST(LapackSlasr3, DirectApplicationEqualsSlasrBitForBit) {
  for (char side : {'L', 'R'})
    for (char pivot : {'V', 'T', 'B'})
      for (char direct : {'F', 'B'})
        for (const sequences_case& sc : sequence_cases)
          for (int64_t across : {int64_t{1}, int64_t{20}, int64_t{32}}) {
            SCOPED_TRACE(::testing::Message() << side << pivot << direct << " positions="
                                              << sc.positions << " k=" << sc.k
                                              << " across=" << across);
            const int64_t m = side == 'L' ? sc.positions : across;
            const int64_t n = side == 'L' ? across : sc.positions;
            std::vector<float> blocked, one_by_one;
            double norm;
            both_ways(side, pivot, direct, m, n, sc.k, blocked, one_by_one, norm);
            EXPECT_TRUE(same_bits(blocked, one_by_one));
          }
}

// Above the crossover the variable pivot accumulates: the same result to
// rounding, the padding rows untouched. Other pivots stay direct.
TEST(LapackSlasr3, AccumulatedApplicationMatchesSlasr) {
  // Accumulation rounds differently: some results must differ in the last
  // bits, or the accumulated path did not run.
  int rounded_differently = 0;
  for (char side : {'L', 'R'})
    for (char pivot : {'V', 'T', 'B'})
      for (char direct : {'F', 'B'})
        for (const sequences_case& sc : sequence_cases) {
          const int64_t across = 37;
          SCOPED_TRACE(::testing::Message() << side << pivot << direct << " positions="
                                            << sc.positions << " k=" << sc.k);
          const int64_t m = side == 'L' ? sc.positions : across;
          const int64_t n = side == 'L' ? across : sc.positions;
          std::vector<float> blocked, one_by_one;
          double norm;
          both_ways(side, pivot, direct, m, n, sc.k, blocked, one_by_one, norm);
          if (pivot != 'V') {
            EXPECT_TRUE(same_bits(blocked, one_by_one));
            continue;
          }
          double error = 0.0;
          for (size_t i = 0; i < blocked.size(); ++i) {
            const double diff = double(blocked[i]) - one_by_one[i];
            error += diff * diff;
          }
          error = std::sqrt(error);
          const int64_t lda = m + 1;
          for (int64_t j = 0; j < n; ++j)
            EXPECT_EQ(blocked[m + j * lda], one_by_one[m + j * lda]) << "padding of column " << j;
          // Each element passes through about 2k rotations either way.
          const double bound = 8.0 * (2 * sc.k + 2) * 5.96e-8 * norm;
          EXPECT_TRUE(error <= bound) << "error " << error << " bound " << bound;
          if (!same_bits(blocked, one_by_one)) ++rounded_differently;
        }
  EXPECT_GT(rounded_differently, 0);
}

// Near-identity rotations: the accumulated windows drop what lies below
// any rounding, and the result still agrees with the sequential one
// element by element.
TEST(LapackSlasr3, RotationsCloseToTheIdentityAccumulateAccurately) {
  for (char side : {'L', 'R'})
    for (char direct : {'F', 'B'}) {
      SCOPED_TRACE(::testing::Message() << side << direct);
      const int64_t positions = 70, across = 37, k = 16;
      const int64_t m = side == 'L' ? positions : across;
      const int64_t n = side == 'L' ? across : positions;
      std::vector<float> blocked, one_by_one;
      double norm;
      both_ways(side, 'V', direct, m, n, k, blocked, one_by_one, norm, small_rotations);
      for (size_t i = 0; i < blocked.size(); ++i) {
        const double bound = 8.0 * (2 * k + 2) * 5.96e-8 * std::fabs(double(one_by_one[i]));
        ASSERT_TRUE(std::fabs(double(blocked[i]) - one_by_one[i]) <= bound + 1e-30)
            << "element " << i << ": " << blocked[i] << " against " << one_by_one[i];
      }
    }
}

TEST(LapackSlasr3, TooSmallAWorkspaceTakesTheDirectApplication) {
  const int64_t m = 40, n = 12, k = 3, ldcs = 12, lda = 40, lwork = 10;
  std::vector<float> cs(static_cast<size_t>(ldcs * 2 * k));
  for (int64_t l = 0; l < k; ++l) {
    std::vector<float> c, s;
    random_rotations(n - 1, l, c, s);
    std::copy(c.begin(), c.end(), cs.begin() + 2 * l * ldcs);
    std::copy(s.begin(), s.end(), cs.begin() + (2 * l + 1) * ldcs);
  }
  std::vector<float> a = random_floats(static_cast<size_t>(lda * n), 3), expected = a;
  std::vector<float> work(static_cast<size_t>(lwork));
  int64_t info = -7;
  zeb_lapack_slasr3("R", "V", "F", &m, &n, &k, cs.data(), &ldcs, a.data(), &lda, work.data(),
                    &lwork, &info, 1, 1, 1);
  EXPECT_EQ(info, 0);
  for (int64_t l = 0; l < k; ++l)
    zeb_lapack_slasr("R", "V", "F", &m, &n, cs.data() + 2 * l * ldcs,
                     cs.data() + (2 * l + 1) * ldcs, expected.data(), &lda, 1, 1, 1);
  EXPECT_TRUE(same_bits(a, expected));
}

// ---- slatsp -----------------------------------------------------------------

TEST(LapackSlatsp, TransposesInPlaceAndExchangesBlocks) {
  for (int64_t n : {1, 2, 3, 4, 5, 9, 127, 128, 129, 300}) {
    const int64_t lda = n + 3;
    std::vector<float> a = random_floats(static_cast<size_t>(lda * n), n);
    const std::vector<float> original = a;
    zeb_lapack_slatsp("T", &n, &n, a.data(), &lda, nullptr, &lda, 1);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < lda; ++i) {
        const float expected = i < n ? original[j + i * lda] : original[i + j * lda];
        ASSERT_EQ(a[i + j * lda], expected) << "n=" << n << " (" << i << ", " << j << ")";
      }
  }
  const int64_t m = 6, n = 9, lda = 7, ldb = 10;
  std::vector<float> a = random_floats(static_cast<size_t>(lda * n), 1);
  std::vector<float> b = random_floats(static_cast<size_t>(ldb * m), 2);
  const std::vector<float> a0 = a, b0 = b;
  zeb_lapack_slatsp("E", &m, &n, a.data(), &lda, b.data(), &ldb, 1);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) {
      EXPECT_EQ(a[i + j * lda], b0[j + i * ldb]);
      EXPECT_EQ(b[j + i * ldb], a0[i + j * lda]);
    }
}

}  // namespace
