// zeb_bench_saxpby: how fast zeb's SAXPBY (y := alpha*x + beta*y) runs, next
// to two yardsticks measured in the same run on the same buffers:
//
//   stream  a plain loop in this file with exactly the same memory traffic,
//           written the way a straightforward vectorised loop is written. It
//           is the machine's bandwidth reference: SAXPBY does two flops per
//           twelve bytes, so no implementation can honestly beat it by much.
//   peer    Debian's ILP64 serial OpenBLAS, loaded with dlopen when it is
//           installed. The library never links it; only this program looks
//           for it, and goes on without it when it is absent.
//
// Throughput is counted as 12 bytes per element (x read, y read, y written)
// whatever the stride, so a strided row shows the rate of useful elements, not
// the cache lines the hardware moves. Each figure is the median of repeated
// measurements, each measurement long enough (a batch of calls) for the clock
// to be precise, and the three contenders take turns within every round so
// that a change of machine state (frequency, a noisy neighbour) hits all of
// them alike. This program reports; it never judges: there is no threshold.

#include <zeb.h>

#include <immintrin.h>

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

using saxpby_fn = void (*)(const int64_t *n, const float *alpha, const float *x,
                           const int64_t *incx, const float *beta, float *y,
                           const int64_t *incy);

// Both scalars are non-trivial so that no implementation may take a shortcut
// (alpha 0, beta 1 and the like). beta 0.5 is also what keeps y bounded over
// thousands of repetitions: y converges to alpha/(1-beta) * x = 3x.
constexpr float kAlpha = 1.5f;
constexpr float kBeta = 0.5f;
constexpr double kBytesPerElement = 12.0;

// ---------------------------------------------------------------------------
// The streaming reference
// ---------------------------------------------------------------------------
// Two strides get a vector loop: unit stride, and stride 2 in both vectors.
// For stride 2 the loop loads whole vectors of x and y, computes every lane
// and blends only the even lanes back into y: it touches exactly the cache
// lines SAXPBY must touch, which is the point of a bandwidth reference. The
// odd lanes of y are written back unchanged, harmless in a single thread.
// Any other stride falls back to the scalar loop, which is not in the cases.

__attribute__((target("avx2,fma"), noinline)) void stream_avx2(int64_t n, float alpha,
                                                               const float *x, int64_t incx,
                                                               float beta, float *y,
                                                               int64_t incy) {
  const __m256 va = _mm256_set1_ps(alpha);
  const __m256 vb = _mm256_set1_ps(beta);
  int64_t i = 0;
  if (incx == 1 && incy == 1) {
    // Four independent vectors per step keep the load ports busy when the
    // data sits in L1; past L1 the unrolling costs nothing.
    for (; i + 32 <= n; i += 32) {
      __m256 y0 = _mm256_mul_ps(vb, _mm256_loadu_ps(y + i));
      __m256 y1 = _mm256_mul_ps(vb, _mm256_loadu_ps(y + i + 8));
      __m256 y2 = _mm256_mul_ps(vb, _mm256_loadu_ps(y + i + 16));
      __m256 y3 = _mm256_mul_ps(vb, _mm256_loadu_ps(y + i + 24));
      _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), y0));
      _mm256_storeu_ps(y + i + 8, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i + 8), y1));
      _mm256_storeu_ps(y + i + 16, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i + 16), y2));
      _mm256_storeu_ps(y + i + 24, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i + 24), y3));
    }
    for (; i + 8 <= n; i += 8) {
      __m256 yv = _mm256_mul_ps(vb, _mm256_loadu_ps(y + i));
      _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), yv));
    }
  } else if (incx == 2 && incy == 2) {
    // 8 elements per vector pair; the last pair ends at float 2n-1, inside
    // the 2n floats each buffer holds.
    for (; i + 16 <= n; i += 16) {
      const float *xp = x + 2 * i;
      float *yp = y + 2 * i;
      __m256 y0 = _mm256_loadu_ps(yp), y1 = _mm256_loadu_ps(yp + 8);
      __m256 y2 = _mm256_loadu_ps(yp + 16), y3 = _mm256_loadu_ps(yp + 24);
      __m256 t0 = _mm256_fmadd_ps(va, _mm256_loadu_ps(xp), _mm256_mul_ps(vb, y0));
      __m256 t1 = _mm256_fmadd_ps(va, _mm256_loadu_ps(xp + 8), _mm256_mul_ps(vb, y1));
      __m256 t2 = _mm256_fmadd_ps(va, _mm256_loadu_ps(xp + 16), _mm256_mul_ps(vb, y2));
      __m256 t3 = _mm256_fmadd_ps(va, _mm256_loadu_ps(xp + 24), _mm256_mul_ps(vb, y3));
      _mm256_storeu_ps(yp, _mm256_blend_ps(y0, t0, 0x55));
      _mm256_storeu_ps(yp + 8, _mm256_blend_ps(y1, t1, 0x55));
      _mm256_storeu_ps(yp + 16, _mm256_blend_ps(y2, t2, 0x55));
      _mm256_storeu_ps(yp + 24, _mm256_blend_ps(y3, t3, 0x55));
    }
    for (; i + 4 <= n; i += 4) {
      __m256 yv = _mm256_loadu_ps(y + 2 * i);
      __m256 t = _mm256_fmadd_ps(va, _mm256_loadu_ps(x + 2 * i), _mm256_mul_ps(vb, yv));
      _mm256_storeu_ps(y + 2 * i, _mm256_blend_ps(yv, t, 0x55));
    }
  }
  for (; i < n; ++i) y[i * incy] = std::fma(alpha, x[i * incx], beta * y[i * incy]);
}

// The baseline every x86-64 processor has. No fused multiply-add here, so the
// rounding differs from the AVX2 loop in the last bit; it is a speed
// reference and the comparison below allows for that.
__attribute__((noinline)) void stream_sse2(int64_t n, float alpha, const float *x, int64_t incx,
                                           float beta, float *y, int64_t incy) {
  const __m128 va = _mm_set1_ps(alpha);
  const __m128 vb = _mm_set1_ps(beta);
  int64_t i = 0;
  if (incx == 1 && incy == 1) {
    for (; i + 16 <= n; i += 16) {
      __m128 t0 = _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(x + i)), _mm_mul_ps(vb, _mm_loadu_ps(y + i)));
      __m128 t1 = _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(x + i + 4)), _mm_mul_ps(vb, _mm_loadu_ps(y + i + 4)));
      __m128 t2 = _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(x + i + 8)), _mm_mul_ps(vb, _mm_loadu_ps(y + i + 8)));
      __m128 t3 = _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(x + i + 12)), _mm_mul_ps(vb, _mm_loadu_ps(y + i + 12)));
      _mm_storeu_ps(y + i, t0);
      _mm_storeu_ps(y + i + 4, t1);
      _mm_storeu_ps(y + i + 8, t2);
      _mm_storeu_ps(y + i + 12, t3);
    }
    for (; i + 4 <= n; i += 4)
      _mm_storeu_ps(y + i, _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(x + i)),
                                      _mm_mul_ps(vb, _mm_loadu_ps(y + i))));
  } else if (incx == 2 && incy == 2) {
    // SSE2 has no blend: select the even lanes with a mask.
    const __m128 even = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
    for (; i + 2 <= n; i += 2) {
      __m128 yv = _mm_loadu_ps(y + 2 * i);
      __m128 t = _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(x + 2 * i)), _mm_mul_ps(vb, yv));
      _mm_storeu_ps(y + 2 * i, _mm_or_ps(_mm_and_ps(even, t), _mm_andnot_ps(even, yv)));
    }
  }
  for (; i < n; ++i) y[i * incy] = alpha * x[i * incx] + beta * y[i * incy];
}

using stream_fn = void (*)(int64_t, float, const float *, int64_t, float, float *, int64_t);

// ---------------------------------------------------------------------------
// Contenders
// ---------------------------------------------------------------------------

struct Contender {
  const char *name;
  saxpby_fn blas = nullptr;     // a Fortran-style entry point, or
  stream_fn stream = nullptr;   // the reference loop
  void run(int64_t n, const float *x, int64_t incx, float *y, int64_t incy) const {
    if (blas) {
      const float alpha = kAlpha, beta = kBeta;
      blas(&n, &alpha, x, &incx, &beta, y, &incy);
    } else {
      stream(n, kAlpha, x, incx, kBeta, y, incy);
    }
  }
};

// The peer is looked for at its Debian path first, then by soname through the
// loader's search path (which covers LD_LIBRARY_PATH and the alternatives
// link).
zeb::bench::peer_entry load_peer(const std::string &explicit_path) {
  std::vector<std::string> candidates;
  if (!explicit_path.empty()) {
    candidates.push_back(explicit_path);
  } else {
    candidates.push_back("/usr/lib/x86_64-linux-gnu/openblas64-serial/libopenblas64.so.0");
    candidates.push_back("libopenblas64.so.0");
  }
  return zeb::bench::load_peer_entry(candidates, {"saxpby_", "saxpby_64_"},
                                     reinterpret_cast<const void *>(&::saxpby_));
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

// Buffers aligned to a cache line, so that no contender's figure depends on
// where malloc happened to put the array this time.
struct AlignedBuffer {
  float *p = nullptr;
  explicit AlignedBuffer(size_t count) : p(zeb::bench::aligned_floats(count, "zeb_bench_saxpby")) {}
  ~AlignedBuffer() { std::free(p); }
  AlignedBuffer(const AlignedBuffer &) = delete;
  AlignedBuffer &operator=(const AlignedBuffer &) = delete;
};

struct Case {
  const char *label;
  int64_t n;
  int64_t inc;
};

// One measurement: `calls` back-to-back calls, timed as a whole. The empty
// asm with a memory clobber between calls tells the compiler that y is read
// and written behind its back, so it can neither merge calls to the inlined
// reference loop nor drop the last one.
double time_batch(const Contender &c, int64_t calls, int64_t n, const float *x, int64_t incx,
                  float *y, int64_t incy) {
  const auto t0 = Clock::now();
  for (int64_t k = 0; k < calls; ++k) {
    c.run(n, x, incx, y, incy);
    asm volatile("" ::: "memory");
  }
  return zeb::bench::seconds_since(t0);
}

// ---------------------------------------------------------------------------
// Agreement
// ---------------------------------------------------------------------------
// A figure is only worth reading if the routine did the work: a routine that
// returns early would look infinitely fast. Before timing, every contender
// runs once from the same start and its y is compared with the reference
// loop's, element by element, including the elements a strided call must
// leave alone. The outcome is printed, never enforced.
const char *agreement(const Contender &c, const Contender &ref, int64_t n, int64_t inc,
                      const std::vector<float> &x0, const std::vector<float> &y0) {
  const size_t len = y0.size();
  std::vector<float> ya(y0), yb(y0);
  c.run(n, x0.data(), inc, ya.data(), inc);
  ref.run(n, x0.data(), inc, yb.data(), inc);
  for (size_t i = 0; i < len; ++i) {
    const float a = ya[i], b = yb[i];
    if (!std::isfinite(a)) return "NOT FINITE";
    if (i % static_cast<size_t>(inc) != 0) {
      if (a != y0[i]) return "WROTE GAPS";
      continue;
    }
    // Two roundings apart at most (fused or not); scaled by the operands,
    // which bounds the error whatever cancellation happened. Both vectors
    // share the stride here, so element i/inc of each sits at float i.
    const float scale = std::fabs(kAlpha * x0[i]) + std::fabs(kBeta * y0[i]);
    if (std::fabs(a - b) > 4.0f * 1.2e-7f * scale + 1e-30f) return "DIFFERS";
  }
  return "ok";
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

struct Options {
  int measurements = 21;
  double min_seconds = 0.020;
  bool use_peer = true;
  std::string peer_path;
  bool quick = false;
};

void usage(FILE *out) {
  std::fprintf(out,
               "usage: zeb_bench_saxpby [options]\n"
               "\n"
               "Measures y := 1.5*x + 0.5*y (SAXPBY) in zeb, in a plain streaming loop of\n"
               "the same memory traffic, and in Debian's ILP64 serial OpenBLAS when it is\n"
               "installed (package libopenblas64-0-serial, loaded with dlopen).\n"
               "GB/s counts 12 bytes per element (x read, y read, y written) and is the\n"
               "median over repeated measurements, the contenders taking turns.\n"
               "\n"
               "options:\n"
               "  --quick            3 measurements of >= 1 ms each: a smoke run, not a figure\n"
               "  --measurements N   measurements per contender and case (default 21)\n"
               "  --min-ms T         shortest measurement in milliseconds (default 20)\n"
               "  --peer PATH        load the peer from PATH instead of the Debian locations\n"
               "  --no-peer          do not look for the peer\n"
               "  --help             this text\n");
}

bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char *what) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zeb_bench_saxpby: %s needs %s\n", a.c_str(), what);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (a == "--quick") {
      o.quick = true;
      o.measurements = 3;
      o.min_seconds = 0.001;
    } else if (a == "--measurements") {
      const char *v = value("a count");
      if (!v) return false;
      o.measurements = std::atoi(v);
      if (o.measurements < 1) {
        std::fprintf(stderr, "zeb_bench_saxpby: --measurements must be at least 1\n");
        return false;
      }
    } else if (a == "--min-ms") {
      const char *v = value("milliseconds");
      if (!v) return false;
      o.min_seconds = std::atof(v) / 1000.0;
      if (!(o.min_seconds > 0)) {
        std::fprintf(stderr, "zeb_bench_saxpby: --min-ms must be positive\n");
        return false;
      }
    } else if (a == "--peer") {
      const char *v = value("a path");
      if (!v) return false;
      o.peer_path = v;
    } else if (a == "--no-peer") {
      o.use_peer = false;
    } else {
      std::fprintf(stderr, "zeb_bench_saxpby: unknown option '%s'\n", a.c_str());
      usage(stderr);
      return false;
    }
  }
  return true;
}

std::string gbs(double v) { return zeb::bench::fixed(v, 2); }

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!parse(argc, argv, opt)) return 2;

  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  Contender zeb{"zeb", &::saxpby_, nullptr};
  Contender stream{"stream", nullptr, avx2 ? stream_avx2 : stream_sse2};
  zeb::bench::peer_entry peer;
  if (opt.use_peer) peer = load_peer(opt.peer_path);
  Contender peer_c{"peer", reinterpret_cast<saxpby_fn>(peer.address), nullptr};

  // --- header: the machine, and who is measured -----------------------------
  std::printf("zeb SAXPBY benchmark: y := %.1f*x + %.1f*y\n", kAlpha, kBeta);
  std::printf("machine: %s\n", zeb::bench::machine_description().c_str());
  std::printf("stream : the benchmark's own loop, %s\n", avx2 ? "AVX2+FMA" : "SSE2");
  if (peer.address) {
    std::printf("peer   : OpenBLAS ILP64 serial, %s in %s\n", peer.symbol.c_str(),
                peer.where.c_str());
  } else if (!opt.use_peer) {
    std::printf("peer   : not looked for (--no-peer)\n");
  } else {
    std::printf("peer   : not found, going on without it (apt-get install "
                "libopenblas64-0-serial)\n");
    std::printf("         tried: %s\n", peer.why_not.c_str());
  }
  std::printf("GB/s   : 12 bytes per element / median of %d measurements of >= %.0f ms, "
              "contenders interleaved%s\n",
              opt.measurements, opt.min_seconds * 1e3, opt.quick ? " (--quick: smoke run)" : "");
  std::printf("\n");

  std::vector<const Contender *> order{&zeb, &stream};
  if (peer.address) order.insert(order.begin() + 1, &peer_c);

  const Case cases[] = {
      {"unit", 1000, 1},     {"unit", 100000, 1},    {"unit", 10000000, 1},
      {"stride 2", 100000, 2}, {"stride 2", 10000000, 2},
  };

  std::printf("%-9s %10s %4s | %9s %9s %9s | %8s %10s | %6s %s\n", "case", "n", "inc",
              "zeb", "peer", "stream", "zeb/peer", "zeb/stream", "spread", "check");
  std::printf("%-9s %10s %4s | %9s %9s %9s | %8s %10s | %6s %s\n", "", "", "", "GB/s",
              "GB/s", "GB/s", "", "", "zeb", "zeb/peer");
  std::printf("%s+%s+%s+%s\n", std::string(26, '-').c_str(), std::string(31, '-').c_str(),
              std::string(21, '-').c_str(), std::string(16, '-').c_str());

  std::mt19937 rng(20240521u);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);

  for (const Case &cs : cases) {
    const size_t len = static_cast<size_t>(cs.n * cs.inc);
    std::vector<float> x0(len), y0(len);
    for (size_t i = 0; i < len; ++i) {
      x0[i] = dist(rng);
      y0[i] = dist(rng);
    }

    const char *check_zeb = agreement(zeb, stream, cs.n, cs.inc, x0, y0);
    const char *check_peer = peer.address ? agreement(peer_c, stream, cs.n, cs.inc, x0, y0) : "-";

    // One pair of buffers for everybody: the same pages, the same alignment,
    // the same cache state. Every call keeps y bounded (beta 0.5), so the
    // shared y stays finite however many calls the batches add up to.
    AlignedBuffer x(len), y(len);
    std::memcpy(x.p, x0.data(), len * sizeof(float));
    std::memcpy(y.p, y0.data(), len * sizeof(float));

    std::vector<int64_t> calls(order.size());
    for (size_t c = 0; c < order.size(); ++c)
      calls[c] = zeb::bench::calibrate(opt.min_seconds, [&](int64_t batch) {
        return time_batch(*order[c], batch, cs.n, x.p, cs.inc, y.p, cs.inc);
      });

    // Round r starts with contender r mod m, so nobody always runs right
    // after the same neighbour (who may have left the caches or the clock
    // in a state that favours or hurts the next one).
    std::vector<std::vector<double>> rate(order.size());
    const double bytes = kBytesPerElement * static_cast<double>(cs.n);
    for (int r = 0; r < opt.measurements; ++r) {
      for (size_t k = 0; k < order.size(); ++k) {
        const size_t c = (k + static_cast<size_t>(r)) % order.size();
        const double t = time_batch(*order[c], calls[c], cs.n, x.p, cs.inc, y.p, cs.inc);
        rate[c].push_back(bytes * static_cast<double>(calls[c]) / t / 1e9);
      }
    }

    // The contenders' rows in the order of the table, whatever the run order.
    double med_zeb = 0, med_peer = 0, med_stream = 0, spread_zeb = 0;
    for (size_t c = 0; c < order.size(); ++c) {
      const double m = zeb::bench::median(rate[c]);
      if (order[c] == &zeb) {
        med_zeb = m;
        spread_zeb = zeb::bench::spread(rate[c]);
      } else if (order[c] == &peer_c) {
        med_peer = m;
      } else {
        med_stream = m;
      }
    }

    bool finite = true;
    for (size_t i = 0; i < len; ++i) finite = finite && std::isfinite(y.p[i]);

    char ratio_peer[16] = "-";
    if (peer.address && med_peer > 0)
      std::snprintf(ratio_peer, sizeof ratio_peer, "%.2f", med_zeb / med_peer);
    char ratio_stream[16];
    std::snprintf(ratio_stream, sizeof ratio_stream, "%.2f", med_stream > 0 ? med_zeb / med_stream : 0.0);
    char spread_s[16];
    std::snprintf(spread_s, sizeof spread_s, "%.0f%%", spread_zeb * 100.0);
    std::string check = std::string(check_zeb) + "/" + check_peer;
    if (!finite) check += " (y not finite)";

    std::printf("%-9s %10lld %4lld | %9s %9s %9s | %8s %10s | %6s %s\n", cs.label,
                static_cast<long long>(cs.n), static_cast<long long>(cs.inc),
                gbs(med_zeb).c_str(), peer.address ? gbs(med_peer).c_str() : "-",
                gbs(med_stream).c_str(), ratio_peer, ratio_stream, spread_s, check.c_str());
    std::fflush(stdout);
  }

  std::printf("\nspread: interquartile range of zeb's measurements relative to its median.\n"
              "check : each contender's y after one call against the streaming loop's.\n"
              "A strided row counts 12 bytes per element too; the memory moves whole lines.\n");
  return 0;
}
