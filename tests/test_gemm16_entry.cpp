// The public entries of the products with 16-bit inputs: every spelling is
// one function, the checks report SGEMM's positions under the routines' own
// names, the CBLAS forms in both layouts, the reductions of the bfloat16
// front to the matrix-vector product with their strides, the degenerate
// sizes, the trace line (in a child process), and the paths taken without
// scratch memory (in a child process whose allocator always fails).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "blas/avx512/gemm16_native.h"
#include "blas/gemm16.h"
#include "service/memory.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/gemm16_test_support.h"
#include "tests/gemm_test_support.h"
#include "zeb.h"

namespace zeb::gemm16_entry_test {
#include "blas/gemm16_convert.inc"
}  // namespace zeb::gemm16_entry_test

namespace {

using namespace zeb::gemm_test;
using zeb::gemm16_entry_test::bf16_to_float;
using zeb::gemm16_entry_test::half_to_float;

using public_entry = decltype(&gemm_bf16bf16f32_);

// Comparing addresses, not results, is the point: a spelling that merely forwarded to the routine
// would compute the same C and still fail here. Assigning each name to public_entry also checks at
// compile time that its signature is that of gemm_bf16bf16f32_.
TEST(Gemm16Entry, EverySpellingIsOneFunction) {
  for (public_entry name : {gemm_bf16bf16f32, gemm_bf16bf16f32_, GEMM_BF16BF16F32,
                            gemm_bf16bf16f32_64, gemm_bf16bf16f32_64_, GEMM_BF16BF16F32_64})
    EXPECT_EQ(name, zeb_blas__gemm_bf16bf16f32);
  for (public_entry name : {gemm_f16f16f32, gemm_f16f16f32_, GEMM_F16F16F32, gemm_f16f16f32_64,
                            gemm_f16f16f32_64_, GEMM_F16F16F32_64})
    EXPECT_EQ(name, zeb_blas__gemm_f16f16f32);
}

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

// A column-major product with the given leading dimensions: the stored
// 16-bit A and B (guard words in their padding and around them), their
// widened copies, and a guarded C.
struct entry_operands {
  // The same seed gives the same operands, so a failure can be repeated. The leading dimensions
  // are taken as given and must be at least the stored row counts derived below, or the columns
  // would overlap.
  entry_operands(bool half_precision, char ta, char tb, int64_t m_, int64_t n_, int64_t k_,
                 int64_t lda_, int64_t ldb_, int64_t ldc_, bool nan_in_c, uint64_t seed)
      : half(half_precision), transa(ta), transb(tb), m(m_), n(n_), k(k_), lda(lda_), ldb(ldb_),
        ldc(ldc_), c(m_, n_, ldc_, 2) {
    // op(A) is m x k and op(B) is k x n, so a transposed operand is stored with its counts
    // exchanged. For 'T', 'N' with m = 300, n = 1, k = 6, A is stored as 6 rows by 300 columns and
    // B as 6 rows by 1.
    const int64_t a_cols = not_transposed(ta) ? k : m, b_cols = not_transposed(tb) ? n : k;
    const int64_t a_rows = not_transposed(ta) ? m : k, b_rows = not_transposed(tb) ? k : n;
    // With k = 0 the product term vanishes and only the 2 * 9 = 18 guard words remain, so the data
    // pointer stays valid even for an empty matrix.
    a.assign(static_cast<size_t>(lda * std::max<int64_t>(a_cols, 0) + 2 * guard), 0xbeef);
    b.assign(static_cast<size_t>(ldb * std::max<int64_t>(b_cols, 0) + 2 * guard), 0xbeef);
    zeb::gemm16_test::value16_source values16{seed};
    // Only the first a_rows words of each column are drawn; the other lda - a_rows keep the fill,
    // so a routine that steps by the wrong stride picks up words that are not part of the matrix.
    for (int64_t j = 0; j < a_cols; ++j)
      for (int64_t i = 0; i < a_rows; ++i) a[static_cast<size_t>(guard + i + j * lda)] = values16.draw(half);
    for (int64_t j = 0; j < b_cols; ++j)
      for (int64_t i = 0; i < b_rows; ++i) b[static_cast<size_t>(guard + i + j * ldb)] = values16.draw(half);
    // NaN in C is for products with beta = 0: C must then be overwritten without being read, and a
    // routine that computed 0 * C would leave NaN behind.
    value_source values{seed};
    if (nan_in_c)
      c.fill(quiet_nan);
    else
      c.fill(values);
    // The copies are taken once the operands are complete and cover padding and guards too, so
    // inputs_unchanged also notices a write outside the matrix proper.
    a_before = a;
    b_before = b;
  }
  const uint16_t* a_data() const { return a.data() + guard; }
  const uint16_t* b_data() const { return b.data() + guard; }
  // Drops the guards but keeps the column padding, so the reference can use the same lda and ldb
  // as the routine. The i == guard clause lets one element through when the matrix is empty: with
  // 18 words, i = 9 fails 9 + 9 < 18 but is still pushed, and data() then points at a real
  // element.
  std::vector<float> widened(const std::vector<uint16_t>& x) const {
    std::vector<float> out;
    for (size_t i = guard; i + guard < x.size() || i == guard; ++i)
      out.push_back(i < x.size() ? (half ? half_to_float(x[i]) : bf16_to_float(x[i])) : 0.0f);
    return out;
  }
  // Reads C as it stands now for the beta term, so it must be called before the routine under test
  // overwrites C.
  reference_product reference(float alpha, float beta) const {
    const std::vector<float> wa = widened(a), wb = widened(b);
    return reference_gemm(transa, transb, m, n, k, alpha, wa.data(), lda, wb.data(), ldb, beta, c);
  }
  ::testing::AssertionResult inputs_unchanged() const {
    if (a != a_before) return ::testing::AssertionFailure() << "A was written";
    if (b != b_before) return ::testing::AssertionFailure() << "B was written";
    return ::testing::AssertionSuccess();
  }
  // Counted in 16-bit words: A and B start 18 bytes into their vectors, so the routines get
  // pointers that are not at the start of an allocation.
  static constexpr size_t guard = 9;
  bool half;
  char transa, transb;
  int64_t m, n, k, lda, ldb, ldc;
  std::vector<uint16_t> a, b, a_before, b_before;
  // Both the input of the beta term and the output of the product.
  guarded_matrix c;
};

// One call in column-major terms. The leading dimensions exceed the minimum in many rows, so that
// a stride confused with a dimension changes the result.
struct entry_case {
  char transa, transb;
  int64_t m, n, k, lda, ldb, ldc;
  float alpha, beta;
  // Set only in rows with beta = 0, where the old C must not contribute.
  bool nan_in_c;
  const char* what;
};

// The degenerate shapes and the reductions of the bfloat16 front, with
// strides: one column of C reads a transposed B along a row (stride ldb),
// one row reads A along a row (stride lda) and writes C with stride ldc;
// strided vectors of more than 256 elements are gathered through the memory
// manager, shorter ones on the stack.
const entry_case entry_cases[] = {
    {'N', 'T', 9, 1, 7, 11, 3, 10, 1.5f, -1.0f, false, "n = 1, B read with stride ldb"},
    {'T', 'N', 9, 1, 7, 8, 9, 12, 1.0f, 0.0f, true, "n = 1, A transposed"},
    {'N', 'N', 1, 9, 7, 4, 8, 5, -1.0f, 0.5f, false, "m = 1, A with stride lda, C with ldc"},
    {'N', 'T', 1, 9, 7, 3, 10, 2, 1.0f, 1.0f, false, "m = 1, B transposed"},
    {'T', 'T', 1, 9, 7, 7, 12, 1, 2.0f, 0.0f, true, "m = 1, both transposed"},
    {'N', 'N', 1, 1, 5, 2, 6, 3, 1.0f, 1.0f, false, "m = n = 1 takes the n = 1 reduction"},
    {'N', 'N', 1, 5, 300, 3, 301, 4, 1.0f, 0.5f, false, "m = 1, strided x of 300"},
    {'N', 'T', 1, 300, 6, 2, 302, 3, 0.5f, 1.0f, false, "m = 1, strided y of 300"},
    {'N', 'N', 1, 300, 6, 2, 7, 3, 0.5f, 1.0f, false, "m = 1, strided y of 300, unit x"},
    {'T', 'N', 300, 1, 6, 7, 6, 301, 0.5f, 1.0f, false, "n = 1, 300 rows"},
    {'N', 'N', 6, 7, 0, 6, 1, 6, 1.0f, 0.0f, true, "k = 0, beta = 0 clears NaN"},
    {'N', 'N', 6, 7, 0, 6, 1, 6, 1.0f, 0.5f, false, "k = 0, C := beta*C"},
    {'N', 'N', 0, 7, 5, 1, 5, 1, 1.0f, 0.0f, false, "m = 0: C untouched"},
    {'N', 'N', 6, 0, 5, 6, 5, 6, 1.0f, 0.0f, false, "n = 0: C untouched"},
    {'N', 'N', 1, 1, 0, 1, 1, 1, 1.0f, 0.0f, true, "1 x 1, k = 0"},
    {'T', 'N', 40, 30, 20, 25, 21, 41, 0.0f, 0.5f, false, "alpha = 0"},
};

// The sizes and strides come from the case and only the data from the operands, so x must have
// been built from the same case. The trailing 1, 1 are the lengths of the two character arguments
// in the Fortran calling convention.
void run_entry(public_entry entry, const entry_case& c, entry_operands& x) {
  const char transa[2] = {c.transa, 0}, transb[2] = {c.transb, 0};
  entry(transa, transb, &c.m, &c.n, &c.k, &c.alpha, x.a_data(), &c.lda, x.b_data(), &c.ldb,
        &c.beta, x.c.data(), &c.ldc, 1, 1);
}

TEST(Gemm16Entry, DegenerateShapesAndReductions) {
  // Incremented before each use, so every case in both formats gets its own values.
  uint64_t seed = 3;
  for (bool half : {false, true})
    for (const entry_case& c : entry_cases) {
      entry_operands x(half, c.transa, c.transb, c.m, c.n, c.k, c.lda, c.ldb, c.ldc, c.nan_in_c,
                       ++seed);
      // The whole storage is copied, padding and guards included, for the bitwise check of the
      // empty shapes below.
      const std::vector<float> before = x.c.storage;
      // Computed before the call, because C is updated in place.
      const reference_product expected = x.reference(c.alpha, c.beta);
      run_entry(half ? gemm_f16f16f32_ : gemm_bf16bf16f32_, c, x);
      EXPECT_TRUE(matches_reference(x.c, expected)) << (half ? "half " : "bfloat16 ") << c.what;
      EXPECT_TRUE(x.inputs_unchanged()) << c.what;
      // An empty C has no elements whose values could be compared, so the check here is that no
      // word of the storage changed, not even for beta = 0, which would otherwise clear C.
      if (c.m == 0 || c.n == 0) {
        EXPECT_TRUE(same_storage(x.c.storage, before)) << c.what;
      }
    }
}

// A bfloat16 signalling NaN in A reaches C as a NaN; a half subnormal
// converts exactly; half infinity times zero is NaN.
TEST(Gemm16Entry, SpecialValues) {
  // Each case is a single product a_value * b_value, seen in the first element of C.
  struct special {
    bool half;
    uint16_t a_value, b_value;
    float expected;  // NaN: any NaN
    const char* what;
  };
  // The finite expectations follow from the formats. The smallest bfloat16 subnormal is 2^-126 *
  // 2^-7 = 2^-133, the smallest half subnormal is 2^-14 * 2^-10 = 2^-24, and the largest half is
  // (2 - 2^-10) * 2^15 = 65504. 0x7f81 has all exponent bits set, a nonzero fraction and the top
  // fraction bit clear, which makes it a signalling NaN.
  const special cases[] = {
      {false, 0x7f81, 0x3f80, quiet_nan, "bfloat16 signalling NaN"},
      {false, 0x0001, 0x3f80, 0x1p-133f, "bfloat16 subnormal"},
      {true, 0x0001, 0x3c00, 0x1p-24f, "half 2^-24"},
      {true, 0x7c00, 0x0000, quiet_nan, "half Inf times 0"},
      {true, 0xfc00, 0x3c00, -INFINITY, "half -Inf"},
      {true, 0x7bff, 0x3c00, 65504.0f, "largest half"},
  };
  for (const special& s : cases)
    for (int64_t size : {int64_t{1}, int64_t{3}, int64_t{40}}) {
      // With k = 1 each element of C is one product with no sum, so nothing rounds or hides the
      // converted value.
      const int64_t k = 1;
      std::vector<uint16_t> a(static_cast<size_t>(size), s.half ? 0x0000 : 0x0000);
      std::vector<uint16_t> b(static_cast<size_t>(size), s.b_value);
      // The special value sits in row 0 only; the other rows of A are zero, so it can reach only
      // the first row of C.
      a[0] = s.a_value;
      // C starts as NaN and beta is zero, so a finite expected value also shows that the old C was
      // not read.
      std::vector<float> c(static_cast<size_t>(size * size), quiet_nan);
      const float one = 1.0f, zero = 0.0f;
      (s.half ? gemm_f16f16f32_ : gemm_bf16bf16f32_)("N", "N", &size, &size, &k, &one, a.data(),
                                                     &size, b.data(), &k, &zero, c.data(), &size,
                                                     1, 1);
      // Row 0, column 0: a[0] * b[0].
      const float got = c[0];
      // The native bfloat16 kernels (dot-product and tile instructions)
      // treat subnormal inputs as zero, as those instructions do.
      const bool flushed = !s.half && std::fpclassify(bf16_to_float(s.a_value)) == FP_SUBNORMAL &&
                           zeb::family_test::has_avx512() &&
                           zeb_blas_avx512_get_bkernel_api_version() == 2;
      // Half subnormals are not exempted here because they need no exemption: 2^-24 is a normal
      // number once widened to float. The remaining finite and infinite results are compared by
      // bits, so sign and last place must agree.
      if (flushed)
        EXPECT_EQ(got, 0.0f) << s.what << " " << size;
      else if (std::isnan(s.expected))
        EXPECT_TRUE(std::isnan(got)) << s.what << " " << size;
      else
        EXPECT_EQ(bits_of(got), bits_of(s.expected)) << s.what << " " << size << ": " << got;
    }
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

using Gemm16Checks = recording_xerbla;

// Each call has an illegal argument and must return after exactly one report, leaving the output
// array as it was.
TEST_F(Gemm16Checks, ReportSgemmPositionsUnderTheirNames) {
  struct bad_case {
    char transa, transb;
    int64_t m, n, k, lda, ldb, ldc, position;
  };
  // Positions count the Fortran arguments: transa 1, transb 2, m 3, n 4, k 5, lda 8, ldb 10, ldc
  // 13. The first row has both a bad transa and m = -1 and expects 1, so the earliest error wins.
  // The leading dimensions depend on the transposition: with 'T' and k = 3, A has 3 stored rows
  // and lda = 2 is rejected; with transb 'T' and n = 3, ldb = 2 is.
  const bad_case cases[] = {{'x', 'N', -1, 2, 2, 2, 2, 2, 1}, {'N', 'q', 2, 2, 2, 2, 2, 2, 2},
                            {'N', 'N', -1, 2, 2, 2, 2, 2, 3}, {'N', 'N', 2, -1, 2, 2, 2, 2, 4},
                            {'N', 'N', 2, 2, -1, 2, 2, 2, 5}, {'N', 'N', 3, 2, 2, 2, 2, 3, 8},
                            {'T', 'N', 2, 2, 3, 2, 3, 2, 8},  {'N', 'T', 2, 3, 2, 2, 2, 2, 10},
                            {'N', 'N', 3, 2, 2, 3, 2, 2, 13}};
  struct routine {
    public_entry entry;
    const char* name;
  };
  // The blank that ends each name is part of the reported string and is compared with it.
  for (const routine& r : {routine{gemm_bf16bf16f32_, "GEMM_BF16BF16F32 "},
                           routine{gemm_f16f16f32_, "GEMM_F16F16F32 "}})
    for (const bad_case& c : cases) {
      // The record accumulates over calls, so it is cleared for each case; otherwise the count of
      // 1 below would fail from the second case on.
      recorded_reports() = {};
      std::vector<uint16_t> a(16, 0x3f80), b(16, 0x3f80);
      std::vector<float> out(16, guard_value);
      const float one = 1.0f;
      const char ta[2] = {c.transa, 0}, tb[2] = {c.transb, 0};
      r.entry(ta, tb, &c.m, &c.n, &c.k, &one, a.data(), &c.lda, b.data(), &c.ldb, &one,
              out.data(), &c.ldc, 1, 1);
      EXPECT_EQ(recorded_reports().calls, 1) << r.name << c.position;
      EXPECT_EQ(recorded_reports().name, r.name);
      EXPECT_EQ(recorded_reports().info, c.position) << r.name;
      // Comparing bits shows that no element was touched, not even by a beta = 1 update.
      for (float v : out) EXPECT_EQ(bits_of(v), bits_of(guard_value));
    }
}

// The CBLAS forms have the layout as first argument, which moves each later position up by one:
// lda is 9 here, not 8.
TEST_F(Gemm16Checks, CblasReportsItsOwnPositions) {
  std::vector<uint16_t> a(16, 0x3f80), b(16, 0x3f80);
  std::vector<float> c(16, guard_value);
  // In row-major order an untransposed 2 x 4 matrix A has rows of k = 4, so lda = 3 is too small,
  // while ldb = 3 and ldc = 3 just fit n = 3. Read as column-major, lda = 3 would pass for m = 2,
  // so the expected 9 also proves that the layout is taken into account.
  cblas_gemm_bf16bf16f32(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2, 3, 4, 1.0f, a.data(), 3,
                         b.data(), 3, 0.0f, c.data(), 3);
  EXPECT_EQ(recorded_reports().name, "cblas_gemm_bf16bf16f32");
  EXPECT_EQ(recorded_reports().info, 9);
  // The layout is not one of the two valid codes, so it must be reported before the other
  // arguments are judged by it.
  cblas_gemm_f16f16f32(static_cast<CBLAS_LAYOUT>(100), CblasNoTrans, CblasTrans, 2, 3, 4, 1.0f,
                       a.data(), 4, b.data(), 4, 0.0f, c.data(), 4);
  EXPECT_EQ(recorded_reports().name, "cblas_gemm_f16f16f32");
  EXPECT_EQ(recorded_reports().info, 1);
  // The record was not cleared between the two calls, so 2 means one report each and no second one
  // from a routine underneath.
  EXPECT_EQ(recorded_reports().calls, 2);
  for (float v : c) EXPECT_EQ(bits_of(v), bits_of(guard_value));
}

// ---------------------------------------------------------------------------
// CBLAS layouts
// ---------------------------------------------------------------------------

TEST(Gemm16Entry, CblasBothLayouts) {
  // The data are real, so the conjugate transpose must give the same product as the plain one; the
  // reference below treats both as 'T'.
  const CBLAS_TRANSPOSE codes[] = {CblasNoTrans, CblasTrans, CblasConjTrans};
  uint64_t seed = 70;
  for (bool half : {false, true})
    for (CBLAS_TRANSPOSE ta : codes)
      for (CBLAS_TRANSPOSE tb : codes)
        for (bool row_major : {false, true}) {
          // Three different sizes, so that exchanging any two of them changes a shape or a stride.
          const int64_t m = 13, n = 9, k = 21;
          const char la = ta == CblasNoTrans ? 'N' : 'T', lb = tb == CblasNoTrans ? 'N' : 'T';
          // A row-major X of r x c with leading dimension ld is the
          // column-major X^T: C^T = op(B)^T op(A)^T, so the reference takes
          // B for A and the dimensions exchanged.
          const int64_t a_lines = row_major ? (la == 'N' ? m : k) : (la == 'N' ? k : m);
          // The length is the number of contiguous elements in one stored row or column, which the
          // leading dimension must cover. For untransposed row-major input A has rows of k = 21,
          // giving lda = 23, B has rows of n = 9, giving ldb = 10, and ldc = 9 + 3 = 12. The
          // column-major case gives 15, 22 and 16.
          const int64_t a_length = row_major ? (la == 'N' ? k : m) : (la == 'N' ? m : k);
          const int64_t b_lines = row_major ? (lb == 'N' ? k : n) : (lb == 'N' ? n : k);
          const int64_t b_length = row_major ? (lb == 'N' ? n : k) : (lb == 'N' ? k : n);
          const int64_t lda = a_length + 2, ldb = b_length + 1, ldc = (row_major ? n : m) + 3;
          // For row-major calls the operands describe the transposed product, n x m, with the
          // letters and leading dimensions of A and B exchanged as well. Exchanging only some of
          // them would make the reference compute another product.
          entry_operands x(half, row_major ? lb : la, row_major ? la : lb, row_major ? n : m,
                           row_major ? m : n, k, row_major ? ldb : lda, row_major ? lda : ldb,
                           ldc, false, ++seed);
          (void)a_lines;
          (void)b_lines;
          // In the row-major case x.a holds B and x.b holds A.
          const uint16_t* a = row_major ? x.b_data() : x.a_data();
          const uint16_t* b = row_major ? x.a_data() : x.b_data();
          // The reference sees C as column-major n x m in the row-major case; that is the same
          // memory as the m x n C the CBLAS call writes, so no copy or transposition is needed to
          // compare.
          const reference_product expected = x.reference(0.5f, -1.0f);
          const CBLAS_LAYOUT layout = row_major ? CblasRowMajor : CblasColMajor;
          if (half)
            cblas_gemm_f16f16f32(layout, ta, tb, m, n, k, 0.5f, a, lda, b, ldb, -1.0f, x.c.data(),
                                 ldc);
          else
            cblas_gemm_bf16bf16f32(layout, ta, tb, m, n, k, 0.5f, a, lda, b, ldb, -1.0f,
                                   x.c.data(), ldc);
          EXPECT_TRUE(matches_reference(x.c, expected))
              << (half ? "half " : "bfloat16 ") << (row_major ? "row-major " : "column-major ")
              << la << lb;
        }
}

// ---------------------------------------------------------------------------
// In child processes
// ---------------------------------------------------------------------------

constexpr const char* child_variable = "ZEB_GEMM16_CHILD";

// An unset variable means this is the parent. The role is compared as well, since the tests share
// one variable.
bool is_child(const char* role) {
  const char* value = std::getenv(child_variable);
  return value != nullptr && std::strcmp(value, role) == 0;
}

// Runs one test again in a new process. The exit code alone is not enough: googletest also exits
// with 0 when the filter matches nothing or the test is skipped, and then it does not print one
// passed test.
void expect_child_passes(const char* test, const char* role,
                         const zeb::test::environment_changes& environment,
                         std::string* output = nullptr) {
  const auto child = zeb::test::run_test_in_child(test, child_variable, role, environment);
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  if (output != nullptr) *output = child.out;
}

// The parent starts the child and examines its output; the child only makes the two calls. Tracing
// is switched on through the environment, which the child has from its start.
TEST(Gemm16Child, TracesUnderTheFortranNames) {
  if (!is_child("trace")) {
    std::string out;
    expect_child_passes("Gemm16Child.TracesUnderTheFortranNames", "trace",
                        {{"ZEB_VERBOSE", "1"}, {"ZEB_VERBOSE_OUTPUT_FILE", nullptr}}, &out);
    const std::string p = "0x[0-9a-f]+";
    // The dimensions are traced by value, while alpha, beta and the arrays appear as addresses.
    // Both lines carry the upper-case name without underscore, although the first call uses the
    // spelling with one.
    EXPECT_TRUE(std::regex_search(out, std::regex("ZEB_VERBOSE GEMM_BF16BF16F32\\(N,T,3,4,5," +
                                                  p + "," + p + ",3," + p + ",4," + p + "," + p +
                                                  ",3\\) ")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("ZEB_VERBOSE GEMM_F16F16F32\\(x,N,3,4,5,(" + p +
                                                  ",){2}3," + p + ",4,(" + p + ",){2}3\\) ")))
        << out;
    // The call with transa = "x" is traced although it is rejected, and the report must not end
    // the process, or the child would not pass.
    EXPECT_NE(out.find("Parameter 1 was incorrect on entry to GEMM_F16F16F32 ."),
              std::string::npos)
        << out;
    return;
  }
  std::vector<uint16_t> a(64, 0x3f80), b(64, 0x3f80);
  std::vector<float> c(64, 0.0f);
  // B is transposed, so its stored rows number n = 4 and ldb = 4 is just enough. The largest
  // operand, B, needs 4 * 5 = 20 of the 64 elements.
  const int64_t m = 3, n = 4, k = 5, lda = 3, ldb = 4, ldc = 3;
  const float one = 1.0f;
  gemm_bf16bf16f32("N", "T", &m, &n, &k, &one, a.data(), &lda, b.data(), &ldb, &one, c.data(),
                   &ldc, 1, 1);
  GEMM_F16F16F32("x", "N", &m, &n, &k, &one, a.data(), &lda, b.data(), &ldb, &one, c.data(), &ldc,
                 1, 1);
}

// An allocator that never gives memory: it must be installed before the
// library's first allocation, hence in a child of its own.
void* no_memory(size_t) { return nullptr; }
void* no_memory_zeroed(size_t, size_t) { return nullptr; }
void* no_memory_again(void*, size_t) { return nullptr; }

// Scratch memory is an aid to speed, not a condition for a correct result: with no block
// available, each routine must still return the product.
TEST(Gemm16Child, FailingAllocatorStillGivesTheProduct) {
  if (!is_child("no-memory")) {
    expect_child_passes("Gemm16Child.FailingAllocatorStillGivesTheProduct", "no-memory", {});
    return;
  }
  // All three hooks are replaced, so that no allocation path of the library can still succeed. The
  // test's own vectors use operator new and are not affected.
  i_malloc = no_memory;
  i_calloc = no_memory_zeroed;
  i_realloc = no_memory_again;
  // Confirms that the hooks are in force. Without this stop the products below could pass with
  // ordinary scratch memory and prove nothing.
  ASSERT_EQ(zeb_serv_malloc(64, 64), nullptr);

  using family_routine = decltype(&zeb_blas_def_xgemm_bf16bf16f32);
  struct family {
    const char* name;
    family_routine bf16, half;
  };
  const family families[] = {
      {"def", zeb_blas_def_xgemm_bf16bf16f32, zeb_blas_def_xgemm_f16f16f32},
      {"cnr_def", zeb_blas_cnr_def_xgemm_bf16bf16f32, zeb_blas_cnr_def_xgemm_f16f16f32},
      {"mc3", zeb_blas_mc3_xgemm_bf16bf16f32, zeb_blas_mc3_xgemm_f16f16f32},
      {"avx2", zeb_blas_avx2_xgemm_bf16bf16f32, zeb_blas_avx2_xgemm_f16f16f32},
      {"avx512", zeb_blas_avx512_xgemm_bf16bf16f32, zeb_blas_avx512_xgemm_f16f16f32},
  };
  struct shape {
    char ta, tb;
    int64_t m, n, k;
    float alpha, beta;
  };
  // The third shape has k = 0, which leaves only C := beta * C; the others mix transpositions,
  // alpha other than 1 and a long k.
  const shape shapes[] = {{'N', 'N', 70, 33, 65, 1.0f, 0.0f}, {'T', 'T', 9, 50, 100, -0.5f, 1.0f},
                          {'N', 'T', 64, 64, 0, 1.0f, 0.5f}, {'T', 'N', 5, 7, 300, 2.0f, 0.5f}};
  // These entries also take offsets for A, B and C. All are zero because the reference has no
  // offset terms.
  const char offset[] = "F";
  const int16_t zero16 = 0;
  const int32_t zero32 = 0;
  uint64_t seed = 11;
  for (const family& f : families) {
    // Skips the one family and goes on, because running its instructions on a processor that lacks
    // them would end the process and lose the other results.
    if (!zeb::family_test::requirement_of(f.name).supported()) {
      std::printf("[ skipped ] family %s: the processor lacks it\n", f.name);
      continue;
    }
    for (bool half : {false, true})
      for (const shape& s : shapes) {
        // The stored row counts plus 1 and 2, so both operands have padding between columns. C is
        // filled with NaN exactly when beta is zero.
        const int64_t lda = (s.ta == 'N' ? s.m : s.k) + 1, ldb = (s.tb == 'N' ? s.k : s.n) + 2;
        entry_operands x(half, s.ta, s.tb, s.m, s.n, s.k, lda, ldb, s.m + 1, s.beta == 0.0f,
                         ++seed);
        const reference_product expected = x.reference(s.alpha, s.beta);
        const char ta[2] = {s.ta, 0}, tb[2] = {s.tb, 0};
        (half ? f.half : f.bf16)(ta, tb, offset, &s.m, &s.n, &s.k, &s.alpha, x.a_data(), &x.lda,
                                 &zero16, x.b_data(), &x.ldb, &zero16, &s.beta, x.c.data(),
                                 &x.ldc, &zero32);
        EXPECT_TRUE(matches_reference(x.c, expected)) << f.name << (half ? " half " : " bfloat16 ")
                                                      << s.m << "x" << s.n << "x" << s.k;
      }
  }
  // The native bfloat16 strategies fall back to their own direct product.
  if (zeb::family_test::has_avx512()) {
    // Each flag is forced in turn, so both native variants are exercised and not just the one that
    // initialisation picks.
    for (int64_t flags : {gemm16_flag_processor_class, gemm16_flag_tiles}) {
      gemm_strategy strategy;
      zeb_blas_avx512_gemm_bf16bf16f32_initialize_strategy(&strategy);
      strategy.family_value = flags;
      // Must follow the assignment of family_value, so that the check works on the forced flag and
      // the strategy is consistent before the product uses it.
      strategy.check(&strategy);
      // This shape is untransposed in both operands, which is why the call below can pass the
      // literals "N", "N".
      const shape& s = shapes[0];
      entry_operands x(false, s.ta, s.tb, s.m, s.n, s.k, s.m + 2, s.k + 3, s.m + 1, true, ++seed);
      const reference_product expected = x.reference(s.alpha, s.beta);
      zeb_blas_avx512_gemm_bf16bf16f32_native(&strategy, "N", "N", &s.m, &s.n, &s.k, &s.alpha,
                                              x.a_data(), &x.lda, x.b_data(), &x.ldb, &s.beta,
                                              x.c.data(), &x.ldc);
      EXPECT_TRUE(matches_reference(x.c, expected)) << "native strategy " << flags;
    }
  }
  // The matrix-vector product with strided vectors too long for the stack.
  for (const entry_case& c : entry_cases) {
    // Keeps the four rows with a dimension of 300, above the 256 elements up to which strided
    // vectors stay on the stack. They cover a long x, a long y with strided and with unit x, and
    // 300 rows with n = 1.
    if (c.k < 300 && c.m < 300 && c.n < 300) continue;
    entry_operands x(false, c.transa, c.transb, c.m, c.n, c.k, c.lda, c.ldb, c.ldc, c.nan_in_c,
                     ++seed);
    const reference_product expected = x.reference(c.alpha, c.beta);
    // Only the bfloat16 entry is called, since the reduction to the matrix-vector product belongs
    // to its front.
    run_entry(gemm_bf16bf16f32_, c, x);
    EXPECT_TRUE(matches_reference(x.c, expected)) << c.what;
  }
}

// The tile entry with alpha other than 1 that adds into C takes a scratch
// block from the memory manager, and without one works through the stack in
// 32 x 32 pieces: both against the reference (the second in the child).
TEST(Gemm16Child, TileEntryWithAndWithoutScratch) {
  // Filled by the processor query, which runs only if AVX-512 is present. The skip comes before
  // the child is started: a child that skipped would report no passed test and fail the parent.
  zeb_amx_info info;
  if (!zeb::family_test::has_avx512() || zeb_serv_cpuhasamx(&info) == 0 || info.bf16 == 0)
    GTEST_SKIP() << "the processor lacks usable AMX-BF16 tiles";
  // Unlike the other child tests, the parent does not return after starting the child. Both run
  // the product below, the parent with scratch memory and the child without.
  const bool child = is_child("tile-no-memory");
  if (!child)
    expect_child_passes("Gemm16Child.TileEntryWithAndWithoutScratch", "tile-no-memory", {});
  if (child) {
    i_malloc = no_memory;
    i_calloc = no_memory_zeroed;
    i_realloc = no_memory_again;
  }
  // The packed depth is k rounded up to a multiple of 32: 70 becomes 96. The buffers therefore
  // hold 40 * 96 = 3840 and 50 * 96 = 4800 words; sizing them by k would be too small. As m = 40
  // and n = 50 both exceed 32, the path in 32 x 32 pieces also meets remainders of 8 and 18.
  const int64_t m = 40, n = 50, k = 70, padded = 96, zero = 0;
  entry_operands x(false, 'N', 'N', m, n, k, m, k, m + 2, false, 123);
  std::vector<uint16_t> packed_a(static_cast<size_t>(m * padded)), packed_b(static_cast<size_t>(n * padded));
  // These values select the path under test: alpha is not 1, and beta = 1 keeps the old C in the
  // sum.
  const float alpha = 2.0f, beta = 1.0f;
  zeb_blas_avx512_gemm_bf16bf16f32_copy_down32_ea(&k, &m, x.a_data(), &x.lda, &alpha,
                                                  packed_a.data(), &zero);
  zeb_blas_avx512_gemm_bf16bf16f32_copy_right32_eb(&k, &n, x.b_data(), &x.ldb, &alpha,
                                                   packed_b.data(), &zero);
  // Both views have k rows, since each operand is packed along the summed dimension; the columns
  // are the m rows of op(A) and the n columns of op(B). The fields not set here stay zero from the
  // braces.
  packed_view a_view{}, b_view{};
  a_view.data = packed_a.data();
  a_view.rows = k;
  a_view.cols = m;
  b_view.data = packed_b.data();
  b_view.rows = k;
  b_view.cols = n;
  // The view refers to the guarded matrix itself, not to a copy, with its leading dimension of 42
  // for 40 rows.
  matrix_view c_view{};
  c_view.data = x.c.data();
  c_view.rows = m;
  c_view.cols = n;
  c_view.ld = x.ldc;
  // Taken before the kernel runs, because with beta = 1 the expected result depends on the old C.
  const reference_product expected = x.reference(alpha, beta);
  zeb_blas_avx512_gemm_bf16bf16f32_ker0_amx(&alpha, &a_view, &b_view, &beta, &c_view, nullptr);
  EXPECT_TRUE(matches_reference(x.c, expected)) << (child ? "without" : "with") << " scratch";
}

}  // namespace
