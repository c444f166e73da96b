// What the copy and transposition tests share: distinct input values with
// the special ones mixed in, guarded output buffers at a chosen alignment,
// and the bit-for-bit comparison of a result with its expected image.
//
// The expected element is the source's bits when the routine copies (alpha
// exactly 1 in a transposition, or a contiguous copy), else the IEEE product
// source * alpha computed here. Only one case is not bit-determined: when
// both the source element and alpha are NaN, which of the two NaNs the
// product carries depends on the operand order the compiler chose; there
// any NaN is accepted.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace zeb::test {

inline uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float float_of(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A signalling NaN: no arithmetic produces one, so a guard that changed was
// written, and a copied one proves that the bits were moved, not multiplied.
inline const float guard_value = float_of(0x7f8ba5edu);
inline const float signalling_nan = float_of(0x7f800abcu);
inline const float quiet_nan = float_of(0x7fc01234u);
inline const float negative_nan = float_of(0xffc00077u);

// The value of input element k: distinct ordinary values (multiples of 1/8,
// exact in single precision up to 2^21) with NaNs, infinities, a negative
// zero and subnormals mixed in; signalling NaNs only when asked for.
inline float sample(size_t k, bool with_signalling = true) {
  switch (k % 23) {
    case 3:
      return quiet_nan;
    case 6:
      return with_signalling ? signalling_nan : negative_nan;
    case 9:
      return INFINITY;
    case 12:
      return -INFINITY;
    case 15:
      return -0.0f;
    case 18:
      return 1.5e-41f;
    case 21:
      return negative_nan;
    default:
      break;
  }
  const float magnitude = static_cast<float>(k % (1u << 21) + 1) * 0.125f;
  return k % 3 == 1 ? -magnitude : magnitude;
}

// A buffer of `count` elements whose first element lies `offset` elements
// after a 64-byte boundary, with guard elements on both sides.
class guarded_buffer {
 public:
  static constexpr size_t guard = 32;
  guarded_buffer(size_t count, size_t offset) : count_(count) {
    storage_.assign(count + offset + 2 * guard + 16, guard_value);
    uintptr_t address = reinterpret_cast<uintptr_t>(storage_.data() + guard);
    size_t skip = ((64 - address % 64) % 64) / sizeof(float);
    data_ = storage_.data() + guard + skip + offset;
  }
  float* data() { return data_; }
  const float* data() const { return data_; }
  size_t count() const { return count_; }
  // Every element, guards included, as an image for comparison.
  const std::vector<float>& storage() const { return storage_; }
  size_t index_of(const float* p) const { return static_cast<size_t>(p - storage_.data()); }
  void fill_samples(bool with_signalling = true) {
    for (size_t k = 0; k < count_; ++k) data_[k] = sample(k, with_signalling);
  }

 private:
  size_t count_;
  std::vector<float> storage_;
  float* data_;
};

// The expected image of a buffer: what it held before the call, with the
// elements the routine must write replaced. `lenient` marks the positions
// where any NaN is right.
class expected_image {
 public:
  explicit expected_image(const guarded_buffer& before)
      : values_(before.storage()), lenient_(before.storage().size(), false), buffer_(before) {}
  // The element at destination index `at` (relative to the buffer's data)
  // becomes source * alpha, or the source's bits when `copies`.
  void set(size_t at, float source, float alpha, bool copies) {
    const size_t index = buffer_.index_of(buffer_.data() + at);
    if (copies) {
      values_[index] = source;
    } else {
      values_[index] = source * alpha;
      lenient_[index] = std::isnan(source) && std::isnan(alpha);
    }
  }
  void set_bits(size_t at, float value) { values_[buffer_.index_of(buffer_.data() + at)] = value; }
  // An empty string when `actual` matches, else a description of the first
  // few differences.
  std::string compare(const guarded_buffer& actual) const {
    std::ostringstream out;
    int shown = 0;
    size_t differences = 0;
    const std::vector<float>& got = actual.storage();
    for (size_t k = 0; k < values_.size(); ++k) {
      const bool same = lenient_[k] ? std::isnan(got[k]) : bits_of(got[k]) == bits_of(values_[k]);
      if (same) continue;
      ++differences;
      if (shown++ < 6) {
        const long long at =
            static_cast<long long>(k) - static_cast<long long>(actual.index_of(actual.data()));
        out << " [" << at << "] got 0x" << std::hex << bits_of(got[k]) << " expected 0x"
            << bits_of(values_[k]) << std::dec;
      }
    }
    if (differences == 0) return "";
    return std::to_string(differences) + " elements differ:" + out.str();
  }

 private:
  std::vector<float> values_;
  std::vector<bool> lenient_;
  const guarded_buffer& buffer_;
};

// The canonical view: element (i, j) of an m x n source at a[i*lda + j*stridea].
struct canonical_shape {
  size_t m, n, lda, ldb;
  size_t stridea = 1, strideb = 1;
};

// The image of B after a transposition B[j*ldb + i*strideb] = alpha * A[...]
// or a copy B[i*ldb + j*strideb] = alpha * A[...].
inline expected_image expected_result(const guarded_buffer& a, const guarded_buffer& b,
                                      const canonical_shape& s, float alpha, bool transposes,
                                      bool copies) {
  expected_image image(b);
  for (size_t i = 0; i < s.m; ++i)
    for (size_t j = 0; j < s.n; ++j) {
      const float source = a.data()[i * s.lda + j * s.stridea];
      const size_t at = transposes ? j * s.ldb + i * s.strideb : i * s.ldb + j * s.strideb;
      image.set(at, source, alpha, copies);
    }
  return image;
}

// Elements a canonical source of this shape spans, and its destination.
inline size_t source_extent(const canonical_shape& s) {
  return s.m == 0 || s.n == 0 ? 0 : (s.m - 1) * s.lda + (s.n - 1) * s.stridea + 1;
}
inline size_t destination_extent(const canonical_shape& s, bool transposes) {
  if (s.m == 0 || s.n == 0) return 0;
  return transposes ? (s.n - 1) * s.ldb + (s.m - 1) * s.strideb + 1
                    : (s.m - 1) * s.ldb + (s.n - 1) * s.strideb + 1;
}

inline std::string describe(const canonical_shape& s) {
  std::ostringstream out;
  out << "m=" << s.m << " n=" << s.n << " lda=" << s.lda << " ldb=" << s.ldb;
  if (s.stridea != 1 || s.strideb != 1) out << " stridea=" << s.stridea << " strideb=" << s.strideb;
  return out.str();
}

}  // namespace zeb::test
