// What the matrix-multiply tests share: guarded column-major matrices,
// deterministic values with full significands (which the vector and
// matrix-vector tests draw too), a double-precision reference product with
// its error bound, and NaN-aware comparisons. The kernel families come from
// tests/family_support.h.
#pragma once

#include <gtest/gtest.h>

#include "service/zeb_service.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zeb::gemm_test {

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

inline const float quiet_nan = std::numeric_limits<float>::quiet_NaN();

// The unit roundoff of single precision.
constexpr double unit_roundoff = 0x1p-24;

// What guard elements hold: a value no computation here produces.
constexpr float guard_value = -1234.5f;

// Deterministic values in [-4, 4) with full significands, so that products
// and sums round and fused and separate rounding give different bits.
struct value_source {
  uint64_t state;
  float next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<float>(static_cast<int64_t>(state % 8000001) - 4000000) / 1000000.0f;
  }
  void fill(std::vector<float>& values) {
    for (float& value : values) value = next();
  }
};

inline uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Equal bits, except that any NaN matches any NaN: which payload an
// operation with several NaN operands keeps depends on the operand order.
inline bool same_bits(float actual, float expected) {
  return bits_of(actual) == bits_of(expected) || (std::isnan(actual) && std::isnan(expected));
}

// Compares two arrays float by float with `same`, naming the first mismatch.
template <typename Same>
::testing::AssertionResult same_floats(const std::vector<float>& actual,
                                       const std::vector<float>& expected, Same same) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!same(actual[i], expected[i])) {
      char text[160];
      std::snprintf(text, sizeof text, "storage float %zu is %a (0x%08x), expected %a (0x%08x)", i,
                    actual[i], bits_of(actual[i]), expected[i], bits_of(expected[i]));
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_storage(const std::vector<float>& actual,
                                               const std::vector<float>& expected) {
  return same_floats(actual, expected, same_bits);
}

// As same_storage, but +0 matches -0.
inline ::testing::AssertionResult same_values(const std::vector<float>& actual,
                                              const std::vector<float>& expected) {
  return same_floats(actual, expected, [](float a, float e) {
    return same_bits(a, e) || (a == 0.0f && e == 0.0f);
  });
}

// ---------------------------------------------------------------------------
// Guarded matrices
// ---------------------------------------------------------------------------

// Floats of guard before and after a matrix.
constexpr int64_t guard_floats = 19;

// A rows x cols column-major matrix with leading dimension ld >= rows inside
// a buffer whose other floats (before, after, and the rows between rows and
// ld) hold guard_value; element (0, 0) lies `offset` floats past a 64-byte
// boundary. A matrix with no elements still has a valid (guarded) address.
struct guarded_matrix {
  guarded_matrix(int64_t row_count, int64_t col_count, int64_t leading, int64_t offset = 0)
      : rows(row_count), cols(col_count), ld(leading) {
    const int64_t span = ld * (cols > 0 ? cols : 0);
    storage.assign(static_cast<size_t>(16 + guard_floats + offset + span + guard_floats),
                   guard_value);
    const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
    start = static_cast<int64_t>((64 - address % 64) % 64 / sizeof(float)) + guard_floats + offset;
  }
  float* data() { return storage.data() + start; }
  const float* data() const { return storage.data() + start; }
  float& at(int64_t i, int64_t j) { return storage[static_cast<size_t>(start + i + j * ld)]; }
  float at(int64_t i, int64_t j) const { return storage[static_cast<size_t>(start + i + j * ld)]; }
  bool is_element(size_t index) const {
    const int64_t offset = static_cast<int64_t>(index) - start;
    if (offset < 0 || offset >= ld * cols) return false;
    return offset % ld < rows;
  }
  void fill(value_source& values) {
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) at(i, j) = values.next();
  }
  void fill(float value) {
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) at(i, j) = value;
  }
  // The elements alone, column by column: what two matrices held in
  // different buffers (whose guards may lie differently) are compared by.
  std::vector<float> elements() const {
    std::vector<float> values;
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) values.push_back(at(i, j));
    return values;
  }
  ::testing::AssertionResult guards_intact() const {
    for (size_t index = 0; index < storage.size(); ++index)
      if (!is_element(index) && bits_of(storage[index]) != bits_of(guard_value))
        return ::testing::AssertionFailure()
               << "guard float " << index << " (element offset "
               << static_cast<int64_t>(index) - start << ") changed to " << storage[index];
    return ::testing::AssertionSuccess();
  }

  int64_t rows, cols, ld, start;
  std::vector<float> storage;
};

// ---------------------------------------------------------------------------
// The reference product
// ---------------------------------------------------------------------------

inline bool not_transposed(char trans) { return trans == 'N' || trans == 'n'; }

// op(X)(i, p) of a matrix stored column-major with leading dimension ld.
inline float op_element(char trans, const float* x, int64_t ld, int64_t i, int64_t p) {
  return not_transposed(trans) ? x[i + p * ld] : x[p + i * ld];
}

// C := alpha*op(A)*op(B) + beta*C in double precision, with the library's
// rules for the special scalars: alpha = 0 or k = 0 leaves beta*C (C itself
// when beta is 1, zeros when beta is 0), and beta = 0 never reads C. A NaN
// alpha or beta counts as neither 0 nor 1. `bound` receives the error
// bound of each element: c*(k + 2)*u*(|alpha|*sum|a||b| + |beta*c0|), the
// product's rounding error plus the final rounding.
struct reference_product {
  std::vector<double> value, bound;
};

inline reference_product reference_gemm(char transa, char transb, int64_t m, int64_t n, int64_t k,
                                        float alpha, const float* a, int64_t lda, const float* b,
                                        int64_t ldb, float beta, const guarded_matrix& c) {
  constexpr double safety = 2.0;
  reference_product result;
  result.value.assign(static_cast<size_t>(m * n), 0.0);
  result.bound.assign(static_cast<size_t>(m * n), 0.0);
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t i = 0; i < m; ++i) {
      double sum = 0.0, magnitude = 0.0;
      if (alpha != 0.0f) {
        for (int64_t p = 0; p < k; ++p) {
          const double term = static_cast<double>(op_element(transa, a, lda, i, p)) *
                              static_cast<double>(op_element(transb, b, ldb, p, j));
          sum += term;
          magnitude += std::fabs(term);
        }
      }
      double scaled_c = 0.0;
      if (beta == 1.0f)
        scaled_c = c.at(i, j);
      else if (beta != 0.0f)
        scaled_c = static_cast<double>(beta) * static_cast<double>(c.at(i, j));
      // An empty depth leaves beta*C whatever alpha is, as in the BLAS.
      const bool has_product = alpha != 0.0f && k > 0;
      const double product = has_product ? static_cast<double>(alpha) * sum : 0.0;
      const double product_size =
          has_product ? std::fabs(static_cast<double>(alpha)) * magnitude : 0.0;
      const size_t at = static_cast<size_t>(i + j * m);
      result.value[at] = scaled_c + product;
      result.bound[at] = safety * static_cast<double>(k + 2) * unit_roundoff *
                         (product_size + std::fabs(scaled_c));
    }
  }
  return result;
}

// C against the reference, NaN-safely: a NaN reference wants a NaN, anything
// else an element within the bound (a NaN result never is).
inline ::testing::AssertionResult matches_reference(const guarded_matrix& c,
                                                    const reference_product& expected) {
  for (int64_t j = 0; j < c.cols; ++j) {
    for (int64_t i = 0; i < c.rows; ++i) {
      const size_t at = static_cast<size_t>(i + j * c.rows);
      const double actual = c.at(i, j), wanted = expected.value[at];
      const bool ok = std::isnan(wanted) ? std::isnan(actual)
                                         : std::fabs(actual - wanted) <= expected.bound[at];
      if (!ok)
        return ::testing::AssertionFailure()
               << "C(" << i << "," << j << ") = " << actual << ", expected " << wanted << " within "
               << expected.bound[at];
    }
  }
  return c.guards_intact();
}

// The operands of op(A) (m x k), op(B) (k x n) and C (m x n), stored
// column-major with every leading dimension `padding` rows beyond the
// least it may be, filled with values from `seed` (C with NaNs instead when
// asked), and copies of A and B to check that they come back unchanged.
struct gemm_operands {
  gemm_operands(char transa, char transb, int64_t m, int64_t n, int64_t k, int64_t padding,
                bool nan_in_c, uint64_t seed)
      : lda(at_least_one(not_transposed(transa) ? m : k) + padding),
        ldb(at_least_one(not_transposed(transb) ? k : n) + padding),
        ldc(at_least_one(m) + padding),
        a(not_transposed(transa) ? m : k, not_transposed(transa) ? k : m, lda, 1),
        b(not_transposed(transb) ? k : n, not_transposed(transb) ? n : k, ldb, 2),
        c(m, n, ldc, 3) {
    value_source values{seed};
    a.fill(values);
    b.fill(values);
    if (nan_in_c)
      c.fill(quiet_nan);
    else
      c.fill(values);
    a_before = a.storage;
    b_before = b.storage;
  }
  static int64_t at_least_one(int64_t rows) { return rows > 0 ? rows : 1; }
  ::testing::AssertionResult inputs_unchanged() const {
    if (!same_storage(a.storage, a_before)) return ::testing::AssertionFailure() << "A changed";
    if (!same_storage(b.storage, b_before)) return ::testing::AssertionFailure() << "B changed";
    return ::testing::AssertionSuccess();
  }

  int64_t lda, ldb, ldc;
  guarded_matrix a, b, c;
  std::vector<float> a_before, b_before;
};

// ---------------------------------------------------------------------------
// Reports through the error handler
// ---------------------------------------------------------------------------

struct xerbla_record {
  int calls = 0;
  std::string name;
  int64_t info = 0, length = 0;
};

inline xerbla_record& recorded_reports() {
  static xerbla_record record;
  return record;
}

inline void recording_handler(const char* name, const int64_t* info, int64_t length) {
  xerbla_record& record = recorded_reports();
  ++record.calls;
  record.name.assign(name, static_cast<size_t>(length));
  record.info = *info;
  record.length = length;
}

// Installs the recording handler for one test and restores the previous one.
class recording_xerbla : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded_reports() = {};
    previous_ = zeb_serv_set_xerbla(recording_handler);
  }
  void TearDown() override { zeb_serv_set_xerbla(previous_); }

 private:
  zeb_xerbla_handler previous_ = nullptr;
};

}  // namespace zeb::gemm_test
