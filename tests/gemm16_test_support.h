// What the tests of the 16-bit products share: deterministic 16-bit values
// of either format (ordinary ones with random significands, small integers
// whose sums are exact in any order, and bfloat16 values at the bottom of
// the range).
#pragma once

#include <cstdint>

namespace zeb::gemm16_test {

struct value16_source {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Magnitude 2^-4 to 2^4, random significand and sign.
  uint16_t draw(bool half) {
    const uint64_t r = next();
    const uint16_t sign = static_cast<uint16_t>((r >> 40) & 1) << 15;
    if (!half) return static_cast<uint16_t>(sign | (123 + r % 9) << 7 | ((r >> 8) & 0x7f));
    return static_cast<uint16_t>(sign | (11 + r % 9) << 10 | ((r >> 8) & 0x3ff));
  }
  // -4 to 4: every product and sum of a few hundred of them is exact in
  // single precision, whatever the order of the additions.
  uint16_t draw_integer(bool half) {
    static const uint16_t bf16_magnitudes[] = {0x0000, 0x3f80, 0x4000, 0x4040, 0x4080};
    static const uint16_t half_magnitudes[] = {0x0000, 0x3c00, 0x4000, 0x4200, 0x4400};
    const int64_t value = static_cast<int64_t>(next() % 9) - 4;
    const uint16_t sign = value < 0 ? 0x8000 : 0;
    const int64_t magnitude = value < 0 ? -value : value;
    return static_cast<uint16_t>(sign | (half ? half_magnitudes : bf16_magnitudes)[magnitude]);
  }
  // bfloat16 subnormals and the two smallest binades: products below the
  // single range.
  uint16_t draw_tiny_bf16() {
    const uint64_t r = next();
    return static_cast<uint16_t>(((r >> 40) & 1) << 15 | (r % 3) << 7 | ((r >> 8) & 0x7f));
  }
};

}  // namespace zeb::gemm16_test
