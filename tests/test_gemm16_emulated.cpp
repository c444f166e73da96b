// The 16-bit dot-product and tile kernels built a second time with scalar
// stand-ins for their instructions (tests/gemm16_emulated_intrinsics.h):
// on packed panels from the library's own packers, against the exact
// product bit for bit where the data make every order of additions exact,
// against a double-precision reference within the error bound otherwise,
// and, where this processor has the instructions, against the native
// kernels bit for bit. This tests the kernels' logic on processors without
// the instructions and checks the stand-ins against the hardware on those
// with them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/avx512/gemm16_native.h"
#include "service/zeb_service.h"
#include "tests/family_support.h"
#include "tests/gemm16_emulated.h"
#include "tests/gemm16_test_support.h"
#include "tests/gemm_test_support.h"

namespace {

using namespace zeb::gemm_test;

// A bfloat16 value is the upper half of a binary32, so the shift widens it exactly: 0x3f80 becomes
// 0x3f800000, which is 1.0f.
float from_bf16(uint16_t v) {
  const uint32_t bits = static_cast<uint32_t>(v) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
// Widens a finite half-precision value exactly. Exponent 0 means fraction * 2^-24, the subnormals;
// otherwise the implied bit is added and the value is (1024 + fraction) * 2^(exponent - 25). For
// 0x3c00 the exponent is 15 and the fraction 0, giving 1024 * 2^-10 = 1.
float from_half(uint16_t v) {
  const uint32_t sign = (v & 0x8000u) << 16, exponent = (v >> 10) & 0x1f, fraction = v & 0x3ff;
  float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(fraction), -24)
                                  : std::ldexp(static_cast<float>(fraction | 0x400),
                                               static_cast<int>(exponent) - 25);
  uint32_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  // The magnitude is not negative, so its sign bit is clear and OR is enough. Working on the bits
  // also keeps the sign of a negative zero.
  bits |= sign;
  std::memcpy(&magnitude, &bits, sizeof bits);
  return magnitude;
}

// The kind decides how strictly a result can be compared: exact data are integers and allow a
// bitwise check against the reference, random data round and need the error bound, and tiny data
// serve only the comparison with the native kernels.
enum class data { random, exact, tiny };

using zeb::gemm16_test::value16_source;

// The tiny kind ignores half and draws bfloat16 values, so it must not be combined with
// half-precision kernels.
uint16_t draw(bool half, data kind, value16_source& r) {
  switch (kind) {
    case data::exact: return r.draw_integer(half);
    case data::tiny: return r.draw_tiny_bf16();
    default: return r.draw(half);
  }
}

// C is m x n and k is the length of the summed dimension.
struct shape {
  int64_t m, n, k;
};
// The sizes sit on and around the block sizes: 48x8x2 is one full dot-product panel with a single
// k-pair, 16x16x32 fills one tile, and 17x17x33 goes one past it in each dimension. Odd k leaves
// an incomplete last pair.
const shape shapes[] = {{1, 1, 1},   {2, 3, 2},   {17, 17, 33}, {48, 8, 2},   {95, 13, 65},
                        {33, 40, 31}, {64, 64, 64}, {100, 70, 97}, {16, 16, 32}, {31, 47, 130}};

// A packed product: A (m x k, stored column-major) and B (k x n) packed by
// the library, and the double-precision reference of C := alpha*A*B + C0.
struct packed_product {
  // A, B and C0 are drawn in this order from one source, so a seed fixes the whole problem. half
  // needs tiles: without tiles the bfloat16 packers are used whatever half says.
  packed_product(const shape& s, bool half, bool tiles, data kind, uint64_t seed)
      : m(s.m), n(s.n), k(s.k) {
    value16_source r{seed};
    a.resize(static_cast<size_t>(m * k));
    b.resize(static_cast<size_t>(k * n));
    for (uint16_t& v : a) v = draw(half, kind, r);
    for (uint16_t& v : b) v = draw(half, kind, r);
    // A tile row holds 32 16-bit elements, so the tile buffers leave room for k rounded up to a
    // multiple of 32: 31 gives 32, and 33 gives 64.
    const int64_t padded = tiles ? (k + 31) / 32 * 32 : k;
    // 0xffff is a NaN in both formats. An element the packer did not write but a kernel uses
    // therefore turns the result into a NaN, which fails the comparison with the reference. The 64
    // extra elements are slack past the panels.
    packed_a.assign(static_cast<size_t>(m * padded + 64), 0xffff);
    packed_b.assign(static_cast<size_t>(n * padded + 64), 0xffff);
    // A factor of 1 at packing time leaves the scaling to the alpha given to run().
    const float unused = 1.0f;
    const int64_t lda = m, ldb = k, ld = 0;
    if (!tiles) {
      zeb_blas_avx512_gemm_bf16bf16f32_copy_down48_ea(&k, &m, a.data(), &lda, &unused,
                                                      packed_a.data(), &ld);
      zeb_blas_avx512_gemm_bf16bf16f32_copy_right8_ea(&k, &n, b.data(), &ldb, &unused,
                                                      packed_b.data(), &ld);
    } else if (half) {
      zeb_blas_avx512_gemm_f16f16f32_copy_down32_ea(&k, &m, a.data(), &lda, &unused,
                                                    packed_a.data(), &ld);
      zeb_blas_avx512_gemm_f16f16f32_copy_right32_eb(&k, &n, b.data(), &ldb, &unused,
                                                     packed_b.data(), &ld);
    } else {
      zeb_blas_avx512_gemm_bf16bf16f32_copy_down32_ea(&k, &m, a.data(), &lda, &unused,
                                                      packed_a.data(), &ld);
      zeb_blas_avx512_gemm_bf16bf16f32_copy_right32_eb(&k, &n, b.data(), &ldb, &unused,
                                                       packed_b.data(), &ld);
    }
    // Three spare rows below each column of C let within_bound() detect a store past row m. With m
    // = 2, ldc is 5 and rows 2 to 4 must stay as they were.
    ldc = m + 3;
    c0.resize(static_cast<size_t>(ldc * n));
    // Exact data start from integers -3 to 3, so sums with integer products stay integers.
    // Otherwise C0 holds multiples of 1/256 between -3.90625 and 3.90625.
    for (size_t i = 0; i < c0.size(); ++i)
      c0[i] = kind == data::exact ? static_cast<float>(static_cast<int64_t>(i % 7) - 3)
                                  : static_cast<float>(static_cast<int64_t>(r.next() % 2001) - 1000) / 256.0f;
    // The reference reads these widened copies of the unpacked matrices, so a packing error shows
    // up as a wrong product instead of entering both sides.
    widened_a.resize(a.size());
    widened_b.resize(b.size());
    for (size_t i = 0; i < a.size(); ++i) widened_a[i] = half ? from_half(a[i]) : from_bf16(a[i]);
    for (size_t i = 0; i < b.size(); ++i) widened_b[i] = half ? from_half(b[i]) : from_bf16(b[i]);
  }
  // C after kernel(alpha) on a copy of C0.
  std::vector<float> run(zeb::emulated::inner_kernel kernel, float alpha) const {
    // Working on a copy leaves C0 intact, so several kernels can run on the same product and
    // within_bound() can still compare the spare rows with their old contents.
    std::vector<float> c = c0;
    kernel(&m, &n, &k, &alpha, packed_a.data(), packed_b.data(), c.data(), ldc);
    return c;
  }
  // The exact value alpha*A*B (+ C0), rounded once, and its error bound.
  void reference(float alpha, bool accumulate, std::vector<double>& value,
                 std::vector<double>& bound) const {
    // Both results use the layout of C, including its spare rows. Those entries keep 0 and are not
    // compared.
    value.assign(c0.size(), 0.0);
    bound.assign(c0.size(), 0.0);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) {
        double sum = 0.0, size = 0.0;
        for (int64_t p = 0; p < k; ++p) {
          // Exact in double: the significands have at most 11 bits, so a product needs at most 22.
          // Only the additions can round.
          const double term = static_cast<double>(widened_a[static_cast<size_t>(i + p * m)]) *
                              widened_b[static_cast<size_t>(p + j * k)];
          sum += term;
          size += std::fabs(term);
        }
        const size_t at = static_cast<size_t>(i + j * ldc);
        // The overwriting kernels must ignore the old C, so it adds nothing to the value or to the
        // bound.
        const double start = accumulate ? c0[at] : 0.0;
        value[at] = start + alpha * sum;
        // The bound grows with the number of operations, k terms plus the scaling and the addition
        // to C, and with the sum of absolute values. Using size instead of sum keeps it meaningful
        // when terms cancel: +1 and -1 give sum 0 but size 2.
        bound[at] = 2.0 * static_cast<double>(k + 2) * unit_roundoff *
                    (std::fabs(alpha) * size + std::fabs(start));
      }
  }
  int64_t m, n, k, ldc;
  std::vector<uint16_t> a, b, packed_a, packed_b;
  std::vector<float> c0, widened_a, widened_b;
};

::testing::AssertionResult within_bound(const packed_product& p, const std::vector<float>& c,
                                        float alpha, bool accumulate, bool exact) {
  std::vector<double> value, bound;
  p.reference(alpha, accumulate, value, bound);
  for (int64_t j = 0; j < p.n; ++j)
    for (int64_t i = 0; i < p.m; ++i) {
      const size_t at = static_cast<size_t>(i + j * p.ldc);
      // The bitwise form also tells -0 from +0. In the bounded form a NaN fails, because its
      // comparison with the bound is false.
      const bool ok = exact ? bits_of(c[at]) == bits_of(static_cast<float>(value[at]))
                            : std::fabs(c[at] - value[at]) <= bound[at];
      if (!ok)
        return ::testing::AssertionFailure()
               << "C(" << i << "," << j << ") = " << c[at] << ", expected " << value[at];
    }
  // The index modulo ldc is the row, so this visits the spare rows of all columns. They must keep
  // their bits even under the kernels that overwrite C.
  for (size_t at = 0; at < c.size(); ++at)
    if (static_cast<int64_t>(at % static_cast<size_t>(p.ldc)) >= p.m &&
        bits_of(c[at]) != bits_of(p.c0[at]))
      return ::testing::AssertionFailure() << "C written beyond its rows at " << at;
  return ::testing::AssertionSuccess();
}

// One kernel under test in four forms: the plain ones add to C, the b0 ones overwrite it.
// native_runs must return true before a native pointer is called, since the instructions would
// fault on a processor without them.
struct kernel_case {
  const char* name;
  bool half, tiles;
  zeb::emulated::inner_kernel emulated, emulated_b0;
  zeb::emulated::inner_kernel native, native_b0;
  bool (*native_runs)();
};

bool has_avx512_bf16() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bf16");
}
// The order of the tests matters: info is uninitialized until the query fills it, so its fields
// are read only after a nonzero return.
bool has_bf16_tiles() {
  zeb_amx_info info;
  return zeb_serv_cpuhasamx(&info) != 0 && info.bf16 != 0;
}
// Half precision needs the separate check as well as the flag in info.
bool has_f16_tiles() {
  zeb_amx_info info;
  return zeb_serv_cpuhasamx(&info) != 0 && info.fp16 != 0 && zeb_serv_cpuhasamxfp16() != 0;
}

// The test parameter indexes this list, so its order must match the names in kernel_name() and the
// range of values in the instantiation.
std::vector<kernel_case> kernel_cases() {
  const zeb::emulated::kernel_set e = zeb::emulated::kernels();
  return {
      {"bfloat16 dot product", false, false, e.dot, e.dot_b0,
       zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel,
       zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_b0, has_avx512_bf16},
      {"bfloat16 tiles", false, true, e.bf16_tile, e.bf16_tile_b0,
       zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_amx,
       zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_b0_amx, has_bf16_tiles},
      {"half-precision tiles", true, true, e.f16_tile, e.f16_tile_b0,
       zeb_blas_avx512_sinternal_gemm_f16f16f32_kernel_amx,
       zeb_blas_avx512_sinternal_gemm_f16f16f32_kernel_b0_amx, has_f16_tiles},
  };
}

class Gemm16Emulated : public ::testing::TestWithParam<int> {
 protected:
  // Even the emulated kernels execute AVX-512 instructions, so a skip here keeps the test bodies
  // from running at all on lesser processors.
  void SetUp() override {
    if (!zeb::family_test::has_avx512())
      GTEST_SKIP() << "the emulated kernels need AVX-512 F, DQ, BW and VL";
  }
};

// The tile kernels leave alpha to their entry: they compute alpha = 1.
float kernel_alpha(const kernel_case& k, float alpha) { return k.tiles ? 1.0f : alpha; }

TEST_P(Gemm16Emulated, AgreesWithTheExactProduct) {
  const kernel_case k = kernel_cases()[static_cast<size_t>(GetParam())];
  uint64_t seed = 10;
  for (const shape& s : shapes)
    for (bool accumulate : {false, true}) {
      // Doubling keeps integer data exact, so the bitwise comparison still holds.
      const float alpha = kernel_alpha(k, 2.0f);
      packed_product exact(s, k.half, k.tiles, data::exact, ++seed);
      EXPECT_TRUE(within_bound(exact, exact.run(accumulate ? k.emulated : k.emulated_b0, alpha),
                               alpha, accumulate, true))
          << k.name << " exact data " << s.m << "x" << s.n << "x" << s.k;
      // A negative alpha that is not a power of two exercises the sign and the rounding of the
      // scaling.
      const float random_alpha = kernel_alpha(k, -0.75f);
      packed_product random(s, k.half, k.tiles, data::random, ++seed);
      EXPECT_TRUE(within_bound(random,
                               random.run(accumulate ? k.emulated : k.emulated_b0, random_alpha),
                               random_alpha, accumulate, false))
          << k.name << " random data " << s.m << "x" << s.n << "x" << s.k;
    }
}

TEST_P(Gemm16Emulated, AgreesWithTheNativeKernel) {
  const kernel_case k = kernel_cases()[static_cast<size_t>(GetParam())];
  // Checked before any native pointer is used.
  if (!k.native_runs()) GTEST_SKIP() << k.name << ": the processor lacks the instructions";
  uint64_t seed = 40;
  for (data kind : {data::random, data::tiny})
    for (const shape& s : shapes)
      for (bool accumulate : {false, true}) {
        // There are no tiny half-precision draws; see draw().
        if (kind == data::tiny && k.half) continue;
        const packed_product p(s, k.half, k.tiles, kind, ++seed);
        const float alpha = kernel_alpha(k, 1.5f);
        const std::vector<float> emulated = p.run(accumulate ? k.emulated : k.emulated_b0, alpha);
        const std::vector<float> native = p.run(accumulate ? k.native : k.native_b0, alpha);
        // The tile hardware sums in an order of its own (see
        // tests/gemm16_emulated_intrinsics.h): bit for bit for one k-pair,
        // within the error bound beyond (where flushed tiny data has none).
        const bool fixed_order = !k.tiles || s.k <= 2;
        if (!fixed_order && kind == data::tiny) continue;
        // Beyond one k-pair only the native tile result is checked here, as the emulated one has
        // its own test against the reference. For example, tiles on 48x8x2 are compared bitwise
        // and on 17x17x33 by the bound, while the dot-product kernel is compared bitwise on both.
        EXPECT_TRUE(fixed_order ? same_storage(emulated, native)
                                : within_bound(p, native, alpha, accumulate, false))
            << k.name << (kind == data::tiny ? " tiny data " : " random data ") << s.m << "x"
            << s.n << "x" << s.k << (accumulate ? " accumulating" : " overwriting");
      }
}

// gtest accepts only letters, digits and underscores in parameter names, so the descriptive names
// in kernel_cases() cannot serve here.
std::string kernel_name(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"BfloatDotProduct", "BfloatTiles", "HalfTiles"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(, Gemm16Emulated, ::testing::Values(0, 1, 2), kernel_name);

// A few terms whose rounding tells the summation orders apart: C = 1 plus
// products of u = 2^-24 (half an ulp of 1) and smaller, within one k-pair or
// across two. One rounding of the whole sum gives the expected values; a
// rounding after every product would give 1 in the second and third rows.
TEST(Gemm16EmulatedTiles, OneRoundingPerInstruction) {
  if (!zeb::family_test::has_avx512()) GTEST_SKIP() << "the emulated kernels need AVX-512";
  const float u = 0x1p-24f;
  struct rounding_case {
    std::vector<float> a;  // B is all ones
    float expected;
  };
  // Floats just above 1 are 2u apart and just below 1 they are u apart. So 1 + u is a tie and goes
  // to the even 1, u + u/64 passes the tie and reaches 1 + 2u, and 1 - 0.75u is nearest to 1 - u.
  // In the last row four terms of u sum to 4u, but added singly each would tie back to 1.
  const rounding_case cases[] = {
      {{u}, 1.0f},                       // a tie: to even
      {{u, u / 64}, 1.0f + 2 * u},       // one pair, just above the tie
      {{u, 0, u / 64, 0}, 1.0f + 2 * u},  // the same over two pairs
      {{-0.75f * u}, 1.0f - u},
      {{u, 0, u, 0, u, 0, u, 0}, 1.0f + 4 * u},
  };
  const zeb::emulated::kernel_set e = zeb::emulated::kernels();
  for (const rounding_case& c : cases) {
    const int64_t k = static_cast<int64_t>(c.a.size()), one = 1, ld = 0;
    // 0x3f80 is 1.0 in bfloat16, so the products are the elements of a.
    std::vector<uint16_t> a(c.a.size()), b(c.a.size(), 0x3f80);
    for (size_t i = 0; i < a.size(); ++i) {
      uint32_t bits;
      std::memcpy(&bits, &c.a[i], sizeof bits);
      // Dropping the low half loses nothing: these values have at most two significant bits, well
      // within the 8 of bfloat16.
      a[i] = static_cast<uint16_t>(bits >> 16);
    }
    // The longest case has 8 terms, which padded to one tile row of 32 fits in 64 elements.
    std::vector<uint16_t> packed_a(64), packed_b(64);
    const float alpha = 1.0f;
    zeb_blas_avx512_gemm_bf16bf16f32_copy_down32_ea(&k, &one, a.data(), &one, &alpha,
                                                    packed_a.data(), &ld);
    zeb_blas_avx512_gemm_bf16bf16f32_copy_right32_eb(&k, &one, b.data(), &k, &alpha,
                                                     packed_b.data(), &ld);
    // C starts at 1 because the accumulating kernels are called; the terms are rounded against
    // this 1.
    float emulated = 1.0f, native = 1.0f;
    e.bf16_tile(&one, &one, &k, &alpha, packed_a.data(), packed_b.data(), &emulated, 1);
    EXPECT_EQ(bits_of(emulated), bits_of(c.expected)) << "case with " << k << " terms";
    // Continuing instead of skipping lets the remaining cases still check the emulated kernel. The
    // skip after the loop then reports that the native half did not run.
    if (!has_bf16_tiles()) continue;
    zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_amx(&one, &one, &k, &alpha, packed_a.data(),
                                                          packed_b.data(), &native, 1);
    EXPECT_EQ(bits_of(native), bits_of(c.expected)) << "native, case with " << k << " terms";
  }
  if (!has_bf16_tiles()) GTEST_SKIP() << "native comparison skipped: no usable AMX-BF16 tiles";
}

// The matrix-vector kernels: emulated against the reference and, with
// AVX512_BF16, against the native ones bit for bit.
TEST(Gemm16EmulatedGemv, Kernels) {
  if (!zeb::family_test::has_avx512()) GTEST_SKIP() << "the emulated kernels need AVX-512";
  const zeb::emulated::kernel_set e = zeb::emulated::kernels();
  value16_source r{5};
  for (const shape& s : shapes) {
    // Adding k to m gives taller matrices from the same table: 31x47x130 becomes 161x47. The two
    // extra elements per column make a kernel that confuses lda with m read the wrong entries.
    const int64_t m = s.m + s.k, n = s.n, lda = m + 2;
    // x is as long as the larger dimension because it serves both directions: n elements are used
    // for A*x and m for the transposed product.
    std::vector<uint16_t> a(static_cast<size_t>(lda * n)), x(static_cast<size_t>(m > n ? m : n));
    for (uint16_t& v : a) v = draw(false, data::random, r);
    for (uint16_t& v : x) v = draw(false, data::random, r);
    const float alpha = 0.5f;
    for (bool transposed : {false, true}) {
      const int64_t y_length = transposed ? n : m;
      std::vector<float> y0(static_cast<size_t>(y_length));
      for (float& v : y0) v = static_cast<float>(static_cast<int64_t>(r.next() % 17) - 8);
      // Both kernels add to y, so they must start from equal copies for the bitwise comparison.
      std::vector<float> emulated = y0, native = y0;
      (transposed ? e.gemv_t : e.gemv_n)(&m, &n, &alpha, a.data(), &lda, x.data(), emulated.data());
      // Element t is row t of A times x, or column t of A times x when transposed, so the sum has
      // n or m terms. The bound has the same form as in packed_product::reference(), with this
      // length in place of k.
      for (int64_t t = 0; t < y_length; ++t) {
        double sum = 0.0, size = 0.0;
        const int64_t length = transposed ? m : n;
        for (int64_t l = 0; l < length; ++l) {
          const double term =
              static_cast<double>(from_bf16(transposed ? a[static_cast<size_t>(l + t * lda)]
                                                       : a[static_cast<size_t>(t + l * lda)])) *
              from_bf16(x[static_cast<size_t>(l)]);
          sum += term;
          size += std::fabs(term);
        }
        const double expected = y0[static_cast<size_t>(t)] + alpha * sum;
        const double bound = 2.0 * static_cast<double>(length + 2) * unit_roundoff *
                             (alpha * size + std::fabs(y0[static_cast<size_t>(t)]));
        ASSERT_LE(std::fabs(emulated[static_cast<size_t>(t)] - expected), bound)
            << (transposed ? "T " : "N ") << m << "x" << n << " element " << t;
      }
      // The emulated result has already been checked at this point, so only the native comparison
      // is left out.
      if (!has_avx512_bf16()) continue;
      (transposed ? zeb_blas_avx512_gemv_bf16bf16f32_kernel_t
                  : zeb_blas_avx512_gemv_bf16bf16f32_kernel_n)(&m, &n, &alpha, a.data(), &lda,
                                                               x.data(), native.data());
      EXPECT_TRUE(same_storage(emulated, native)) << (transposed ? "T " : "N ") << m << "x" << n;
    }
  }
  if (!has_avx512_bf16()) GTEST_SKIP() << "native comparison skipped: no AVX512_BF16";
}

}  // namespace
