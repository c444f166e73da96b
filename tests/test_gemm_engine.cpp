// The blocked SGEMM engine of the avx2 and avx512 families, called through
// the families' exported routines: the family entries and the direct paths
// against a double-precision reference within a k*eps bound; the packers,
// the micro-kernels (reproducible and plain) and the strict reproducible mode
// bit for bit against scalar models of their fixed order of operations; the
// buffer plan, strategy and kernel-info records; and the no-buffer fallback.
// Every output lies in a guarded buffer whose guards must come back
// untouched, and the inputs must be left unchanged. Families the processor
// lacks are skipped with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "blas/gemm.h"
#include "blas/gemm_engine.h"
#include "service/memory.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "zeb.h"

namespace {

// ---------------------------------------------------------------------------
// The families
// ---------------------------------------------------------------------------

using gemm_entry = decltype(&zeb_blas_avx2_xsgemm);
using packer = decltype(&zeb_blas_avx2_sgemm_scopy_down24_ea);
using micro_kernel = decltype(&zeb_blas_avx2_sgemm_kernel_0);

// A family of the list in tests/family_support.h and its engine.
struct engine_family {
  const char* name;
  // Strip widths of the packed blocks: A is packed m_r rows at a time and B n_r columns at a time.
  // The expected layouts and the kernel model below are all derived from these two numbers.
  int m_r, n_r;
  // Plain kernels that keep two running sums in some edge tiles.
  bool (*two_sums)(int width, int columns);
  // Both have the same signature, so a test can run one product through either and compare the
  // results.
  gemm_entry entry, direct;
  // Down packers read item t at depth p from source[t + p*ld], right packers from source[p +
  // t*ld]. The order here must stay that of the macro's arguments.
  packer down_a, right_a, right_b, down_b;
  // The b0 kernels store their sums over C and the other two add to it. The cnr kernels keep one
  // running sum in all tiles, while the plain ones follow two_sums.
  micro_kernel kernel, kernel_b0, kernel_cnr, kernel_b0_cnr;
  // Wrappers around the kernels that look at beta to decide between storing and adding.
  decltype(&zeb_blas_avx2_sgemm_ker0) ker0, ker0_cnr;
  decltype(&zeb_blas_avx2_sgemm_copyan) copyan, copyat, copybn, copybt;
  decltype(&zeb_blas_avx2_sgemm_initialize_strategy) initialize_strategy;
  decltype(&zeb_blas_avx2_sgemm_check_strategy) check_strategy;
  decltype(&zeb_blas_avx2_sgemm_initialize_kernel_info) initialize_kernel_info;
  decltype(&zeb_blas_avx2_sgemm_initialize_buffers) initialize_buffers;
  decltype(&zeb_blas_avx2_sgemm_get_bufs) get_bufs;
  decltype(&zeb_blas_avx2_sgemm_free_bufs) free_bufs;
  decltype(&zeb_blas_avx2_s_generic_fullacopybcopy) driver;
  decltype(&zeb_blas_avx2_s_pst_wrapper) fallback;
  decltype(&zeb_blas_avx2_sgemm_mscale_wrapper) mscale_wrapper;
  // Depth-block rule: whole depth up to whole_limit, halves up to
  // half_limit, large beyond.
  int64_t whole_limit, half_limit, large;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing parameter would be
// shown as a dump of the struct's bytes.
void PrintTo(const engine_family& family, std::ostream* out) { *out << family.name; }

// Takes the strip widths of a tile, not the size of the whole block. An 8 x 4 tile has two sums,
// whereas 16 x 4, 8 x 2 and 1 x 4 have one.
bool avx2_two_sums(int width, int columns) {
  return ((width == 8 || width == 4 || width == 2) && (columns == 4 || columns == 1)) ||
         (width == 1 && columns == 1);
}
// For a family whose plain kernels keep a single running sum in all tiles, so that plain and
// reproducible results must agree everywhere.
bool one_sum(int, int) { return false; }

// Expands to the initializers from entry to mscale_wrapper. Initialization is by position and
// several neighbours share a type, so an exchange of two names here or in the struct would still
// compile and test the wrong routine.
#define ZEB_ENGINE_FAMILY(f, down_a, right_a, right_b, down_b)                                 \
  zeb_blas_##f##_xsgemm, zeb_blas_##f##_sgemm_pst, zeb_blas_##f##_sgemm_scopy_##down_a##_ea,   \
      zeb_blas_##f##_sgemm_scopy_##right_a##_ea, zeb_blas_##f##_sgemm_scopy_##right_b##_ea,    \
      zeb_blas_##f##_sgemm_scopy_##down_b##_ea, zeb_blas_##f##_sgemm_kernel_0,                 \
      zeb_blas_##f##_sgemm_kernel_0_b0, zeb_blas_##f##_sgemm_kernel_0_cnr,                     \
      zeb_blas_##f##_sgemm_kernel_0_b0_cnr, zeb_blas_##f##_sgemm_ker0,                         \
      zeb_blas_##f##_sgemm_ker0_cnr, zeb_blas_##f##_sgemm_copyan, zeb_blas_##f##_sgemm_copyat, \
      zeb_blas_##f##_sgemm_copybn, zeb_blas_##f##_sgemm_copybt,                                \
      zeb_blas_##f##_sgemm_initialize_strategy, zeb_blas_##f##_sgemm_check_strategy,           \
      zeb_blas_##f##_sgemm_initialize_kernel_info, zeb_blas_##f##_sgemm_initialize_buffers,    \
      zeb_blas_##f##_sgemm_get_bufs, zeb_blas_##f##_sgemm_free_bufs,                           \
      zeb_blas_##f##_s_generic_fullacopybcopy, zeb_blas_##f##_s_pst_wrapper,                   \
      zeb_blas_##f##_sgemm_mscale_wrapper

// The last three numbers are the depth-block rule. On avx2 a depth of 256 stays whole, 300 is
// halved to 150, and 400 is cut into blocks of 192.
const engine_family all_families[] = {
    {"avx2", 24, 4, avx2_two_sums,
     ZEB_ENGINE_FAMILY(avx2, down24, right24, right4, down4), 256, 383, 192},
    {"avx512", 48, 8, one_sum,
     ZEB_ENGINE_FAMILY(avx512, down48, right48, right8, down8), 384, 767, 384},
};

zeb::family_test::coverage_report* const coverage =
    zeb::family_test::add_coverage_report("matrix-multiply engine");

class GemmEngine : public ::testing::TestWithParam<engine_family> {
 protected:
  // Runs before the test body, so a family the processor lacks is skipped before its instructions
  // are executed.
  void SetUp() override { ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage); }
};

#ifdef ZEB_EMULATED
// A constant instead of conditional code in the tests, so both the short and the full lists of
// cases are compiled in either build.
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

// ---------------------------------------------------------------------------
// Values and bit patterns
// ---------------------------------------------------------------------------

uint32_t bits_of(float value) {
  uint32_t bits;
  // Comparing bit patterns tells -0 from +0 and one NaN payload from another, and lets a NaN equal
  // itself, none of which == on floats does.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
float from_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
const float quiet_nan = std::numeric_limits<float>::quiet_NaN();
// A NaN with a payload of its own, to see whether packing keeps it.
const float payload_nan = from_bits(0x7fc12345u);
// The guard value around outputs, a NaN no computation produces.
const uint32_t guard_bits = 0x7fa5a5a5u;

// One rounding for the product and the sum together, as in the fused vector instructions. Written
// as a*b + c it could round twice and differ in the last bit.
float fused(float a, float b, float c) { return std::fmaf(a, b, c); }

// A given count and seed yield the same values again, so a test can rebuild its data. Magnitudes
// stay at or below 1, so a sum of k products cannot exceed k in size and no test depth comes near
// overflow.
std::vector<float> random_values(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(generator);
  return values;
}

// ---------------------------------------------------------------------------
// A guarded column-major matrix
// ---------------------------------------------------------------------------

constexpr int64_t guard_elements = 64;

// Column-major storage in which both the 64 elements at either end and the ld - rows elements
// below each column act as guards.
struct guarded_matrix {
  int64_t rows, cols, ld;
  std::vector<float> storage;  // guard, ld*cols elements, guard

  // The whole storage starts as the guard pattern, so padding rows need no marking of their own.
  // With ld 5 and 3 columns it holds 15 + 128 = 143 elements; with no columns just the two end
  // guards remain.
  guarded_matrix(int64_t rows_, int64_t cols_, int64_t ld_)
      : rows(rows_), cols(cols_), ld(ld_),
        storage(static_cast<size_t>(ld_ * (cols_ > 0 ? cols_ : 0) + 2 * guard_elements),
                from_bits(guard_bits)) {}
  float* data() { return storage.data() + guard_elements; }
  // There is no range check: i from rows to ld - 1 lands in the padding.
  float& at(int64_t i, int64_t j) { return data()[i + j * ld]; }
  // Takes the values densely, with rows as their leading dimension, so at least rows*cols of them
  // are needed. Padding and end guards keep their pattern.
  void fill(const std::vector<float>& values) {
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) at(i, j) = values[static_cast<size_t>(i + j * rows)];
  }
  // Whether every element outside the rows x cols block holds the guard.
  bool guards_intact() const {
    for (size_t index = 0; index < storage.size(); ++index) {
      // Negative in the front guard and at least ld*cols in the back one.
      int64_t offset = static_cast<int64_t>(index) - guard_elements;
      // With rows 2 and ld 5, offset 6 is row 1 of column 1 and inside, while offset 7 has
      // remainder 2 and is padding.
      bool inside = offset >= 0 && offset < ld * cols && offset % ld < rows;
      // The guard is a NaN, which compares unequal even to itself, so the test has to be on bits.
      if (!inside && bits_of(storage[index]) != guard_bits) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// The reference product and its bound
// ---------------------------------------------------------------------------

bool transposed(char code) { return code != 'N' && code != 'n'; }

// The pads are added to the smallest legal leading dimension of the matrix as stored, that is,
// after transposition has swapped its sides.
struct product_case {
  char transa, transb;
  int64_t m, n, k;
  float alpha, beta;
  int64_t lda_pad, ldb_pad, ldc_pad;
};

std::ostream& operator<<(std::ostream& out, const product_case& c) {
  return out << c.transa << c.transb << " m=" << c.m << " n=" << c.n << " k=" << c.k
             << " alpha=" << c.alpha << " beta=" << c.beta << " pads=" << c.lda_pad << ","
             << c.ldb_pad << "," << c.ldc_pad;
}

// Runs one product through `routine` on random data (with NaNs in C when
// beta is 0) and checks it against the double-precision reference: where
// the reference is NaN the result must be NaN, elsewhere within
// c*(k+4)*u*(|alpha| sum|a||b| + |beta||c0|). Also checks the guards and that
// A and B are unchanged; returns the result for further comparisons.
std::vector<float> check_product(gemm_entry routine, const product_case& c, uint32_t seed,
                                 bool nan_c_when_beta_zero = true) {
  // Sides of A as it lies in memory: m x k for 'N', k x m otherwise. B follows the same scheme
  // with k x n.
  int64_t a_rows = transposed(c.transa) ? c.k : c.m, a_cols = transposed(c.transa) ? c.m : c.k;
  int64_t b_rows = transposed(c.transb) ? c.n : c.k, b_cols = transposed(c.transb) ? c.k : c.n;
  // BLAS wants leading dimensions of at least 1 even for an empty matrix, so the row count is
  // raised to 1 before the pad is added: no rows and a pad of 2 give 3.
  int64_t lda = (a_rows > 1 ? a_rows : 1) + c.lda_pad, ldb = (b_rows > 1 ? b_rows : 1) + c.ldb_pad;
  int64_t ldc = (c.m > 1 ? c.m : 1) + c.ldc_pad;
  guarded_matrix a(a_rows, a_cols, lda), b(b_rows, b_cols, ldb), result(c.m, c.n, ldc);
  // Consecutive seeds give A, B and C different values, so that mixing up two operands shows in
  // the result.
  a.fill(random_values(static_cast<size_t>(a_rows * a_cols), seed));
  b.fill(random_values(static_cast<size_t>(b_rows * b_cols), seed + 1));
  std::vector<float> c0 = random_values(static_cast<size_t>(c.m * c.n), seed + 2);
  // With beta 0 the old C must not be used at all. Multiplying it by 0 would let these NaNs
  // through.
  if (c.beta == 0.0f && nan_c_when_beta_zero)
    for (float& value : c0) value = quiet_nan;
  result.fill(c0);
  // Copies of the whole storage, so the later comparison also catches writes into the guards and
  // padding of A and B.
  std::vector<float> a_before = a.storage, b_before = b.storage;

  // The letters are passed as addresses of single characters with no terminator behind them, so a
  // routine may read just the first one.
  routine(&c.transa, &c.transb, &c.m, &c.n, &c.k, &c.alpha, a.data(), &lda, b.data(), &ldb,
          &c.beta, result.data(), &ldc);

  EXPECT_EQ(0, std::memcmp(a.storage.data(), a_before.data(), a.storage.size() * 4)) << c;
  EXPECT_EQ(0, std::memcmp(b.storage.data(), b_before.data(), b.storage.size() * 4)) << c;
  EXPECT_TRUE(result.guards_intact()) << c;

  // op(A) rows and op(B) columns, contiguous along the depth.
  std::vector<double> op_a(static_cast<size_t>(c.m * c.k)), op_b(static_cast<size_t>(c.n * c.k));
  // Element (i, p) of op(A) goes to i*k + p whichever way A is stored, so the reference loop below
  // needs no case for transposition.
  for (int64_t i = 0; i < c.m; ++i)
    for (int64_t p = 0; p < c.k; ++p)
      op_a[i * c.k + p] = transposed(c.transa) ? a.at(p, i) : a.at(i, p);
  for (int64_t j = 0; j < c.n; ++j)
    for (int64_t p = 0; p < c.k; ++p)
      op_b[j * c.k + p] = transposed(c.transb) ? b.at(j, p) : b.at(p, j);

  // The unit roundoff of float: rounding to nearest changes a normal result by at most this
  // fraction.
  const double unit = std::ldexp(1.0, -24);
  int failures = 0;
  std::vector<float> out(static_cast<size_t>(c.m * c.n));
  for (int64_t j = 0; j < c.n; ++j)
    for (int64_t i = 0; i < c.m; ++i) {
      // Products of two floats are exact in double. The absolute values are summed apart because
      // rounding error grows with them, not with the sum, which may cancel to almost nothing.
      double sum = 0, magnitude = 0;
      for (int64_t p = 0; p < c.k; ++p) {
        sum += op_a[i * c.k + p] * op_b[j * c.k + p];
        magnitude += std::fabs(op_a[i * c.k + p] * op_b[j * c.k + p]);
      }
      double reference = 0, bound = 0;
      // With alpha 0 or no depth the product is left out altogether, so a NaN alpha at k = 0 must
      // not reach C.
      bool has_product = c.alpha != 0.0f && c.k > 0;
      if (has_product) {
        reference = static_cast<double>(c.alpha) * sum;
        bound = std::fabs(static_cast<double>(c.alpha)) * magnitude;
      }
      // Beta 0 drops the old element without multiplying it, which is why NaNs in C must vanish.
      if (c.beta != 0.0f) {
        // c0 is dense with m rows per column, unlike the result, which has leading dimension ldc.
        double old = c0[static_cast<size_t>(i + j * c.m)];
        reference += static_cast<double>(c.beta) * old;
        bound += std::fabs(static_cast<double>(c.beta) * old);
      }
      // For k = 1 this is 10 * 2^-24, about 6e-7, times the bound. The 4 added to k leaves room
      // for the roundings by alpha and beta and for the final addition.
      double tolerance = 2.0 * static_cast<double>(c.k + 4) * unit * bound;
      float got = result.at(i, j);
      out[static_cast<size_t>(i + j * c.m)] = got;
      // A NaN result against an ordinary reference fails too, because a comparison with NaN is
      // false.
      bool good = std::isnan(reference) ? std::isnan(got) : std::fabs(got - reference) <= tolerance;
      // The counter moves on bad elements alone, and after three messages the rest stay silent;
      // the test has failed by then anyway.
      if (!good && ++failures <= 3)
        ADD_FAILURE() << c << " at (" << i << ", " << j << "): got " << got << ", expected "
                      << reference << " within " << tolerance;
    }
  // Dense m x n values without padding, so results from different leading dimensions can be
  // compared directly.
  return out;
}

// The transposition pairs, lower case and 'C' included.
const char* const trans_pairs[] = {"NN", "NT", "TN", "TT", "nn", "nt", "tn", "tt",
                                   "NC", "CN", "CC", "cT", "Tc", "nC", "Cn"};
constexpr size_t trans_pair_count = sizeof trans_pairs / sizeof trans_pairs[0];

// ---------------------------------------------------------------------------
// Entries and direct paths against the reference
// ---------------------------------------------------------------------------

// Small and tile-edge shapes: every transposition pair in turn.
TEST_P(GemmEngine, SmallShapesMatchReference) {
  const engine_family& family = GetParam();
  // 23 to 25 straddle the avx2 strip of 24 rows, 47 to 49 the avx512 strip of 48. The column
  // counts do the same around 4 and 8, and a depth of 9 is two groups of four and one step over.
  const int64_t ms[] = {1, 2, 3, 7, 8, 9, 23, 24, 25, 47, 48, 49};
  const int64_t ns[] = {1, 2, 3, 4, 5, 7, 8, 9};
  const int64_t ks[] = {1, 2, 3, 4, 9};
  size_t turn = 0;
  for (int64_t m : ms)
    for (int64_t n : ns)
      for (int64_t k : ks) {
        // Without emulation the && stops before turn++, so turn moves once per shape: the 480
        // shapes use each of the 15 pairs 32 times.
        if (emulated && (turn++ % 5) != 0) continue;
        const char* pair = trans_pairs[turn++ % trans_pair_count];
        // The three pads differ so that a leading dimension used for the wrong matrix gives wrong
        // elements or touches a guard.
        product_case c{pair[0], pair[1], m, n, k, 2.5f, 0.5f, 1, 2, 3};
        // Both calls get the same seed and hence the same operands. For m 2, n 3, k 4 it is 262 +
        // 51 + 4 = 317.
        check_product(family.entry, c, static_cast<uint32_t>(m * 131 + n * 17 + k));
        check_product(family.direct, c, static_cast<uint32_t>(m * 131 + n * 17 + k));
      }
}

// Shapes around the strip, block and depth-block sizes, and a few random
// ones up to 1500, in all four transposition forms.
TEST_P(GemmEngine, BlockShapesMatchReference) {
  const engine_family& family = GetParam();
  struct shape {
    int64_t m, n, k;
  };
  std::vector<shape> shapes;
  if (emulated) {
    // Several column blocks (NC 384), several depth blocks, edge strips.
    shapes = {{49, 9, 17}, {97, 17, 129}, {50, 26, 400}, {50, 400, 100}, {61, 20, 769}};
  } else {
    shapes = {{127, 129, 128}, {128, 128, 129}, {191, 193, 192}, {192, 191, 193},
              {255, 257, 256}, {257, 255, 255}, {383, 385, 384}, {385, 383, 385},
              {767, 9, 769},   {769, 31, 767},  {9, 769, 768},   {100, 100, 769},
              {50, 400, 800},  {48, 24, 47},    {23, 25, 384}};
    // A fixed seed, so a failing random shape comes back on the next run.
    std::mt19937 generator(2024);
    std::uniform_int_distribution<int64_t> size(1, 1500);
    // Fifteen shapes are listed, so five random ones are added. The limit on m*n*k keeps the
    // triple loop of the reference affordable: 1000 x 1000 x 100 passes, 1000 x 1000 x 1000 is
    // drawn again.
    while (shapes.size() < 20) {
      shape s{size(generator), size(generator), size(generator)};
      if (s.m * s.n * s.k <= 120000000) shapes.push_back(s);
    }
  }
  // beta 0 over NaNs, 1 and 0.5 in turn, so that each meets several depth
  // blocks (only the first may overwrite).
  const float alphas[] = {-1.0f, 2.5f};
  const float betas[] = {1.0f, 0.0f, 0.5f};
  // The seed also picks the scalars. 7 gives alpha 2.5 with beta 0, 8 gives -1 with 0.5, 9 gives
  // 2.5 with 1; the six combinations repeat after six products.
  uint32_t seed = 7;
  for (const shape& s : shapes)
    for (const char* pair : {"NN", "NT", "TN", "TT"}) {
      product_case c{pair[0], pair[1], s.m, s.n, s.k, alphas[seed % 2], betas[seed % 3], 3, 0, 5};
      check_product(family.entry, c, seed++);
    }
}

// Every alpha and beta class, including NaN, through the entry and the
// direct path.
TEST_P(GemmEngine, ScalarsMatchReference) {
  const engine_family& family = GetParam();
  const float alphas[] = {0.0f, 1.0f, -1.0f, 2.5f, quiet_nan};
  const float betas[] = {0.0f, 1.0f, 0.5f, quiet_nan};
  struct shape {
    int64_t m, n, k;
  };
  // The last three have one side at zero: with m or n at 0 nothing may be written, and with k at 0
  // C is just scaled by beta.
  std::vector<shape> shapes = {{37, 29, 41}, {100, 3, 20}, {5, 60, 33}, {0, 5, 5}, {6, 0, 5},
                               {13, 11, 0}};
  std::vector<const char*> pairs = {"NN", "TT", "TN", "nt"};
  if (emulated) {
    shapes = {{13, 9, 11}, {0, 5, 5}, {13, 11, 0}};
    pairs = {"NN", "TT"};
  }
  uint32_t seed = 100;
  for (const shape& s : shapes)
    for (float alpha : alphas)
      for (float beta : betas)
        for (const char* pair : pairs) {
          product_case c{pair[0], pair[1], s.m, s.n, s.k, alpha, beta, 2, 1, 4};
          // The same seed for both routines: each is held to the bound on identical data, with no
          // demand that their bits agree.
          check_product(family.entry, c, seed);
          check_product(family.direct, c, seed);
          ++seed;
        }
}

// alpha = 0 with beta = 1 leaves C bit for bit (NaN payloads included);
// beta = 0 clears NaNs; k = 0 with beta = 2 doubles C.
TEST_P(GemmEngine, ScalarShortcutsHandleC) {
  const engine_family& family = GetParam();
  for (gemm_entry routine : {family.entry, family.direct}) {
    // One leading dimension of 33 serves all three matrices; it exceeds the 30 rows of A and C and
    // the 10 of B.
    int64_t m = 30, n = 20, k = 10, ld = 33;
    guarded_matrix a(m, k, ld), b(k, n, ld), c(m, n, ld);
    a.fill(random_values(static_cast<size_t>(m * k), 1));
    b.fill(random_values(static_cast<size_t>(k * n), 2));
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) c.at(i, j) = (i + j) % 3 == 0 ? payload_nan : 1.5f;
    std::vector<float> before = c.storage;
    float zero = 0.0f, one = 1.0f, two = 2.0f;
    // Zero alpha with unit beta. The comparison is of bytes over the whole storage, as the NaNs
    // put into C would fail any comparison by value.
    routine("N", "N", &m, &n, &k, &zero, a.data(), &ld, b.data(), &ld, &one, c.data(), &ld);
    EXPECT_EQ(0, std::memcmp(before.data(), c.storage.data(), before.size() * 4));

    routine("N", "N", &m, &n, &k, &zero, a.data(), &ld, b.data(), &ld, &zero, c.data(), &ld);
    // Zero bits mean +0, so a -0 left by a multiplication would fail here.
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) EXPECT_EQ(bits_of(c.at(i, j)), 0u);

    // The previous call left zeros, which doubling would not change, so C gets a value whose
    // double is visible and exact: 1.25 becomes 2.5.
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) c.at(i, j) = 1.25f;
    int64_t depth = 0;
    routine("T", "N", &m, &n, &depth, &one, a.data(), &ld, b.data(), &ld, &two, c.data(), &ld);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) EXPECT_EQ(c.at(i, j), 2.5f);
    EXPECT_TRUE(c.guards_intact());
  }
}

// ---------------------------------------------------------------------------
// Packers, bit for bit
// ---------------------------------------------------------------------------

// The strip widths of `items` items: full strips while that many remain,
// then the powers of two present in the rest, largest first.
std::vector<int64_t> strip_widths(int64_t items, int64_t full) {
  // For 110 items and full strips of 48 the loop takes two and leaves 14, whose bits give 8, 4 and
  // 2. No items give an empty list.
  std::vector<int64_t> widths;
  while (items >= full) {
    widths.push_back(full);
    items -= full;
  }
  // What is left is below full, so its binary digits name the edge strips directly. Going down
  // from 64 puts the widest first, the order in which the blocks are laid out.
  for (int64_t width = 64; width >= 1; width /= 2)
    if (width < full && (items & width)) widths.push_back(width);
  return widths;
}

// Literal expectations for the helper itself, since the packing and kernel models below rest on it
// and would share its mistakes.
TEST(GemmEngineStrips, EdgeStripsArePowersOfTwo) {
  EXPECT_EQ(strip_widths(110, 48), (std::vector<int64_t>{48, 48, 8, 4, 2}));
  EXPECT_EQ(strip_widths(47, 48), (std::vector<int64_t>{32, 8, 4, 2, 1}));
  EXPECT_EQ(strip_widths(7, 4), (std::vector<int64_t>{4, 2, 1}));
  EXPECT_EQ(strip_widths(7, 8), (std::vector<int64_t>{4, 2, 1}));
  EXPECT_EQ(strip_widths(23, 24), (std::vector<int64_t>{16, 4, 2, 1}));
}

uint32_t packed_value(float value, float multiplier) {
  if (multiplier == 1.0f) return bits_of(value);
  if (multiplier == -1.0f) return bits_of(value) ^ 0x80000000u;
  return bits_of(multiplier * value);
}

// The expected block: strip after strip, depth step after depth step.
std::vector<uint32_t> expected_packing(int64_t depth, int64_t items, const float* source,
                                       int64_t ld, float multiplier, int64_t full, bool down) {
  // Strips follow each other without gaps, so a strip whose first item is f starts at f*depth. For
  // 7 items, full width 4 and depth 2, the strips of 4, 2 and 1 start at 0, 8 and 12.
  std::vector<uint32_t> out;
  int64_t first = 0;
  for (int64_t width : strip_widths(items, full)) {
    for (int64_t p = 0; p < depth; ++p)
      for (int64_t t = first; t < first + width; ++t)
        out.push_back(packed_value(down ? source[t + p * ld] : source[p + t * ld], multiplier));
    first += width;
  }
  return out;
}

TEST_P(GemmEngine, PackersWriteTheStripLayout) {
  const engine_family& family = GetParam();
  // full is the strip width to expect and down says which way the items run in the source.
  struct packer_case {
    const char* name;
    packer routine;
    int64_t full;
    bool down;
  };
  const packer_case packers[] = {{"down A", family.down_a, family.m_r, true},
                                 {"right A", family.right_a, family.m_r, false},
                                 {"right B", family.right_b, family.n_r, false},
                                 {"down B", family.down_b, family.n_r, true}};
  const int64_t item_counts[] = {1, 2, 3, 4, 7, 8, 9, 23, 24, 25, 47, 48, 49, 110};
  std::vector<int64_t> depths = {1, 3, 4, 8, 9, 17};
  if (emulated) depths = {1, 9, 17};
  const float multipliers[] = {1.0f, -1.0f, 2.5f, quiet_nan};
  for (const packer_case& pc : packers)
    for (int64_t items : item_counts)
      for (int64_t depth : depths)
        for (float multiplier : multipliers) {
          // The leading dimension covers the items for a down packer and the depth for a right
          // one, plus 3 rows of padding that must not turn up in the output. span is the matching
          // number of columns.
          int64_t ld = (pc.down ? items : depth) + 3;
          int64_t span = pc.down ? depth : items;
          std::vector<float> source = random_values(static_cast<size_t>(ld * span), 11);
          // Values that a plain copy must keep and a multiplication may alter. The remainders keep
          // the indices in range; in the smallest source, of four elements, the signalling NaN
          // lands on the infinity and replaces it.
          source[0] = payload_nan;
          source[1 % source.size()] = 0.0f;
          source[2 % source.size()] = -std::numeric_limits<float>::infinity();
          source[source.size() / 2] = from_bits(0x7f800123u);  // a signalling NaN
          std::vector<uint32_t> expected =
              expected_packing(depth, items, source.data(), ld, multiplier, pc.full, pc.down);
          // The 64 elements past the expected block are guards against writing too far.
          std::vector<float> destination(expected.size() + 64, from_bits(guard_bits));
          // Zero, because a packed block has no leading dimension: depth and strip width alone
          // place its elements.
          int64_t unused_ld = 0;
          pc.routine(&depth, &items, source.data(), &ld, &multiplier, destination.data(),
                     &unused_ld);
          size_t mismatches = 0;
          // A product of two NaNs may carry either payload; copies and sign
          // flips must keep them exactly.
          bool products = multiplier != 1.0f && multiplier != -1.0f;
          for (size_t index = 0; index < expected.size(); ++index) {
            // When the multiplier is NaN all products are NaN, and the payload may come from
            // either factor, so being NaN on both sides is enough there.
            bool both_nan = std::isnan(from_bits(expected[index])) && std::isnan(destination[index]);
            if (bits_of(destination[index]) != expected[index] && !(products && both_nan))
              ++mismatches;
          }
          for (size_t index = expected.size(); index < destination.size(); ++index)
            if (bits_of(destination[index]) != guard_bits) ++mismatches;
          EXPECT_EQ(mismatches, 0u) << pc.name << " items=" << items << " depth=" << depth
                                    << " multiplier=" << multiplier;
        }
}

// The copy routines set the packed extent and pack the view's block.
TEST_P(GemmEngine, CopyRoutinesPackViews) {
  const engine_family& family = GetParam();
  // 53 rows are 48 + 4 + 1 or 24 + 24 + 4 + 1, and 19 columns are 16 + 2 + 1 in strips of 8 or 4,
  // so both families meet full and edge strips in both roles.
  int64_t rows = 53, cols = 19, ld = 60;
  // The view gives the sides of the matrix after transposition. copyat therefore reads source[p +
  // t*ld] with t up to 52, and the source needs more columns than the view's 19.
  std::vector<float> source = random_values(static_cast<size_t>(ld * 60), 5);
  struct copy_case {
    decltype(family.copyan) routine;
    bool a_role, down;
  };
  const copy_case cases[] = {{family.copyan, true, true},
                             {family.copyat, true, false},
                             {family.copybn, false, false},
                             {family.copybt, false, true}};
  for (const copy_case& cc : cases) {
    matrix_view view{};
    view.data = source.data();
    view.rows = rows;
    view.cols = cols;
    view.ld = ld;
    view.element_size = 4;
    // Depth is the side that A and B share: the columns of A's view but the rows of B's.
    int64_t depth = cc.a_role ? cols : rows, items = cc.a_role ? rows : cols;
    std::vector<float> buffer(static_cast<size_t>(depth * items), 0.0f);
    packed_view packed{};
    packed.data = buffer.data();
    // A negative factor for A shows that the multiplier is really applied during packing.
    float multiplier = cc.a_role ? -1.0f : 1.0f;
    int64_t offset = 0;
    cc.routine(&view, &packed, &multiplier, &offset);
    // A packed view has the depth as its rows and the items as its columns, whichever matrix it
    // came from. The beta wrapper test fills its packed views by this rule.
    EXPECT_EQ(packed.rows, depth);
    EXPECT_EQ(packed.cols, items);
    std::vector<uint32_t> expected = expected_packing(
        depth, items, source.data(), ld, multiplier, cc.a_role ? family.m_r : family.n_r, cc.down);
    for (size_t index = 0; index < expected.size(); ++index)
      ASSERT_EQ(bits_of(buffer[index]), expected[index]) << index;
  }
}

// ---------------------------------------------------------------------------
// Micro-kernels, bit for bit
// ---------------------------------------------------------------------------

// The width of the strip that holds index `index` of `count` items.
int64_t strip_width_at(int64_t index, int64_t count, int64_t full) {
  // Index 26 of 47 items in strips of 24 lies past the first strip, in the edge strip of 16, so
  // the answer is 16. An index beyond the items gives 0.
  int64_t first = 0;
  for (int64_t width : strip_widths(count, full)) {
    if (index < first + width) return width;
    first += width;
  }
  return 0;
}

// The offset of that strip's first item.
int64_t strip_start_at(int64_t index, int64_t count, int64_t full) {
  // The same walk as strip_width_at, returning the running start: index 26 of 47 with full 24
  // gives 24.
  int64_t first = 0;
  for (int64_t width : strip_widths(count, full)) {
    if (index < first + width) return first;
    first += width;
  }
  return first;
}

// The kernel's sum for element (i, j): one running fused sum from +0 over the
// depth in order, or (two_sum) the even and odd steps of each group of four
// apart, added after the groups and before the tail.
float model_sum(const std::vector<float>& a, const std::vector<float>& b, int64_t m, int64_t n,
                int64_t k, int64_t i, int64_t j, int64_t m_r, int64_t n_r, bool two_sum) {
  int64_t a_width = strip_width_at(i, m, m_r), a_start = strip_start_at(i, m, m_r);
  int64_t b_width = strip_width_at(j, n, n_r), b_start = strip_start_at(j, n, n_r);
  // Strips before this one fill a_start*k elements, then each depth step takes a_width. With m 7,
  // k 3, i 5 and strips of 4, 2 and 1, step 1 is at 4*3 + 1*2 + 1 = 15.
  auto a_at = [&](int64_t p) { return a[a_start * k + p * a_width + (i - a_start)]; };
  auto b_at = [&](int64_t p) { return b[b_start * k + p * b_width + (j - b_start)]; };
  float sum = 0.0f;
  // The steps that fill whole groups of four: 8 of 9, or none of 3, in which case both variants
  // give the same result.
  int64_t grouped = k - k % 4;
  if (two_sum) {
    // For k = 7, steps 0 and 2 go to sum and 1 and 3 to odd; the two are added, then steps 4, 5
    // and 6 follow. Float addition is not associative, so this can differ in bits from one sum in
    // order.
    float odd = 0.0f;
    for (int64_t p = 0; p < grouped; ++p) {
      if (p % 2 == 0)
        sum = fused(a_at(p), b_at(p), sum);
      else
        odd = fused(a_at(p), b_at(p), odd);
    }
    sum = sum + odd;
  } else {
    for (int64_t p = 0; p < grouped; ++p) sum = fused(a_at(p), b_at(p), sum);
  }
  // The tail continues on sum. Without the split this makes one unbroken chain over the depth.
  for (int64_t p = grouped; p < k; ++p) sum = fused(a_at(p), b_at(p), sum);
  return sum;
}

TEST_P(GemmEngine, KernelsFollowTheirOrderOfOperations) {
  const engine_family& family = GetParam();
  struct block {
    int64_t m, n, k;
  };
  // The last block has depth 0 and empty operands: the storing kernels must put +0 over the NaNs
  // and the adding ones leave C at its value plus zero.
  std::vector<block> blocks = {{1, 1, 1}, {7, 5, 3}, {7, 5, 4}, {7, 5, 100}, {1, 1, 9},
                               {50, 9, 13}, {47, 7, 6}, {110, 11, 5}, {24, 4, 0}};
  // Full tiles deep enough for every prefetch phase of the depth loop, and
  // one too shallow to have the first, both with a tail of depth steps.
  if (!emulated) {
    blocks.push_back({127, 19, 67});
    blocks.push_back({97, 17, 203});
  }
  for (const block& bl : blocks) {
    // Random values serve directly as packed strips, since any m*k numbers form a valid packed
    // block. That keeps the packers out of this test.
    std::vector<float> a = random_values(static_cast<size_t>(bl.m * bl.k), 21);
    std::vector<float> b = random_values(static_cast<size_t>(bl.n * bl.k), 22);
    std::vector<float> c0 = random_values(static_cast<size_t>(bl.m * bl.n), 23);
    int64_t ldc = bl.m + 3;
    struct kernel_case {
      const char* name;
      micro_kernel routine;
      bool overwrite, reproducible;
    };
    const kernel_case kernels[] = {{"kernel_0", family.kernel, false, false},
                                   {"kernel_0_b0", family.kernel_b0, true, false},
                                   {"kernel_0_cnr", family.kernel_cnr, false, true},
                                   {"kernel_0_b0_cnr", family.kernel_b0_cnr, true, true}};
    for (const kernel_case& kc : kernels) {
      guarded_matrix c(bl.m, bl.n, ldc);
      if (kc.overwrite) {
        // NaNs in C expose a storing kernel that reads what it should overwrite.
        for (int64_t j = 0; j < bl.n; ++j)
          for (int64_t i = 0; i < bl.m; ++i) c.at(i, j) = quiet_nan;
      } else {
        c.fill(c0);
      }
      // Alpha is multiplied in while packing, so a kernel that applied it again would turn its
      // results into NaN here.
      float ignored_alpha = quiet_nan;
      kc.routine(&bl.m, &bl.n, &bl.k, &ignored_alpha, a.data(), b.data(), c.data(), ldc);
      int mismatches = 0;
      for (int64_t j = 0; j < bl.n; ++j)
        for (int64_t i = 0; i < bl.m; ++i) {
          // The tile is where a row strip meets a column strip, so both widths are looked up from
          // the element's indices.
          bool two = !kc.reproducible &&
                     family.two_sums(static_cast<int>(strip_width_at(i, bl.m, family.m_r)),
                                     static_cast<int>(strip_width_at(j, bl.n, family.n_r)));
          float s = model_sum(a, b, bl.m, bl.n, bl.k, i, j, family.m_r, family.n_r, two);
          // The sum is built from +0 and added to C in a separate rounding. A kernel that started
          // its fused chain from C's value would give other bits.
          float expected = kc.overwrite ? s : c0[static_cast<size_t>(i + j * bl.m)] + s;
          if (bits_of(c.at(i, j)) != bits_of(expected) && ++mismatches <= 3)
            ADD_FAILURE() << kc.name << " m=" << bl.m << " n=" << bl.n << " k=" << bl.k << " ("
                          << i << ", " << j << "): " << c.at(i, j) << " != " << expected;
        }
      EXPECT_TRUE(c.guards_intact()) << kc.name;
    }
  }
}

// On avx2 the plain kernel differs from the reproducible one only in the
// two-sum tiles: in a 7 x 5 block, the 4- and 2-row strips (all columns) and
// the last element; the 1-row strip's first four columns agree.
TEST_P(GemmEngine, PlainKernelTwoSumTilesAreTheOnlyDifference) {
  const engine_family& family = GetParam();
  // Rows split 4, 2, 1 and columns 4, 1 in both families. On avx2 that leaves 31 elements free to
  // differ and four, in row 6 and columns 0 to 3, that must agree.
  int64_t m = 7, n = 5, k = 400;
  std::vector<float> a = random_values(static_cast<size_t>(m * k), 31);
  std::vector<float> b = random_values(static_cast<size_t>(n * k), 32);
  std::vector<float> plain(static_cast<size_t>(m * n), 0.0f), reproducible = plain;
  float alpha = 1.0f;
  // Both kernels store over C and read the same packed data, so a difference can come from the
  // order of operations alone.
  family.kernel_b0(&m, &n, &k, &alpha, a.data(), b.data(), plain.data(), m);
  family.kernel_b0_cnr(&m, &n, &k, &alpha, a.data(), b.data(), reproducible.data(), m);
  int differences_where_allowed = 0;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) {
      // For avx512 the predicate is false throughout, so all 35 elements are required to match.
      bool may_differ = family.two_sums(static_cast<int>(strip_width_at(i, m, family.m_r)),
                                        static_cast<int>(strip_width_at(j, n, family.n_r)));
      bool same = bits_of(plain[i + j * m]) == bits_of(reproducible[i + j * m]);
      if (!may_differ) {
        EXPECT_TRUE(same) << "(" << i << ", " << j << ")";
      }
      if (may_differ && !same) ++differences_where_allowed;
    }
  if (std::string(family.name) == "avx2") {
    EXPECT_TRUE(family.two_sums(4, 4) && family.two_sums(2, 1) && family.two_sums(1, 1));
    EXPECT_FALSE(family.two_sums(1, 4));
    // With 400 steps of random values the two orders are all but certain
    // to round differently somewhere.
    EXPECT_GT(differences_where_allowed, 0);
  }
}

// The beta wrappers: beta 0 overwrites (NaNs in C disappear), anything else
// (NaN included) adds.
TEST_P(GemmEngine, BetaWrappersChooseTheKernel) {
  const engine_family& family = GetParam();
  int64_t m = 9, n = 6, k = 5;
  std::vector<float> a = random_values(static_cast<size_t>(m * k), 41);
  std::vector<float> b = random_values(static_cast<size_t>(n * k), 42);
  packed_view packed_a{}, packed_b{};
  packed_a.data = a.data();
  packed_a.rows = k;
  packed_a.cols = m;
  packed_b.data = b.data();
  packed_b.rows = k;
  packed_b.cols = n;
  for (auto wrapper : {family.ker0, family.ker0_cnr})
    for (float beta : {0.0f, 1.0f, quiet_nan}) {
      // Starting from NaN makes the choice visible: added to, C stays NaN; stored over, it becomes
      // the finite sum.
      std::vector<float> c(static_cast<size_t>(m * n), quiet_nan);
      matrix_view view{};
      view.data = c.data();
      view.rows = m;
      view.cols = n;
      view.ld = m;
      float alpha = 1.0f;
      wrapper(&alpha, &packed_a, &packed_b, &beta, &view, nullptr);
      for (float value : c) EXPECT_EQ(std::isnan(value), beta != 0.0f) << beta;
    }
}

// ---------------------------------------------------------------------------
// Records and the buffer plan
// ---------------------------------------------------------------------------

matrix_view plain_view(float* data, int64_t rows, int64_t cols, int64_t ld, int32_t flags) {
  // rows and cols are the sides after transposition, so callers pass m x k for A even when it is
  // stored k x m. ld still belongs to the storage.
  matrix_view view{};
  view.data = data;
  view.rows = rows;
  view.cols = cols;
  view.ld = ld;
  view.allocated_rows = rows;
  view.element_size = 4;
  view.flags = flags;
  // Chosen from the same flags, so the address function and the orientation cannot disagree. A
  // conjugate transpose takes the transposed function, conjugation having no effect on real data.
  view.address = (flags & view_flag_notrans) ? getPointer_notrans : getPointer_trans;
  return view;
}

TEST_P(GemmEngine, StrategyAndKernelInfo) {
  const engine_family& family = GetParam();
  // Left uninitialized on purpose of the check: the values compared below must all come from
  // initialize_strategy.
  gemm_strategy strategy;
  family.initialize_strategy(&strategy);
  EXPECT_EQ(strategy.mode, 0);
  EXPECT_EQ(strategy.m_r, family.m_r);
  EXPECT_EQ(strategy.n_r, family.n_r);
  EXPECT_EQ(strategy.depth_unroll, 1);
  // The order matters. This first call finds mode 0, settles it as blocked and returns 0; the
  // repeat further down finds it settled and returns 1.
  EXPECT_EQ(family.check_strategy(&strategy), 0);
  EXPECT_EQ(strategy.mode, gemm_mode_blocked);
  EXPECT_EQ(strategy.packing_flavour, gemm_packing_plain);
  EXPECT_EQ(strategy.loop_order, gemm_loop_order);
  EXPECT_EQ(family.check_strategy(&strategy), 1);

  // A mode set beforehand is kept, and the tile becomes 16 x 6 for both families in place of their
  // packed strip widths.
  gemm_strategy nocopy = strategy;
  nocopy.mode = gemm_mode_nocopy;
  family.check_strategy(&nocopy);
  EXPECT_EQ(nocopy.m_r, 16);
  EXPECT_EQ(nocopy.n_r, 6);
  EXPECT_EQ(nocopy.packing_flavour, gemm_packing_nocopy);
  EXPECT_EQ(nocopy.mode, gemm_mode_nocopy);

  // No product is run here, so a single float can stand behind all three views.
  float data = 0;
  gemm_op op{};
  op.type = gemm_type_sgemm;
  for (int32_t a_flags : {view_flag_notrans, view_flag_trans, view_flag_conjtrans})
    for (int32_t b_flags : {view_flag_notrans, view_flag_trans, view_flag_conjtrans}) {
      matrix_view a = plain_view(&data, 1, 1, 1, a_flags), b = plain_view(&data, 1, 1, 1, b_flags);
      matrix_view c = plain_view(&data, 1, 1, 1, view_flag_notrans);
      gemm_strategy fresh;
      family.initialize_strategy(&fresh);
      gemm_kernel_info info;
      family.initialize_kernel_info(&op, &a, &b, &c, &fresh, &info);
      EXPECT_EQ(info.m_threshold, 12);
      EXPECT_EQ(info.n_threshold, family.n_r);
      EXPECT_STREQ(info.name, "SGEMM");
      // Plain and conjugate transposition must lead to the same copy routine.
      EXPECT_EQ(info.a_copy, a_flags == view_flag_notrans ? family.copyan : family.copyat);
      EXPECT_EQ(info.b_copy, b_flags == view_flag_notrans ? family.copybn : family.copybt);
      EXPECT_EQ(info.block_kernel, family.ker0);
      EXPECT_EQ(info.driver, family.driver);
      EXPECT_EQ(info.fallback, family.fallback);
      EXPECT_EQ(info.c_scaler, family.mscale_wrapper);
      // fresh was not passed through check_strategy, so the record's own copy must have had its
      // mode settled while the record was built.
      EXPECT_EQ(info.strategy.mode, gemm_mode_blocked);
    }
}

// A record built for the small path (mode 16) names no copy routines, and
// its driver (the no-copy driver) computes the product the entry computes.
TEST_P(GemmEngine, SmallPathRecordStillMultiplies) {
  const engine_family& family = GetParam();
  int64_t m = 40, n = 30, k = 20, ld = 41;
  std::vector<float> a = random_values(static_cast<size_t>(ld * k), 91);
  std::vector<float> b = random_values(static_cast<size_t>(ld * n), 92);
  // got begins as a copy of expected, so the padding row agrees from the start and the whole
  // storage can be compared at the end.
  std::vector<float> expected = random_values(static_cast<size_t>(ld * n), 93), got = expected;
  float alpha = 1.0f, beta = 0.0f;
  family.entry("N", "N", &m, &n, &k, &alpha, a.data(), &ld, b.data(), &ld, &beta,
               expected.data(), &ld);
  matrix_view a_view = plain_view(a.data(), m, k, ld, view_flag_notrans);
  matrix_view b_view = plain_view(b.data(), k, n, ld, view_flag_notrans);
  matrix_view c_view = plain_view(got.data(), m, n, ld, view_flag_notrans);
  gemm_op op{};
  op.transa = "N";
  op.transb = "N";
  op.alpha = alpha;
  op.beta = beta;
  gemm_strategy strategy;
  family.initialize_strategy(&strategy);
  // Must be set before the record is built, because the mode decides which driver and copy
  // routines go into it.
  strategy.mode = gemm_mode_nocopy;
  gemm_kernel_info info;
  family.initialize_kernel_info(&op, &a_view, &b_view, &c_view, &strategy, &info);
  EXPECT_EQ(info.a_copy, nullptr);
  EXPECT_EQ(info.b_copy, nullptr);
  // The plan is null, as nothing is packed on this path.
  info.driver(&op, &a_view, &b_view, &c_view, nullptr, &info);
  // Equality of bits, not closeness within a bound: for this size the entry and the no-copy driver
  // have to round in the same order.
  EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * 4));
}

TEST_P(GemmEngine, BufferPlanSizesAndPlacement) {
  const engine_family& family = GetParam();
  struct plan_case {
    int64_t m, n, k;
  };
  // The shapes reach each branch of the rules below: depths under 48 and under 128, whole, halved
  // and capped ones, and m and n below one strip and above their limits.
  const plan_case cases[] = {{1, 1, 1},     {100, 7, 64},   {500, 1000, 129}, {20000, 30, 300},
                             {9984, 5, 400}, {64, 64, 800}, {3000, 3000, 1000}, {10, 10, 40}};
  for (const plan_case& pc : cases) {
    float data = 0;
    matrix_view a = plain_view(&data, pc.m, pc.k, pc.m, view_flag_notrans);
    matrix_view b = plain_view(&data, pc.k, pc.n, pc.k, view_flag_notrans);
    gemm_strategy strategy;
    family.initialize_strategy(&strategy);
    family.check_strategy(&strategy);
    gemm_bufs plan;
    family.initialize_buffers(&a, &b, &strategy, &plan);
    // Depths up to 128 reserve 128 steps. A depth of 300 stays whole on avx512, but on avx2 it is
    // above 256 and gives (300 + 1) / 2 = 150.
    int64_t kc = pc.k <= family.whole_limit  ? (pc.k > 128 ? pc.k : 128)
                 : pc.k <= family.half_limit ? (pc.k + 1) / 2
                                             : family.large;
    int64_t mc_limit = family.m_r == 48 ? 9984 : 10000;
    // At least one strip, then the limit, then rounded up to whole strips. As rounding comes last,
    // avx2 can pass its limit: 10000 becomes 417 * 24 = 10008, while 9984 is already 208 strips of
    // 48.
    int64_t mc = pc.m > family.m_r ? pc.m : family.m_r;
    mc = (mc < mc_limit ? mc : mc_limit);
    mc = (mc + family.m_r - 1) / family.m_r * family.m_r;
    // The same steps for columns, with a cap of 384 from depth 48 on and 24 below it. For n 10 and
    // k 40 this gives 12 on avx2 and 16 on avx512.
    int64_t nc = pc.n > family.n_r ? pc.n : family.n_r;
    nc = nc < (pc.k >= 48 ? 384 : 24) ? nc : (pc.k >= 48 ? 384 : 24);
    nc = (nc + family.n_r - 1) / family.n_r * family.n_r;
    EXPECT_EQ(plan.kc, kc) << pc.k;
    EXPECT_EQ(plan.mc, mc) << pc.m;
    EXPECT_EQ(plan.nc, nc) << pc.n;
    EXPECT_EQ(plan.mode, gemm_bufs_mode_ab);
    EXPECT_EQ(plan.a.strip_width, family.m_r);
    EXPECT_EQ(plan.b.strip_width, family.n_r);
    // The distance in elements from one full strip to the next.
    EXPECT_EQ(plan.a.ld, family.m_r * kc);
    EXPECT_EQ(plan.b.ld, family.n_r * kc);

    ASSERT_EQ(family.get_bufs(&plan), 0);
    ASSERT_NE(plan.raw, nullptr);
    uintptr_t raw = reinterpret_cast<uintptr_t>(plan.raw);
    uintptr_t b_start = reinterpret_cast<uintptr_t>(plan.b.data);
    uintptr_t a_start = reinterpret_cast<uintptr_t>(plan.a.data);
    // B starts 768 bytes past a multiple of 4096, and A 1664 bytes past a multiple of 2 MiB.
    EXPECT_EQ(b_start % 4096, 768u);
    EXPECT_EQ(a_start % 2097152, 1664u);
    EXPECT_GE(b_start, raw);
    // A lies behind B in the one allocation, so B's full nc*kc floats have to end before A begins.
    EXPECT_GE(a_start, b_start + static_cast<uintptr_t>(nc * kc * 4));
    // The allocation is both blocks plus 4204928 bytes, and the shifts to the two alignments have
    // to fit into that surplus.
    uintptr_t end = raw + static_cast<uintptr_t>((mc + nc) * kc * 4 + 4204928);
    EXPECT_LE(a_start + static_cast<uintptr_t>(mc * kc * 4), end);
    // The whole A block can be written.
    std::memset(plan.a.data, 0, static_cast<size_t>(mc * kc * 4));
    std::memset(plan.b.data, 0, static_cast<size_t>(nc * kc * 4));
    family.free_bufs(&plan);
    EXPECT_EQ(plan.raw, nullptr);

    // Tried after the release, so no memory is held when a mode other than the planned one is
    // refused with 1.
    plan.mode = 7;
    EXPECT_EQ(family.get_bufs(&plan), 1);
  }
}

// The depth blocks of the packed plan on avx512: 129 steps in one block,
// 400 in two of 200, 800 in 384, 384 and 32.
TEST(GemmEngineBlocks, DepthBlocksFollowTheRule) {
  // A plain TEST has no fixture to check the processor, so the requirement is stated here.
  ZEB_REQUIRE_LISTED_FAMILY("avx512", coverage);
  float data = 0;
  for (auto [k, kc] : {std::pair<int64_t, int64_t>{129, 129}, {400, 200}, {800, 384}}) {
    matrix_view a = plain_view(&data, 100, k, 100, view_flag_notrans);
    matrix_view b = plain_view(&data, k, 100, k, view_flag_notrans);
    gemm_strategy strategy;
    zeb_blas_avx512_sgemm_initialize_strategy(&strategy);
    zeb_blas_avx512_sgemm_check_strategy(&strategy);
    gemm_bufs plan;
    zeb_blas_avx512_sgemm_initialize_buffers(&a, &b, &strategy, &plan);
    EXPECT_EQ(plan.kc, kc) << k;
  }
}

// ---------------------------------------------------------------------------
// The fallback without buffers
// ---------------------------------------------------------------------------

// A plan whose allocation always fails.
int failing_get_bufs(gemm_bufs* plan) {
  // Returns 0, the same code as a successful call, with all pointers null. The driver therefore
  // has to look at the pointers to learn that it has no buffer.
  plan->raw = nullptr;
  plan->a.data = nullptr;
  plan->b.data = nullptr;
  return 0;
}

// A plan that yields no buffer sends the driver to the fallback; with beta 0
// or 1 the driver hands it the caller's numbers unchanged, so the result is
// the direct path's, bit for bit.
TEST_P(GemmEngine, MissingBufferTakesTheDirectPath) {
  const engine_family& family = GetParam();
  // 72 x 72 storage holds A as 61 x 70 or 70 x 61 and B as 70 x 33 or 33 x 70, so the same data
  // serves all four pairs.
  int64_t m = 61, n = 33, k = 70, ld = 72;
  std::vector<float> a = random_values(static_cast<size_t>(ld * ld), 61);
  std::vector<float> b = random_values(static_cast<size_t>(ld * ld), 62);
  for (const char* pair : {"NN", "NT", "TN", "TT"})
  for (float beta : {0.0f, 1.0f}) {
    std::vector<float> c0 = random_values(static_cast<size_t>(ld * n), 63);
    std::vector<float> expected = c0, got = c0;
    float alpha = -2.0f;
    family.direct(&pair[0], &pair[1], &m, &n, &k, &alpha, a.data(), &ld, b.data(), &ld, &beta,
                  expected.data(), &ld);
    // The sides stay m x k for either letter; the flag alone tells that the storage is transposed.
    matrix_view a_view = plain_view(a.data(), m, k, ld,
                                    transposed(pair[0]) ? view_flag_trans : view_flag_notrans);
    matrix_view b_view = plain_view(b.data(), k, n, ld,
                                    transposed(pair[1]) ? view_flag_trans : view_flag_notrans);
    matrix_view c_view = plain_view(got.data(), m, n, ld, view_flag_notrans);
    gemm_op op{};
    op.transa = &pair[0];
    op.transb = &pair[1];
    op.alpha = alpha;
    op.beta = beta;
    gemm_strategy strategy;
    family.initialize_strategy(&strategy);
    gemm_kernel_info info;
    family.initialize_kernel_info(&op, &a_view, &b_view, &c_view, &strategy, &info);
    gemm_bufs plan;
    // Uses the strategy inside the record, whose mode is settled, and not the local one, which
    // never went through check_strategy.
    family.initialize_buffers(&a_view, &b_view, &info.strategy, &plan);
    // Replaced once the plan has been filled in and before the driver runs, since the driver
    // obtains its memory through this pointer.
    plan.get_bufs = failing_get_bufs;
    family.driver(&op, &a_view, &b_view, &c_view, &plan, &info);
    EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * 4)) << pair << " " << beta;
  }
}

// ---------------------------------------------------------------------------
// Child processes: the strict reproducible mode and a failing allocator
// ---------------------------------------------------------------------------

const char* const child_variable = "ZEB_GEMM_ENGINE_CHILD";

// The role is compared too, so a child started for one test does not set off the other.
bool in_child(const char* role) {
  const char* value = std::getenv(child_variable);
  return value != nullptr && std::strcmp(value, role) == 0;
}

// Runs this same executable again with a filter for one test. Settings that are read once per
// process can be changed this way without touching the parent.
void run_in_child(const char* test_name, const char* role,
                  const zeb::test::environment_changes& extra) {
  // GTEST_SKIP returns from this helper alone, so callers must have nothing left to do after it.
  if (emulated) GTEST_SKIP() << "child processes are not run on the emulated processor";
  zeb::test::environment_changes changes = extra;
  changes.push_back({child_variable, role});
  auto child = zeb::test::run_child("/proc/self/exe",
                                    {std::string("--gtest_filter=") + test_name,
                                     "--gtest_also_run_disabled_tests"},
                                    changes);
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  // An exit code of 0 also comes from a filter that matches nothing or a test that skips itself,
  // so the output must show that one test really passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// The strict mode's order: C pre-scaled by beta (beta outside {0, 1}), then
// per depth block of KC a running fused sum from +0 of
// (alpha*op(A)(i, p))*op(B)(p, j), added to C (stored for the first block
// when beta is 0).
float strict_model(const std::vector<float>& a, int64_t lda, const std::vector<float>& b,
                   int64_t ldb, int64_t k, int64_t kc, int64_t i, int64_t j, float alpha,
                   float beta, float c0) {
  // Beta is applied once, ahead of the depth blocks. For beta 0 the old value is not looked at,
  // and with no depth this line is the whole result.
  float c = beta == 0.0f ? 0.0f : beta == 1.0f ? c0 : beta * c0;
  // With k 700 and kc 192 the blocks start at 0, 192, 384 and 576, the last with 124 steps. Each
  // has its own sum from +0, so where the blocks are cut affects the bits.
  for (int64_t kk = 0; kk < k; kk += kc) {
    float sum = 0.0f;
    // alpha*a is rounded before the fused step, just as packing stores it already multiplied.
    for (int64_t p = kk; p < kk + kc && p < k; ++p)
      sum = fused(alpha * a[i + p * lda], b[p + j * ldb], sum);
    c = (kk == 0 && beta == 0.0f) ? sum : c + sum;
  }
  return c;
}

TEST(GemmEngineChild, DISABLED_StrictModeIsPositionIndependent) {
  // The DISABLED_ prefix keeps this out of ordinary runs, and this check covers a run that asks
  // for disabled tests without the child's environment.
  if (!in_child("strict")) GTEST_SKIP() << "runs in a child process only";
  // Stops at once if the requested setting did not take effect, because the fixed order modelled
  // here would then not be the one in force.
  ASSERT_NE(zeb_serv_cbwr_get(-1) & 0x10000, 0);
  // 7 x 5 x 100 on avx2 (one depth block) and a deep product with several.
  struct shape {
    int64_t m, n, k, kc;
  };
  // kc follows the avx2 rule: 100 is within 256 and stays whole, 700 is beyond 383 and goes in
  // blocks of 192. For 3 steps any block of at least 3 gives the same single sum.
  for (const shape& s : {shape{7, 5, 100, 100}, shape{30, 9, 700, 192}, shape{1, 1, 3, 3}})
    for (float beta : {0.0f, 1.0f, 0.5f})
      for (int64_t shift : {0, 1, 3}) {
        int64_t lda = s.m + 1, ldb = s.k, ldc = s.m + 2;
        std::vector<float> a = random_values(static_cast<size_t>(lda * s.k), 71);
        std::vector<float> b = random_values(static_cast<size_t>(ldb * s.n), 72);
        std::vector<float> c0 = random_values(static_cast<size_t>(ldc * s.n + shift), 73);
        std::vector<float> c = c0;
        float alpha = 1.5f;
        zeb_blas_avx2_xsgemm("N", "N", &s.m, &s.n, &s.k, &alpha, a.data(), &lda, b.data(), &ldb,
                             &beta, c.data() + shift, &ldc);
        for (int64_t j = 0; j < s.n; ++j)
          for (int64_t i = 0; i < s.m; ++i) {
            float expected = strict_model(a, lda, b, ldb, s.k, s.kc, i, j, alpha, beta,
                                          c0[shift + i + j * ldc]);
            ASSERT_EQ(bits_of(c[shift + i + j * ldc]), bits_of(expected))
                << s.m << "x" << s.n << "x" << s.k << " beta " << beta << " shift " << shift
                << " (" << i << ", " << j << ")";
          }
      }
}

TEST(GemmEngineStrict, Avx2StrictModeFollowsTheFixedOrder) {
  // Checked in the parent, so that no child is started on a processor without avx2.
  ZEB_REQUIRE_LISTED_FAMILY("avx2", coverage);
  run_in_child("GemmEngineChild.DISABLED_StrictModeIsPositionIndependent", "strict",
               {{"ZEB_CBWR", "AVX2,STRICT"}});
}

void* failing_malloc(size_t) { return nullptr; }

TEST(GemmEngineChild, DISABLED_FailingAllocatorStillMultiplies) {
  if (!in_child("nomemory")) GTEST_SKIP() << "runs in a child process only";
  // Before the memory manager's first use, which reads the hooks once.
  i_malloc = failing_malloc;
  // Proves that the hook is in use. Had the manager been set up before, allocation would succeed
  // and the comparison below would say nothing about the fallback.
  void* probe = zeb_serv_allocate(4096, 128);
  ASSERT_EQ(probe, nullptr) << "the memory manager was set up before the hook was installed";
  for (const engine_family& family : all_families) {
    // The loop visits both families inside one test, so an unsupported one is passed over here
    // rather than skipping the whole test.
    if (!zeb::family_test::requirement_of(family.name).supported()) continue;
    for (const char* pair : {"NN", "TN", "NT", "TT"}) {
      // A leading dimension of 301 fits the 300 rows of A as it is and the 200 of B transposed, so
      // one square storage serves all four pairs.
      int64_t m = 300, n = 200, k = 150, ld = 301;
      std::vector<float> a = random_values(static_cast<size_t>(ld * ld), 81);
      std::vector<float> b = random_values(static_cast<size_t>(ld * ld), 82);
      std::vector<float> c0 = random_values(static_cast<size_t>(ld * n), 83);
      std::vector<float> got = c0, expected = c0;
      float alpha = 0.5f, beta = 1.0f;
      // Beta 1 leaves C unscaled before the fallback takes over, which is what allows a comparison
      // by bits with the direct path.
      family.entry(&pair[0], &pair[1], &m, &n, &k, &alpha, a.data(), &ld, b.data(), &ld, &beta,
                   got.data(), &ld);
      family.direct(&pair[0], &pair[1], &m, &n, &k, &alpha, a.data(), &ld, b.data(), &ld, &beta,
                    expected.data(), &ld);
      EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * 4))
          << family.name << " " << pair;
    }
  }
}

TEST(GemmEngineFallback, FailingAllocatorStillMultiplies) {
  // Needs a process of its own, since tests run earlier in this one may already have made the
  // memory manager read its hooks.
  run_in_child("GemmEngineChild.DISABLED_FailingAllocatorStillMultiplies", "nomemory", {});
}

INSTANTIATE_TEST_SUITE_P(Families, GemmEngine, ::testing::ValuesIn(all_families),
                         [](const ::testing::TestParamInfo<engine_family>& info) {
                           // Puts the family's name into the test name in place of an index, so a
                           // filter can select one family. GoogleTest accepts letters, digits and
                           // underscores here.
                           return std::string(info.param.name);
                         });

}  // namespace
