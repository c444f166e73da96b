// Test-only stand-ins for the bfloat16 dot-product and the tile
// intrinsics, as plain scalar loops with the instructions' rounding and
// flushing, so that the library's 16-bit kernel sources can be compiled a
// second time and run where the processor lacks those instructions.
//
// The arithmetic modelled:
//  - pair dot product (one 32-bit lane): acc += a1*b1, then acc += a0*b0
//    (the odd element first), each product exact, each addition rounded to
//    nearest even; bfloat16 inputs that are subnormal count as zero, and a
//    subnormal accumulator or result is flushed to zero.
//    A product below the single range keeps its sign through the flush.
//  - tile dot product (bfloat16 or half precision): for every C element,
//    C plus all the exact products of the instruction's k-pairs, rounded
//    once to nearest even; a result below the normal range is +0. The
//    bfloat16 tile hardware of the processor this was checked on behaves so
//    for a few terms (1 + 2^-24 + 2^-30 spread over two k-pairs rounds up,
//    which no order of separate roundings gives), but sums wider data with
//    an internal precision of its own and then differs in the last bits, so
//    the tests compare deeper tile results within the error bound.
//
// Include after <immintrin.h>; the AVX-512 F/BW intrinsics stay real.
#pragma once

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <cmath>

namespace zeb::emulated {

inline float flush(float value) {
  return std::fpclassify(value) == FP_SUBNORMAL ? std::copysign(0.0f, value) : value;
}

inline float from_bf16(uint16_t bits) {
  const uint32_t word = static_cast<uint32_t>(bits) << 16;
  float value;
  memcpy(&value, &word, sizeof value);
  return flush(value);
}

// The exact value of a half (hardware conversion; subnormals kept).
inline float from_half(uint16_t bits) {
  return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(bits)));
}

// acc + a*b with the exact product and one rounding of the sum: the product
// of two 16-bit values fits a single's significand, so the float multiply
// is exact and only the addition rounds.
inline float add_product(float acc, float a, float b) { return flush(flush(acc) + a * b); }

// The same where the product itself leaves the single range: the pair
// dot-product instruction keeps the product exact and rounds only the sum,
// so a product too small for a single still gives the result its sign
// (+0 + tiny negative flushes to -0, not to +0).
inline float add_exact_product(float acc, float a, float b) {
  const double exact = static_cast<double>(a) * static_cast<double>(b);
  const float product = static_cast<float>(exact);
  if (static_cast<double>(product) == exact) return flush(flush(acc) + product);
  return flush(static_cast<float>(static_cast<double>(flush(acc)) + exact));
}

inline __m512 dpbf16_ps(__m512 src, __m512bh a, __m512bh b) {
  float acc[16];
  uint16_t x[32], y[32];
  _mm512_storeu_ps(acc, src);
  memcpy(x, &a, sizeof x);
  memcpy(y, &b, sizeof y);
  for (int lane = 0; lane < 16; ++lane) {
    float sum =
        add_exact_product(acc[lane], from_bf16(x[2 * lane + 1]), from_bf16(y[2 * lane + 1]));
    acc[lane] = add_exact_product(sum, from_bf16(x[2 * lane]), from_bf16(y[2 * lane]));
  }
  return _mm512_loadu_ps(acc);
}

// ---- Tiles -----------------------------------------------------------------------

struct tile_state {
  uint8_t rows[8];
  uint16_t bytes_per_row[8];
  alignas(64) uint8_t data[8][16][64];
};
inline tile_state& tiles() {
  static thread_local tile_state state;
  return state;
}

inline void tile_loadconfig(const void* config) {
  const uint8_t* bytes = static_cast<const uint8_t*>(config);
  tile_state& state = tiles();
  for (int t = 0; t < 8; ++t) {
    memcpy(&state.bytes_per_row[t], bytes + 16 + 2 * t, 2);
    state.rows[t] = bytes[48 + t];
  }
  memset(state.data, 0, sizeof state.data);
}
inline void tile_release() { memset(&tiles(), 0, sizeof(tile_state)); }
inline void tile_load(int t, const void* base, int64_t stride) {
  tile_state& state = tiles();
  memset(state.data[t], 0, sizeof state.data[t]);
  for (int r = 0; r < state.rows[t]; ++r)
    memcpy(state.data[t][r], static_cast<const uint8_t*>(base) + r * stride,
           state.bytes_per_row[t]);
}
inline void tile_store(int t, void* base, int64_t stride) {
  tile_state& state = tiles();
  for (int r = 0; r < state.rows[t]; ++r)
    memcpy(static_cast<uint8_t*>(base) + r * stride, state.data[t][r], state.bytes_per_row[t]);
}
inline void tile_zero(int t) { memset(tiles().data[t], 0, sizeof tiles().data[t]); }

// dst[r][c] += sum over the k-pairs p of src1[r].pair[p] . src2[p].pair[c].
template <float (*widen)(uint16_t)>
inline void tile_dot(int dst, int src1, int src2) {
  tile_state& state = tiles();
  const int columns = state.bytes_per_row[dst] / 4, pairs = state.bytes_per_row[src1] / 4;
  for (int r = 0; r < state.rows[dst]; ++r)
    for (int c = 0; c < columns; ++c) {
      float acc;
      memcpy(&acc, &state.data[dst][r][4 * c], 4);
      // The products of one instruction are exact and their sum (in double
      // precision, exact for the data of these tests) joins C with one
      // rounding.
      double sum = flush(acc);
      for (int p = 0; p < pairs; ++p) {
        uint16_t a[2], b[2];
        memcpy(a, &state.data[src1][r][4 * p], 4);
        memcpy(b, &state.data[src2][p][4 * c], 4);
        sum += static_cast<double>(widen(a[0])) * widen(b[0]);
        sum += static_cast<double>(widen(a[1])) * widen(b[1]);
      }
      // A zero or flushed result is +0, whatever the signs of the terms.
      acc = flush(static_cast<float>(sum));
      if (acc == 0.0f) acc = 0.0f;
      memcpy(&state.data[dst][r][4 * c], &acc, 4);
    }
}

}  // namespace zeb::emulated

#undef _tile_loadd
#undef _tile_stream_loadd
#undef _tile_stored
#undef _tile_zero
#undef _tile_dpbf16ps
#undef _tile_dpfp16ps
#define _mm512_dpbf16_ps(src, a, b) ::zeb::emulated::dpbf16_ps(src, a, b)
#define _tile_loadconfig(config) ::zeb::emulated::tile_loadconfig(config)
#define _tile_release() ::zeb::emulated::tile_release()
#define _tile_loadd(t, base, stride) ::zeb::emulated::tile_load(t, base, stride)
#define _tile_stream_loadd(t, base, stride) ::zeb::emulated::tile_load(t, base, stride)
#define _tile_stored(t, base, stride) ::zeb::emulated::tile_store(t, base, stride)
#define _tile_zero(t) ::zeb::emulated::tile_zero(t)
#define _tile_dpbf16ps(dst, src1, src2) \
  ::zeb::emulated::tile_dot<::zeb::emulated::from_bf16>(dst, src1, src2)
#define _tile_dpfp16ps(dst, src1, src2) \
  ::zeb::emulated::tile_dot<::zeb::emulated::from_half>(dst, src1, src2)
