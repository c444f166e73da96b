// The products with 16-bit inputs: the exact widening of both formats (a
// table of bit patterns, and the hardware conversion against the software
// one for every half), every family's routines against a double-precision
// product of the widened inputs, the native bfloat16 paths of the avx512
// family (dot-product and tile strategies) where the processor has them,
// the public entries (spellings, checks, CBLAS layouts, the reductions of the
// bfloat16 front and their strides), and the paths taken without scratch
// memory, in a child process whose allocator always fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/avx512/gemm16_native.h"
#include "blas/gemm16.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "tests/family_support.h"
#include "tests/gemm16_test_support.h"
#include "tests/gemm_test_support.h"
#include "zeb.h"

namespace zeb::gemm16_test {
#include "blas/gemm16_convert.inc"
}  // namespace zeb::gemm16_test

namespace {

using namespace zeb::gemm_test;
using zeb::gemm16_test::bf16_to_float;
using zeb::gemm16_test::half_to_bits;
using zeb::gemm16_test::half_to_float;

// Selects the 16-bit encoding at run time, so one set of cases, operands and checks serves both.
// Code that handles a value as `f == format::bf16` or else takes the half route, so a third
// enumerator would silently be treated as half.
enum class format { bf16, half };
const char* name_of(format f) { return f == format::bf16 ? "bfloat16" : "half"; }
// Both widenings are exact, so a reference product built from widened inputs carries no conversion
// error of its own.
float widen(format f, uint16_t v) { return f == format::bf16 ? bf16_to_float(v) : half_to_float(v); }

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

struct conversion_case {
  uint16_t bits;
  uint32_t single;  // the exact single-precision bits
  const char* what;
};

// A normal half moves its fraction up 13 bits and its exponent bias from 15 to 127: 0x3c00 has
// exponent 15, which becomes 127, giving 0x3f800000. A signalling NaN also gains the quiet bit:
// 0xfd55 has payload 0x155, shifted to 0x2aa000, and with 0x400000 and the negative NaN exponent
// set it reads 0xffeaa000.
const conversion_case half_cases[] = {
    {0x0000, 0x00000000, "+0"},
    {0x8000, 0x80000000, "-0"},
    {0x0001, 0x33800000, "smallest subnormal 2^-24"},
    {0x8001, 0xb3800000, "-2^-24"},
    {0x0200, 0x38000000, "subnormal 2^-15"},
    {0x03ff, 0x387fc000, "largest subnormal"},
    {0x0400, 0x38800000, "smallest normal 2^-14"},
    {0x3c00, 0x3f800000, "1"},
    {0xc000, 0xc0000000, "-2"},
    {0x7bff, 0x477fe000, "largest finite 65504"},
    {0xfbff, 0xc77fe000, "-65504"},
    {0x7c00, 0x7f800000, "+Inf"},
    {0xfc00, 0xff800000, "-Inf"},
    {0x7e00, 0x7fc00000, "quiet NaN"},
    {0x7e01, 0x7fc02000, "quiet NaN with payload"},
    {0x7c01, 0x7fc02000, "signalling NaN 1, quieted"},
    {0xfd55, 0xffeaa000, "negative signalling NaN with payload, quieted"},
    {0x7fff, 0x7fffe000, "all-ones NaN"},
};

// Widening bfloat16 is a 16-bit shift, so the expected word is the input followed by four zero hex
// digits. Unlike the half table, a signalling NaN stays signalling here: 0x7f81 gives 0x7f810000
// with no quiet bit added.
const conversion_case bf16_cases[] = {
    {0x0000, 0x00000000, "+0"},
    {0x8000, 0x80000000, "-0"},
    {0x0001, 0x00010000, "smallest subnormal"},
    {0x807f, 0x807f0000, "largest negative subnormal"},
    {0x3f80, 0x3f800000, "1"},
    {0x7f7f, 0x7f7f0000, "largest finite"},
    {0x7f80, 0x7f800000, "+Inf"},
    {0xff80, 0xff800000, "-Inf"},
    {0x7fc0, 0x7fc00000, "quiet NaN"},
    {0x7f81, 0x7f810000, "signalling NaN, payload kept"},
    {0xffa5, 0xffa50000, "negative signalling NaN with payload"},
};

TEST(Gemm16Conversion, SoftwareWideningIsExact) {
  for (const conversion_case& c : half_cases)
    EXPECT_EQ(half_to_bits(c.bits), c.single) << "half " << c.what;
  // The comparison is on bits, because as floats a NaN would never equal itself and -0 would equal
  // +0.
  for (const conversion_case& c : bf16_cases)
    EXPECT_EQ(bits_of(bf16_to_float(c.bits)), c.single) << "bfloat16 " << c.what;
}

// The F16C conversions of the avx2 and avx512 families against the software
// one, for all 65536 halves (the matrix widths exercise the vector body and
// the tail of each column).
TEST(Gemm16Conversion, HardwareHalfConversionMatchesSoftware) {
  // Taking the pointer type from the avx2 routine makes the compiler reject the table if the
  // avx512 routine's signature ever differs.
  struct hardware {
    const char* family;
    decltype(&zeb_blas_avx2_hgemm_hfcopy) copy;
  };
  for (const hardware& h : {hardware{"avx2", zeb_blas_avx2_hgemm_hfcopy},
                            hardware{"avx512", zeb_blas_avx512_hgemm_hfcopy}}) {
    // An unsupported family is passed over with `continue` rather than GTEST_SKIP, which would end
    // the whole test and leave the other family unchecked.
    if (!zeb::family_test::requirement_of(h.family).supported()) {
      std::printf("[ skipped ] %s conversion: the processor lacks it\n", h.family);
      continue;
    }
    // With 65536 rows all values sit in one column. With 4099 rows there are (65536 + 4098) / 4099
    // = 16 columns, and since 4099 = 16 * 256 + 3, each column ends in three values that fill no
    // 8- or 16-wide vector.
    for (int64_t rows : {int64_t{65536}, int64_t{4099}}) {
      // The two leading dimensions differ from each other and from the row count, so a routine
      // that mixes them up puts values in the wrong place.
      const int64_t cols = (65536 + rows - 1) / rows, ld = rows + 3, out_ld = rows + 1;
      // The zero fill matters for the 4099-row shape: its 16 columns hold 65584 values, 48 more
      // than there are halves, and those last 48 are checked as +0.
      std::vector<uint16_t> source(static_cast<size_t>(ld * cols), 0);
      for (int64_t v = 0; v < 65536; ++v)
        source[static_cast<size_t>(v % rows + v / rows * ld)] = static_cast<uint16_t>(v);
      std::vector<float> out(static_cast<size_t>(out_ld * cols), guard_value);
      h.copy(&rows, &cols, source.data(), &ld, out.data(), &out_ld);
      // Walks every element of the matrix rather than the 65536 halves, so the zero-filled end of
      // the last column is compared too.
      for (int64_t v = 0; v < rows * cols; ++v) {
        const size_t in = static_cast<size_t>(v % rows + v / rows * ld);
        const size_t at = static_cast<size_t>(v % rows + v / rows * out_ld);
        ASSERT_EQ(bits_of(out[at]), half_to_bits(source[in]))
            << h.family << " half 0x" << std::hex << source[in];
      }
      // The output has one spare row below each column. It must still hold the guard value, which
      // shows that the tail handling wrote nothing past the last row.
      for (int64_t j = 0; j < cols; ++j)
        ASSERT_EQ(bits_of(out[static_cast<size_t>(rows + j * out_ld)]), bits_of(guard_value));
    }
  }
}

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

// What the guard words around a 16-bit matrix hold.
constexpr uint16_t guard_word = 0xdead;

// A stored 16-bit matrix with guard words before, after and between its
// columns, and its exact single-precision widening (same leading dimension)
// for the reference product.
struct matrix16 {
  // The leading dimension must be at least the row count, or columns would overlap. Zero columns
  // give a buffer of guard words alone, 46 of them, so data() still points inside the storage.
  matrix16(int64_t row_count, int64_t col_count, int64_t leading)
      : rows(row_count), cols(col_count), ld(leading) {
    storage.assign(static_cast<size_t>(2 * guard + ld * (cols > 0 ? cols : 0)), guard_word);
  }
  uint16_t* data() { return storage.data() + guard; }
  const uint16_t* data() const { return storage.data() + guard; }
  // Column-major access with no range check: element (2, 1) with ld 10 is storage word 23 + 2 + 10
  // = 35.
  uint16_t& at(int64_t i, int64_t j) { return storage[static_cast<size_t>(guard + i + j * ld)]; }
  std::vector<float> widened(format f) const {
    // The extra element keeps the vector non-empty for a matrix without columns, so its data() can
    // be handed on as a real pointer. Padding rows become 0 here instead of the widened guard
    // word.
    std::vector<float> values(static_cast<size_t>(ld * (cols > 0 ? cols : 0) + 1), 0.0f);
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i)
        values[static_cast<size_t>(i + j * ld)] =
            widen(f, storage[static_cast<size_t>(guard + i + j * ld)]);
    return values;
  }
  static constexpr int64_t guard = 23;
  int64_t rows, cols, ld;
  std::vector<uint16_t> storage;
};

// The value source, with the formats of these tests.
struct value16_source : zeb::gemm16_test::value16_source {
  // Hides the base class's bool version, so a test names the format and cannot pass the flag the
  // wrong way round.
  uint16_t draw(format f) { return zeb::gemm16_test::value16_source::draw(f == format::half); }
  uint16_t draw_integer(format f) {
    return zeb::gemm16_test::value16_source::draw_integer(f == format::half);
  }
};

// nan_in_c fills C with NaN before the call. Paired with beta = 0 it shows that the routine
// overwrites C without reading it, since a NaN read and scaled by zero would stay NaN.
struct gemm16_case {
  char transa, transb;
  int64_t m, n, k;
  float alpha, beta;
  bool nan_in_c;
};

std::string describe(const gemm16_case& c, format f) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %c%c m=%lld n=%lld k=%lld alpha=%g beta=%g%s", name_of(f),
                c.transa, c.transb, static_cast<long long>(c.m), static_cast<long long>(c.n),
                static_cast<long long>(c.k), c.alpha, c.beta, c.nan_in_c ? " (NaN in C)" : "");
  return text;
}

// A product's operands: A, B (padded leading dimensions, guarded) and C.
struct operands16 {
  // The letters decide the stored shapes: with transa 'T', m = 49 and k = 1, A is stored as 1 by
  // 49 with leading dimension 1 + 3 = 4. The reference is computed here, before any routine runs,
  // because the routine overwrites C and the reference needs its starting values. Changing A or B
  // afterwards makes check() compare against outdated data.
  operands16(const gemm16_case& c, format f, uint64_t seed, bool integers = false)
      : a(not_transposed(c.transa) ? c.m : c.k, not_transposed(c.transa) ? c.k : c.m,
          std::max<int64_t>(1, not_transposed(c.transa) ? c.m : c.k) + 3),
        b(not_transposed(c.transb) ? c.k : c.n, not_transposed(c.transb) ? c.n : c.k,
          std::max<int64_t>(1, not_transposed(c.transb) ? c.k : c.n) + 2),
        c_matrix(c.m, c.n, std::max<int64_t>(1, c.m) + 5, 1) {
    value16_source values{{seed}};
    for (matrix16* x : {&a, &b})
      for (int64_t j = 0; j < x->cols; ++j)
        for (int64_t i = 0; i < x->rows; ++i)
          x->at(i, j) = integers ? values.draw_integer(f) : values.draw(f);
    value_source c_values{seed + 7};
    if (c.nan_in_c)
      c_matrix.fill(quiet_nan);
    else
      c_matrix.fill(c_values);
    // Small whole numbers from -3 to 3 keep the sums exact: row 5 of column 1 gets (5 + 2) % 7 - 3
    // = -3. Cases that ask for NaN in C keep their NaN.
    if (integers && !c.nan_in_c)
      for (int64_t j = 0; j < c.n; ++j)
        for (int64_t i = 0; i < c.m; ++i) c_matrix.at(i, j) = static_cast<float>((i + 2 * j) % 7 - 3);
    // The copies cover the whole storage, guard words and padding rows included, so check() also
    // notices a write outside the matrix proper.
    a_before = a.storage;
    b_before = b.storage;
    const std::vector<float> a_wide = a.widened(f), b_wide = b.widened(f);
    expected = reference_gemm(c.transa, c.transb, c.m, c.n, c.k, c.alpha, a_wide.data(), a.ld,
                              b_wide.data(), b.ld, c.beta, c_matrix);
  }
  ::testing::AssertionResult check() const {
    // The inputs are compared before the product, so a routine that damaged A or B is reported as
    // such and not as a wrong result.
    if (a.storage != a_before) return ::testing::AssertionFailure() << "A was written";
    if (b.storage != b_before) return ::testing::AssertionFailure() << "B was written";
    return matches_reference(c_matrix, expected);
  }
  matrix16 a, b;
  guarded_matrix c_matrix;
  std::vector<uint16_t> a_before, b_before;
  reference_product expected;
};

using family_routine = decltype(&zeb_blas_def_xgemm_bf16bf16f32);

// Every argument goes by address, as in the Fortran BLAS convention. The three offsets are zero,
// so the result is the plain alpha * op(A) * op(B) + beta * C that the reference computes.
void run_family(family_routine routine, const gemm16_case& c, operands16& x) {
  const char offset[] = "F";
  const int16_t zero16 = 0;
  const int32_t zero32 = 0;
  // The second character ends the string, so a routine that treats the letter as text finds a
  // terminator.
  const char transa[2] = {c.transa, 0}, transb[2] = {c.transb, 0};
  routine(transa, transb, offset, &c.m, &c.n, &c.k, &c.alpha, x.a.data(), &x.a.ld, &zero16,
          x.b.data(), &x.b.ld, &zero16, &c.beta, x.c_matrix.data(), &x.c_matrix.ld, &zero32);
}

// The cases every routine runs: the sizes 0, 1, 2, 7, 8, 9, 33, 64, 65, 255
// in square and mixed shapes, every transposition pair, the special
// scalars in turn (beta = 0 over NaN among them), and a few random shapes
// up to 600.
std::vector<gemm16_case> product_cases() {
  const int64_t sizes[] = {0, 1, 2, 7, 8, 9, 33, 64, 65, 255};
  struct scalars {
    float alpha, beta;
    bool nan_in_c;
  };
  // The order matters because entries are dealt out by position. The rows with NaN in C all have
  // beta = 0; with any other beta the NaN would rightly spread through the result and the case
  // would check little.
  const scalars special[] = {{1, 0, true}, {1, 1, false},  {-1, 0.5f, false}, {0.5f, -1, false},
                             {0, 0.5f, false}, {0, 0, true}, {quiet_nan, 1, false},
                             {1, quiet_nan, false}, {0.5f, 0, true}, {-1, 1, false}};
  const char trans[] = {'N', 'T'};
  std::vector<gemm16_case> cases;
  int turn = 0;
  // Each call adds four cases, one for each transposition pair, and takes the next four scalar
  // rows, wrapping after ten: the first shape gets rows 0 to 3, the second 4 to 7, the third 8, 9,
  // 0 and 1. Adding or removing a shape therefore changes the scalars of all later ones.
  auto add = [&](int64_t m, int64_t n, int64_t k) {
    for (char ta : trans)
      for (char tb : trans) {
        const scalars& s = special[turn++ % 10];
        cases.push_back({ta, tb, m, n, k, s.alpha, s.beta, s.nan_in_c});
      }
  };
  // Each turn adds a square shape, with depth capped at 64, and a mixed one from sizes further
  // along the list. For i = 0 the mixed shape is m = 0, n = 7, k = 64, an empty result with a
  // non-empty B.
  for (size_t i = 0; i < 10; ++i) {
    add(sizes[i], sizes[i], sizes[i] > 64 ? 64 : sizes[i]);
    add(sizes[i], sizes[(i + 3) % 10], sizes[(i + 7) % 10]);
  }
  add(255, 255, 255);
  // Lower-case and conjugate letters mean the same.
  cases.push_back({'c', 'n', 17, 17, 33, 2.0f, 0.5f, false});
  cases.push_back({'t', 'C', 40, 3, 31, 1.0f, 0.0f, true});
  value16_source random{{99}};
  for (int r = 0; r < 2; ++r) {
    const int64_t m = 1 + random.next() % 600, n = 1 + random.next() % 600;
    // The depth shrinks as the result grows, which holds the work to about 20 million
    // multiplications: a 600 by 600 result allows at most 20000000 / 360000 = 55. Small results
    // would allow a huge depth, so the next line caps it at 600.
    const int64_t k = 1 + random.next() % std::max<int64_t>(1, 20000000 / (m * n));
    add(m, n, k > 600 ? 600 : k);
  }
  return cases;
}

// ---------------------------------------------------------------------------
// Every family's routines
// ---------------------------------------------------------------------------

zeb::family_test::coverage_report* coverage =
    zeb::family_test::add_coverage_report("Gemm16Family");

// Both routines share one pointer type although their inputs are encoded differently, so the
// compiler will not notice if bf16 and half are swapped in a table row.
struct family_routines {
  const char* name;
  family_routine bf16, half;
};

const family_routines families[] = {
    {"def", zeb_blas_def_xgemm_bf16bf16f32, zeb_blas_def_xgemm_f16f16f32},
    {"cnr_def", zeb_blas_cnr_def_xgemm_bf16bf16f32, zeb_blas_cnr_def_xgemm_f16f16f32},
    {"mc3", zeb_blas_mc3_xgemm_bf16bf16f32, zeb_blas_mc3_xgemm_f16f16f32},
    {"avx2", zeb_blas_avx2_xgemm_bf16bf16f32, zeb_blas_avx2_xgemm_f16f16f32},
    {"avx512", zeb_blas_avx512_xgemm_bf16bf16f32, zeb_blas_avx512_xgemm_f16f16f32},
};

class Gemm16Family : public ::testing::TestWithParam<family_routines> {};

// Runs the 94 product cases in both formats, 188 products, each on fresh operands with its own
// seed. The assertion leaves only this helper at the first mismatch; a caller that does more
// afterwards has to check for that failure itself.
void expect_all_cases(family_routine bf16, family_routine half, const char* who) {
  uint64_t seed = 1;
  for (const gemm16_case& c : product_cases())
    for (format f : {format::bf16, format::half}) {
      // C is overwritten by the call, so operands cannot be shared between the two formats.
      operands16 x(c, f, ++seed);
      run_family(f == format::bf16 ? bf16 : half, c, x);
      ASSERT_TRUE(x.check()) << who << " " << describe(c, f);
    }
}

TEST_P(Gemm16Family, MatchesWidenedProduct) {
  ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage);
  expect_all_cases(GetParam().bf16, GetParam().half, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(, Gemm16Family, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.name); });

// Every family's bfloat16 matrix-vector product, with positive and
// negative increments, against a double-precision reference.
using gemv_routine = decltype(&zeb_blas_def_xgemv_bf16bf16f32);
struct gemv_family {
  const char* name;
  gemv_routine routine;
};
const gemv_family gemv_families[] = {
    {"def", zeb_blas_def_xgemv_bf16bf16f32},   {"cnr_def", zeb_blas_cnr_def_xgemv_bf16bf16f32},
    {"mc3", zeb_blas_mc3_xgemv_bf16bf16f32},   {"avx2", zeb_blas_avx2_xgemv_bf16bf16f32},
    {"avx512", zeb_blas_avx512_xgemv_bf16bf16f32},
};

class Gemm16Gemv : public ::testing::TestWithParam<gemv_family> {};

// The reference is accumulated in double precision from the widened values, and each element of y
// is held to an error bound that grows with the length of x and the size of its own terms. Every
// float outside the addressed elements of y must keep its bits.
TEST_P(Gemm16Gemv, MatchesWidenedProduct) {
  ZEB_REQUIRE_LISTED_FAMILY(GetParam().name, coverage);
  struct gemv_case {
    char trans;
    int64_t m, n, incx, incy;
    float alpha, beta;
  };
  // The first two cases have an empty result, so they exercise the early exits and the guards
  // rather than any arithmetic. Zero alpha, zero beta and NaN beta each occur as well.
  const gemv_case cases[] = {
      {'N', 0, 5, 1, 1, 1, 0},       {'T', 5, 0, 1, 1, 1, 0.5f},   {'N', 1, 1, 1, 1, 1, 0},
      {'N', 7, 33, 1, 1, 0.5f, -1},  {'T', 7, 33, 2, -2, 1, 1},    {'N', 300, 9, -3, 3, -1, 0},
      {'T', 300, 9, -3, 1, 1, 0},    {'N', 9, 300, 2, -2, 2, 0.5f}, {'T', 9, 300, 1, 3, 0, 0.5f},
      {'N', 65, 64, 1, -1, 1, 1},    {'T', 64, 65, -1, 1, 1, quiet_nan},
  };
  value16_source values{{17}};
  for (const gemv_case& c : cases) {
    const int64_t lda = std::max<int64_t>(1, c.m) + 1;
    const bool t = c.trans == 'T';
    // The transposed product runs down the columns of A, so x then has m elements and y has n.
    const int64_t x_length = t ? c.m : c.n, y_length = t ? c.n : c.m;
    std::vector<uint16_t> a(static_cast<size_t>(lda * std::max<int64_t>(c.n, 1)));
    for (uint16_t& v : a) v = values.draw(format::bf16);
    // The span counts the floats or words from the first to the last element: 7 elements with
    // increment 2 need 1 + 6 * 2 = 13. A zero length would give zero or less, so the result is
    // raised to 1 to keep the buffer non-empty.
    const int64_t x_span = std::max<int64_t>(1, 1 + (x_length - 1) * std::llabs(c.incx));
    const int64_t y_span = std::max<int64_t>(1, 1 + (y_length - 1) * std::llabs(c.incy));
    std::vector<uint16_t> x(static_cast<size_t>(x_span));
    for (uint16_t& v : x) v = values.draw(format::bf16);
    // One guard float stands before the vector and one after it, which is why element positions
    // below are shifted by 1. The gaps between strided elements hold the guard value too.
    std::vector<float> y(static_cast<size_t>(y_span + 2), guard_value);
    value_source y_values{static_cast<uint64_t>(c.m * 7 + c.n)};
    // The starting values only need to land on the addressed positions, so the sign of the
    // increment is ignored here. With beta = 0 they are NaN, which would show up in the result if
    // the routine read y.
    for (int64_t i = 0; i < y_length; ++i)
      y[static_cast<size_t>(1 + i * std::llabs(c.incy))] = c.beta == 0 ? quiet_nan : y_values.next();
    const std::vector<float> y0 = y;
    // Element i of a vector with increment inc, the BLAS way.
    auto index = [](int64_t i, int64_t length, int64_t inc) {
      // With a negative increment the vector is stored backwards from its lowest address: for
      // length 9 and increment -3, element 0 is at offset 8 * 3 = 24 and element 8 at offset 0.
      return static_cast<size_t>(inc >= 0 ? i * inc : (length - 1 - i) * -inc);
    };
    // Both vectors are passed by their lowest address, also for negative increments; the routine
    // finds the first element itself.
    GetParam().routine(t ? "T" : "N", &c.m, &c.n, &c.alpha, a.data(), &lda, x.data(), &c.incx,
                       &c.beta, y.data() + 1, &c.incy);
    for (int64_t i = 0; i < y_length; ++i) {
      double sum = 0.0, size = 0.0;
      for (int64_t l = 0; l < x_length; ++l) {
        const double term =
            static_cast<double>(bf16_to_float(t ? a[static_cast<size_t>(l + i * lda)]
                                                : a[static_cast<size_t>(i + l * lda)])) *
            bf16_to_float(x[index(l, x_length, c.incx)]);
        sum += term;
        // The sum of magnitudes, not the sum itself, sets the scale of the rounding error. When
        // large terms cancel, the result is small while the error is not.
        size += std::fabs(term);
      }
      const size_t at = 1 + index(i, y_length, c.incy);
      // Beta = 0 must give a start of exactly 0, because multiplying the stored NaN by zero would
      // make the expected value NaN.
      const double start = c.beta == 0 ? 0.0 : c.beta == 1 ? y0[at] : static_cast<double>(c.beta) * y0[at];
      const double expected = (c.alpha == 0 ? 0.0 : c.alpha * sum) + start;
      // Allows about two roundings for each term, with room for the scaling by alpha and the
      // addition of beta * y. For 9 terms the factor is 2 * 11 = 22 unit roundoffs.
      const double bound = 2.0 * static_cast<double>(x_length + 2) * unit_roundoff *
                           (std::fabs(c.alpha) * size + std::fabs(start));
      // A NaN fails every comparison, so an expected NaN needs its own test. In the other branch
      // an unexpected NaN in y fails the bound, as it should.
      const bool ok = std::isnan(expected) ? std::isnan(y[at]) : std::fabs(y[at] - expected) <= bound;
      ASSERT_TRUE(ok) << GetParam().name << " " << c.trans << " " << c.m << "x" << c.n << " incx "
                      << c.incx << " incy " << c.incy << " y(" << i << ") = " << y[at]
                      << ", expected " << expected;
    }
    // Looks at the positions the routine must not touch: index 0, everything past the span, and
    // the gaps. With increment 3 the elements are at 1, 4, 7 and so on, so 2, 3, 5 and 6 are
    // compared.
    for (size_t at = 0; at < y.size(); ++at)
      if (at == 0 || at > static_cast<size_t>(y_span) ||
          (y_length > 0 && (at - 1) % static_cast<size_t>(std::llabs(c.incy)) != 0)) {
        ASSERT_EQ(bits_of(y[at]), bits_of(y0[at])) << "y guard " << at;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(, Gemm16Gemv, ::testing::ValuesIn(gemv_families),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The avx512 native bfloat16 paths
// ---------------------------------------------------------------------------

bool has_bf16_dot() {
  // Fills in the processor data that __builtin_cpu_supports reads; the compiler's documentation
  // asks for this call when the query may run before constructors have.
  __builtin_cpu_init();
  return zeb::family_test::has_avx512() && __builtin_cpu_supports("avx512bf16");
}
bool has_bf16_tiles() {
  zeb_amx_info info;
  // The order of the conditions matters: info is uninitialised until zeb_serv_cpuhasamx has been
  // called, and its bf16 field is read only after that call has reported tiles.
  return zeb::family_test::has_avx512() && zeb_serv_cpuhasamx(&info) != 0 && info.bf16 != 0;
}

// The native bfloat16 path with a strategy of the given case.
void native_bf16_with(bool tiles, const gemm16_case& c, operands16& x) {
  gemm_strategy strategy;
  zeb_blas_avx512_gemm_bf16bf16f32_initialize_strategy(&strategy);
  // Replaces the choice made by the initialiser, so either strategy can be forced on a processor
  // that would pick the other. check comes afterwards so that it works on the forced value. The
  // caller must first make sure that the processor has the instructions, since nothing here tests
  // for them.
  strategy.family_value = tiles ? gemm16_flag_tiles : gemm16_flag_processor_class;
  strategy.check(&strategy);
  const char transa[2] = {c.transa, 0}, transb[2] = {c.transb, 0};
  zeb_blas_avx512_gemm_bf16bf16f32_native(&strategy, transa, transb, &c.m, &c.n, &c.k, &c.alpha,
                                          x.a.data(), &x.a.ld, x.b.data(), &x.b.ld, &c.beta,
                                          x.c_matrix.data(), &x.c_matrix.ld);
}

// Shapes at the tile and register-block edges and depths around the
// granularities (odd, 32 +- 1), and deep ones that take several depth
// blocks.
const gemm16_case native_cases[] = {
    {'N', 'N', 17, 17, 33, 2.0f, 0.5f, false}, {'T', 'N', 16, 16, 32, 1.0f, 0.0f, true},
    {'N', 'T', 15, 31, 31, 1.0f, 1.0f, false}, {'T', 'T', 49, 9, 1, -1.0f, 0.0f, true},
    {'N', 'N', 95, 41, 65, 0.5f, 1.0f, false}, {'N', 'T', 100, 70, 1601, 1.0f, 0.0f, false},
    {'T', 'N', 33, 390, 3200, 2.0f, 0.5f, false}, {'N', 'N', 47, 13, 0, 1.0f, 0.5f, false},
    {'T', 'T', 64, 64, 64, 0.0f, 0.5f, false},  {'N', 'N', 300, 5, 777, 1.0f, quiet_nan, false},
};

// Both native strategies over the edge shapes and the common cases.
TEST(Gemm16Native, Strategies) {
  // The processor test is kept as a function pointer and called inside the loop, so one missing
  // instruction set skips its own strategy only.
  struct strategy_case {
    const char* name;
    bool tiles;
    bool (*runs)();
  };
  int ran = 0;
  uint64_t seed = 500;
  for (const strategy_case& s : {strategy_case{"dot product", false, has_bf16_dot},
                                 strategy_case{"tiles", true, has_bf16_tiles}}) {
    if (!s.runs()) {
      std::printf("[ skipped ] %s strategy: the processor lacks its instructions\n", s.name);
      continue;
    }
    ++ran;
    // The edge shapes come first, so a fault at a tile or block edge is reported by the case made
    // for it before the general list runs.
    std::vector<gemm16_case> cases(std::begin(native_cases), std::end(native_cases));
    for (const gemm16_case& c : product_cases()) cases.push_back(c);
    for (const gemm16_case& c : cases) {
      operands16 x(c, format::bf16, ++seed);
      native_bf16_with(s.tiles, c, x);
      ASSERT_TRUE(x.check()) << s.name << " " << describe(c, format::bf16);
    }
  }
  // The test counts as skipped only if neither strategy ran; one that ran is enough for a pass.
  if (ran == 0) GTEST_SKIP() << "the processor lacks AVX512_BF16 and AMX-BF16";
}

// An odd depth pairs the last value with zeros on both sides, so an
// infinity there stays an infinity (a zero times it would be NaN).
TEST(Gemm16Native, OddDepthKeepsInfinities) {
  if (!has_bf16_dot()) GTEST_SKIP() << "the processor lacks AVX512_BF16";
  // Depth 3 makes one full pair, indices 0 and 1, and leaves index 2 to be paired with zeros. That
  // last index is where the infinity goes.
  const gemm16_case c{'N', 'N', 5, 3, 3, 1.0f, 0.0f, true};
  operands16 x(c, format::bf16, 1);
  // This is done after the operands were built, so their stored reference and copy of B no longer
  // apply. The loop below therefore tests the elements directly and does not call check().
  for (int64_t j = 0; j < c.n; ++j) x.b.at(c.k - 1, j) = 0x7f80;  // +Inf in the last row of B
  native_bf16_with(false, c, x);
  for (int64_t j = 0; j < c.n; ++j)
    for (int64_t i = 0; i < c.m; ++i) {
      // The other two terms are finite, so the sign of the last value in the row of A decides the
      // sign of the infinity. The value must not be zero, since zero times infinity is NaN; keep
      // that in mind when changing the seed.
      const float a_last = bf16_to_float(x.a.at(i, c.k - 1));
      EXPECT_EQ(x.c_matrix.at(i, j), a_last > 0 ? INFINITY : -INFINITY) << i << "," << j;
    }
}

// Exact data (small integers): every order of additions gives the same
// sums, so the native paths and the conversion path agree bit for bit, up to
// the sign of a zero sum: whether a dot-product instruction's zero comes out
// as +0 or -0 differs between processors.
TEST(Gemm16Native, ExactDataAgreesWithConversionPathBitForBit) {
  if (!has_bf16_dot() && !has_bf16_tiles()) GTEST_SKIP() << "no native bfloat16 path here";
  for (const gemm16_case& c : native_cases) {
    // Leaves out the depths 777, 1601 and 3200. Sums grow with the depth, and single precision
    // holds whole numbers exactly only up to 2^24. The scalars of the remaining cases are zero or
    // powers of two in magnitude, so scaling adds no rounding either.
    if (c.k > 600) continue;
    operands16 converted(c, format::bf16, 77, true);
    run_family(zeb_blas_def_xgemm_bf16bf16f32, c, converted);
    for (bool tiles : {false, true}) {
      if (tiles ? !has_bf16_tiles() : !has_bf16_dot()) continue;
      // The same seed, 77, gives the same A, B and starting C as the converted run; without that
      // the two results could not be compared.
      operands16 native(c, format::bf16, 77, true);
      native_bf16_with(tiles, c, native);
      EXPECT_TRUE(same_values(native.c_matrix.elements(), converted.c_matrix.elements()))
          << (tiles ? "tiles " : "dot product ") << describe(c, format::bf16);
    }
  }
}

TEST(Gemm16Native, KernelApiAnswers) {
  if (!zeb::family_test::has_avx512()) GTEST_SKIP() << "the processor lacks AVX-512";
  // The conditional binds more loosely than ||, so this reads as (tiles or zeb_serv_cpuisgxg) ? 2
  // : 1.
  EXPECT_EQ(zeb_blas_avx512_get_bkernel_api_version(), has_bf16_tiles() || zeb_serv_cpuisgxg() ? 2 : 1);
  zeb_amx_info info;
  // All three answers are needed, and the first call has to come first because it fills info.
  const bool fp16_tiles = zeb_serv_cpuhasamx(&info) != 0 && info.fp16 != 0 && zeb_serv_cpuhasamxfp16();
  EXPECT_EQ(zeb_blas_avx512_get_fkernel_api_version(), fp16_tiles ? 2 : 1);
  std::printf("[ paths ] bfloat16 dot product %s, bfloat16 tiles %s, half-precision tiles %s\n",
              has_bf16_dot() ? "native" : "absent", has_bf16_tiles() ? "native" : "absent",
              fp16_tiles ? "native" : "absent (conversion path)");
}

// With the tiles switched off for a child process, a processor with the
// bfloat16 dot product takes the dot-product strategy.
TEST(Gemm16Native, DotProductStrategyChosenWithoutTiles) {
  if (!has_bf16_dot()) GTEST_SKIP() << "the processor lacks AVX512_BF16";
  const char* role = std::getenv("ZEB_GEMM16_NATIVE_CHILD");
  // The test has two roles. Started normally it finds no role variable, runs itself again in a
  // child process with the tiles disabled, and judges only the child's report. The child finds the
  // variable set and goes on to the real checks below.
  if (role == nullptr) {
    const auto child = zeb::test::run_test_in_child(
        "Gemm16Native.DotProductStrategyChosenWithoutTiles", "ZEB_GEMM16_NATIVE_CHILD", "no-tiles",
        {{"ORVEX_ISA_DISABLE", "AMX"}, {"ZEB_ENABLE_INSTRUCTIONS", nullptr}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // Exit code 0 is not enough, because a child that skipped the test or matched no test name
    // also exits with 0. Only the summary line shows that the body ran and passed.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  ASSERT_EQ(zeb_blas_avx512_get_bkernel_api_version(), 2);
  gemm_strategy strategy;
  // Here the initialiser's own choice is under test, so family_value is left as it was set.
  zeb_blas_avx512_gemm_bf16bf16f32_initialize_strategy(&strategy);
  EXPECT_EQ(strategy.family_value & gemm16_flag_tiles, 0);
  EXPECT_EQ(strategy.m_r, 48);
  EXPECT_EQ(strategy.n_r, 8);
  uint64_t seed = 300;
  for (const gemm16_case& c : native_cases) {
    operands16 x(c, format::bf16, ++seed);
    // Goes through the family's entry rather than the native routine, so the choice of path is
    // covered along with the arithmetic.
    run_family(zeb_blas_avx512_xgemm_bf16bf16f32, c, x);
    ASSERT_TRUE(x.check()) << describe(c, format::bf16);
  }
}

// Without the bfloat16 dot-product and tile instructions (switched off for
// a child process) the avx512 family answers 1 and converts.
TEST(Gemm16Native, Avx512ConversionPathInAChild) {
  if (!zeb::family_test::has_avx512()) GTEST_SKIP() << "the processor lacks AVX-512";
  const char* role = std::getenv("ZEB_GEMM16_NATIVE_CHILD");
  if (role == nullptr) {
    // Half-precision instructions are switched off along with the bfloat16 ones, because the child
    // expects the answer 1 for both formats.
    const auto child = zeb::test::run_test_in_child(
        "Gemm16Native.Avx512ConversionPathInAChild", "ZEB_GEMM16_NATIVE_CHILD", "off",
        {{"ORVEX_ISA_DISABLE", "AVX512_BF16,AVX512_FP16,AMX"}, {"ZEB_ENABLE_INSTRUCTIONS", nullptr}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  // Checked before any product runs: the native path would give results within the same bounds, so
  // without these answers a pass would not show that the conversion path was taken.
  ASSERT_EQ(zeb_blas_avx512_get_bkernel_api_version(), 1);
  ASSERT_EQ(zeb_blas_avx512_get_fkernel_api_version(), 1);
  expect_all_cases(zeb_blas_avx512_xgemm_bf16bf16f32, zeb_blas_avx512_xgemm_f16f16f32, "avx512");
}

}  // namespace
