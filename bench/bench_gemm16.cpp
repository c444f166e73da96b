// zeb_bench_gemm16: how fast zeb's products with 16-bit inputs run
// (gemm_bf16bf16f32 and gemm_f16f16f32: A and B in bfloat16 or half
// precision, C in single precision), next to
//
//   zeb SGEMM        the library's own single-precision GEMM on float copies
//                    of the same inputs (the rate the 16-bit products should
//                    at least keep up with);
//   widen+OpenBLAS   what a program does today without 16-bit GEMM: widen
//                    both inputs to float (F16C for half precision, a shift
//                    for bfloat16), then Debian's ILP64 serial OpenBLAS
//                    sgemm_ (libopenblas64.so.0, loaded with dlopen, never
//                    linked); the widening is inside the timed call.
//
// GFLOP/s counts 2*m*n*k operations per call; C := A*B + C. Each figure is
// the median of repeated single calls, the contenders taking turns in an
// order that rotates every round; the spread is the interquartile range over
// the median. Every contender's C is checked at sampled elements first. Run
// it on one core (taskset -c N); it reports and never judges.

#include <zeb.h>

#include <immintrin.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using zeb::bench::Clock;
using zeb::bench::median;
using zeb::bench::seconds_since;
using zeb::bench::spread;

using zeb::bench::sgemm_fn;

constexpr float kAlpha = 1.0f;
constexpr float kBeta = 1.0f;
constexpr int kSampled = 32;

// The widening a program would write: the upper half of a float for
// bfloat16, the F16C instruction for half precision where the processor has
// it (a table-free software loop otherwise).
void widen_bf16(const uint16_t* in, float* out, size_t count) {
  uint32_t* words = reinterpret_cast<uint32_t*>(out);
  for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint32_t>(in[i]) << 16;
}

__attribute__((target("f16c,avx"))) void widen_half_f16c(const uint16_t* in, float* out,
                                                         size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  for (; i < count; ++i) out[i] = _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(in[i])));
}

float half_value(uint16_t h) {
  const int exponent = (h >> 10) & 0x1f, fraction = h & 0x3ff;
  const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(fraction), -24)
                                        : std::ldexp(static_cast<float>(fraction | 0x400), exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

void widen_half_plain(const uint16_t* in, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = half_value(in[i]);
}

struct Inputs {
  explicit Inputs(int64_t size, std::mt19937& rng) : n(size) {
    const size_t count = static_cast<size_t>(n * n);
    std::uniform_int_distribution<int> fraction(0, 127), sign(0, 1), exponent(0, 3);
    for (auto* m : {&a_bf16, &b_bf16, &a_half, &b_half}) m->resize(count);
    // Values in [-1, 1] that both formats hold exactly (8 significant bits).
    for (size_t i = 0; i < count; ++i)
      for (int which = 0; which < 2; ++which) {
        const float v = (sign(rng) ? -1.0f : 1.0f) * std::ldexp(1.0f + fraction(rng) / 128.0f,
                                                                 -1 - exponent(rng));
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        (which ? b_bf16 : a_bf16)[i] = static_cast<uint16_t>(bits >> 16);
        const int e = ((bits >> 23) & 0xff) - 127 + 15;
        (which ? b_half : a_half)[i] = static_cast<uint16_t>(((bits >> 16) & 0x8000) | e << 10 |
                                                             ((bits >> 13) & 0x3ff));
      }
    a_float = zeb::bench::aligned_floats(count, "zeb_bench_gemm16");
    b_float = zeb::bench::aligned_floats(count, "zeb_bench_gemm16");
    widen_bf16(a_bf16.data(), a_float, count);
    widen_bf16(b_bf16.data(), b_float, count);
    scratch_a = zeb::bench::aligned_floats(count, "zeb_bench_gemm16");
    scratch_b = zeb::bench::aligned_floats(count, "zeb_bench_gemm16");
    c = zeb::bench::aligned_floats(count, "zeb_bench_gemm16");
    std::fill(c, c + count, 0.0f);
  }
  int64_t n;
  std::vector<uint16_t> a_bf16, b_bf16, a_half, b_half;
  float *a_float, *b_float, *scratch_a, *scratch_b, *c;
};

struct Contender {
  std::string name;
  std::function<void(Inputs&)> call;
  bool half;  // which inputs its result is checked against
  std::vector<double> seconds;
};

// C against exact dot products of the (identical) values at sampled
// elements, after C was cleared and one call made.
bool check(Contender& who, Inputs& in, std::mt19937& rng) {
  const size_t count = static_cast<size_t>(in.n * in.n);
  std::fill(in.c, in.c + count, 0.0f);
  who.call(in);
  std::uniform_int_distribution<int64_t> index(0, in.n - 1);
  for (int s = 0; s < kSampled; ++s) {
    const int64_t i = index(rng), j = index(rng);
    double sum = 0.0, size = 0.0;
    for (int64_t p = 0; p < in.n; ++p) {
      const double t = static_cast<double>(in.a_float[i + p * in.n]) * in.b_float[p + j * in.n];
      sum += t;
      size += std::fabs(t);
    }
    const double error = std::fabs(in.c[i + j * in.n] - sum);
    if (!(error <= 2.0 * (in.n + 2) * 0x1p-24 * size)) {
      std::printf("%s: C(%lld,%lld) = %g, expected %g\n", who.name.c_str(),
                  static_cast<long long>(i), static_cast<long long>(j), in.c[i + j * in.n], sum);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  std::vector<int64_t> sizes = {1024, 2048};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      rounds = 5;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      sizes = {std::max<int64_t>(64, std::atoll(argv[++i]))};
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(3, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--rounds N] [--size N]\n", argv[0]);
      return 2;
    }
  }
  const zeb::bench::peer_entry openblas = zeb::bench::load_peer_entry(
      zeb::bench::openblas_candidates,
      {"sgemm_"}, reinterpret_cast<const void*>(&::sgemm_));
  const sgemm_fn peer = reinterpret_cast<sgemm_fn>(openblas.address);
  __builtin_cpu_init();
  const bool f16c = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
  auto widen_half = f16c ? widen_half_f16c : widen_half_plain;

  std::printf("zeb 16-bit GEMM benchmark: C := A*B + C, NN, single thread\n");
  std::printf("machine : %s\n", zeb::bench::machine_description().c_str());
  std::printf("peer    : %s\n", peer ? openblas.where.c_str() : ("none: " + openblas.why_not).c_str());
  std::printf("rounds  : %d, one call per contender per round, order rotating\n\n", rounds);
  std::printf("%6s  %-22s %10s %8s %12s %14s\n", "n", "contender", "GFLOP/s", "spread",
              "vs zeb SGEMM", "vs widen+peer");

  std::mt19937 rng(2024);
  for (int64_t n : sizes) {
    Inputs in(n, rng);
    const int64_t ld = n;
    std::vector<Contender> all;
    all.push_back({"zeb SGEMM (float in)", [&](Inputs& x) {
                     ::sgemm_("N", "N", &x.n, &x.n, &x.n, &kAlpha, x.a_float, &ld, x.b_float, &ld,
                              &kBeta, x.c, &ld, 1, 1);
                   }, false, {}});
    all.push_back({"zeb gemm_bf16bf16f32", [&](Inputs& x) {
                     ::gemm_bf16bf16f32_("N", "N", &x.n, &x.n, &x.n, &kAlpha, x.a_bf16.data(), &ld,
                                         x.b_bf16.data(), &ld, &kBeta, x.c, &ld, 1, 1);
                   }, false, {}});
    all.push_back({"zeb gemm_f16f16f32", [&](Inputs& x) {
                     ::gemm_f16f16f32_("N", "N", &x.n, &x.n, &x.n, &kAlpha, x.a_half.data(), &ld,
                                       x.b_half.data(), &ld, &kBeta, x.c, &ld, 1, 1);
                   }, true, {}});
    if (peer) {
      all.push_back({"bf16 widen+OpenBLAS", [&](Inputs& x) {
                       const size_t count = static_cast<size_t>(x.n * x.n);
                       widen_bf16(x.a_bf16.data(), x.scratch_a, count);
                       widen_bf16(x.b_bf16.data(), x.scratch_b, count);
                       peer("N", "N", &x.n, &x.n, &x.n, &kAlpha, x.scratch_a, &ld, x.scratch_b, &ld,
                            &kBeta, x.c, &ld, 1, 1);
                     }, false, {}});
      all.push_back({"f16 widen+OpenBLAS", [&](Inputs& x) {
                       const size_t count = static_cast<size_t>(x.n * x.n);
                       widen_half(x.a_half.data(), x.scratch_a, count);
                       widen_half(x.b_half.data(), x.scratch_b, count);
                       peer("N", "N", &x.n, &x.n, &x.n, &kAlpha, x.scratch_a, &ld, x.scratch_b, &ld,
                            &kBeta, x.c, &ld, 1, 1);
                     }, true, {}});
    }
    for (Contender& who : all)
      if (!check(who, in, rng)) return 1;
    for (Contender& who : all) who.call(in);  // warm caches, buffers and clocks
    for (int r = 0; r < rounds; ++r)
      for (size_t t = 0; t < all.size(); ++t) {
        Contender& who = all[(t + static_cast<size_t>(r)) % all.size()];
        const auto start = Clock::now();
        who.call(in);
        who.seconds.push_back(seconds_since(start));
      }
    const double flops = 2.0 * static_cast<double>(n) * n * n;
    auto rate = [&](const Contender& who) { return flops / median(who.seconds) / 1e9; };
    const double sgemm_rate = rate(all[0]);
    for (size_t w = 0; w < all.size(); ++w) {
      const Contender& who = all[w];
      std::string versus_peer = "";
      if (peer && (w == 1 || w == 2)) versus_peer = zeb::bench::fixed(rate(who) / rate(all[w + 2]), 2) + "x";
      std::printf("%6lld  %-22s %10.1f %7.1f%% %11.2fx %14s\n", static_cast<long long>(n),
                  who.name.c_str(), rate(who), 100.0 * spread(who.seconds), rate(who) / sgemm_rate,
                  versus_peer.c_str());
    }
    std::printf("\n");
  }
  return 0;
}
