// zeb_bench_sgemm: how fast zeb's SGEMM (C := alpha*op(A)*op(B) + beta*C)
// runs, next to two peers and the machine's own limit, all in one run:
//
//   OpenBLAS  Debian's ILP64 serial OpenBLAS (libopenblas64-0-serial),
//   BLIS      Debian's ILP64 serial BLIS (libblis64-4-serial),
//             both loaded with dlopen when they are installed; the library
//             never links them, and the program goes on without them;
//   peak      the single-core rate of fused multiply-adds, measured here by
//             a loop of independent multiply-adds on the widest vectors the
//             processor has (chosen at run time): no GEMM can beat it.
//
// GFLOP/s counts 2*m*n*k floating-point operations per call. Each figure is
// the median of repeated measurements, each measurement a batch of calls
// long enough for the clock, and the contenders take turns within every
// round (in an order that rotates) so that a change in the machine's state
// touches all of them alike. Before timing, every contender's C is checked
// at sampled elements against exact dot products. This program reports; it
// never judges: there is no threshold.

#include <zeb.h>

#include <immintrin.h>

#include <algorithm>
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

using zeb::bench::sgemm_fn;

// C += A*B: beta = 1 is the update every blocked GEMM is built for and no
// shortcut (the product must still be formed). Elements of A and B lie in
// [-1, 1], so C grows by at most k per call and stays finite.
constexpr float kAlpha = 1.0f;
constexpr float kBeta = 1.0f;

// Elements of C checked against exact dot products before timing.
constexpr int kSampledElements = 64;

// ---------------------------------------------------------------------------
// The machine's peak
// ---------------------------------------------------------------------------
// Independent accumulators, more than the multiply-add latency times the
// number of units, so the loop is bound by throughput alone. Each iteration
// does kAccumulators fused multiply-adds of a full vector; the accumulators
// stay in registers, and their sum, stored at the end, keeps the compiler
// from dropping the loop (without fast-math it cannot fold the recurrence).

constexpr int kAccumulators = 12;
constexpr int64_t kPeakIterations = 20000000;

__attribute__((target("avx2,fma"), noinline)) double fma_loop_avx2(int64_t iterations) {
  __m256 acc[kAccumulators];
  for (int i = 0; i < kAccumulators; ++i) acc[i] = _mm256_set1_ps(0.001f * static_cast<float>(i));
  const __m256 x = _mm256_set1_ps(0.999999f), y = _mm256_set1_ps(1e-7f);
  const auto start = Clock::now();
  for (int64_t it = 0; it < iterations; ++it) {
    for (int i = 0; i < kAccumulators; ++i) acc[i] = _mm256_fmadd_ps(acc[i], x, y);
  }
  const double elapsed = seconds_since(start);
  volatile float sink = 0;
  for (int i = 0; i < kAccumulators; ++i) sink = sink + _mm256_cvtss_f32(acc[i]);
  return 2.0 * 8 * kAccumulators * static_cast<double>(iterations) / elapsed / 1e9;
}

__attribute__((target("avx512f"), noinline)) double fma_loop_avx512(int64_t iterations) {
  __m512 acc[kAccumulators];
  for (int i = 0; i < kAccumulators; ++i) acc[i] = _mm512_set1_ps(0.001f * static_cast<float>(i));
  const __m512 x = _mm512_set1_ps(0.999999f), y = _mm512_set1_ps(1e-7f);
  const auto start = Clock::now();
  for (int64_t it = 0; it < iterations; ++it) {
    for (int i = 0; i < kAccumulators; ++i) acc[i] = _mm512_fmadd_ps(acc[i], x, y);
  }
  const double elapsed = seconds_since(start);
  volatile float sink = 0;
  for (int i = 0; i < kAccumulators; ++i) sink = sink + _mm512_cvtss_f32(acc[i]);
  return 2.0 * 16 * kAccumulators * static_cast<double>(iterations) / elapsed / 1e9;
}

// Without FMA: a multiply and an add per lane, as separate instructions.
__attribute__((noinline)) double mul_add_loop_sse2(int64_t iterations) {
  __m128 acc[kAccumulators];
  for (int i = 0; i < kAccumulators; ++i) acc[i] = _mm_set1_ps(0.001f * static_cast<float>(i));
  const __m128 x = _mm_set1_ps(0.999999f), y = _mm_set1_ps(1e-7f);
  const auto start = Clock::now();
  for (int64_t it = 0; it < iterations; ++it) {
    for (int i = 0; i < kAccumulators; ++i) acc[i] = _mm_add_ps(_mm_mul_ps(acc[i], x), y);
  }
  const double elapsed = seconds_since(start);
  volatile float sink = 0;
  for (int i = 0; i < kAccumulators; ++i) sink = sink + _mm_cvtss_f32(acc[i]);
  return 2.0 * 4 * kAccumulators * static_cast<double>(iterations) / elapsed / 1e9;
}

struct Peak {
  const char *how;
  double gflops;
};

// The median of a few runs of the widest loop the processor can execute.
Peak measure_peak(bool quick) {
  __builtin_cpu_init();
  const int64_t iterations = quick ? kPeakIterations / 10 : kPeakIterations;
  const int runs = quick ? 3 : 7;
  double (*loop)(int64_t) = mul_add_loop_sse2;
  const char *how = "SSE2 multiply + add";
  if (__builtin_cpu_supports("avx512f")) {
    loop = fma_loop_avx512;
    how = "AVX-512 FMA";
  } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    loop = fma_loop_avx2;
    how = "AVX2 FMA";
  }
  loop(iterations / 4);  // wake the core up to its working frequency
  std::vector<double> rates;
  for (int r = 0; r < runs; ++r) rates.push_back(loop(iterations));
  return {how, median(rates)};
}

// ---------------------------------------------------------------------------
// Contenders
// ---------------------------------------------------------------------------

struct Contender {
  std::string name;
  sgemm_fn fn = nullptr;
  std::string where;    // the file that answered, for the header
  std::string why_not;  // when fn is null: what was tried
};

// A peer is looked for at its Debian path first, then by soname through the
// loader's search path.
Contender load_peer(const char *name, const std::vector<std::string> &candidates) {
  const zeb::bench::peer_entry entry = zeb::bench::load_peer_entry(
      candidates, {"sgemm_"}, reinterpret_cast<const void *>(&::sgemm_));
  return {name, reinterpret_cast<sgemm_fn>(entry.address), entry.where, entry.why_not};
}

// ---------------------------------------------------------------------------
// Cases and operands
// ---------------------------------------------------------------------------

struct Case {
  const char *label;
  char transa, transb;
  int64_t m, n, k;
};

// Column-major operands with leading dimensions equal to their row counts,
// aligned to a cache line.
struct Operands {
  Operands(const Case &cs, std::mt19937 &rng)
      : lda(cs.transa == 'N' ? cs.m : cs.k),
        ldb(cs.transb == 'N' ? cs.k : cs.n),
        ldc(cs.m),
        a(allocate(lda * (cs.transa == 'N' ? cs.k : cs.m))),
        b(allocate(ldb * (cs.transb == 'N' ? cs.n : cs.k))),
        c(allocate(ldc * cs.n)),
        c0(static_cast<size_t>(ldc * cs.n)) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int64_t i = 0; i < lda * (cs.transa == 'N' ? cs.k : cs.m); ++i) a[i] = dist(rng);
    for (int64_t i = 0; i < ldb * (cs.transb == 'N' ? cs.n : cs.k); ++i) b[i] = dist(rng);
    for (float &value : c0) value = dist(rng);
    reset_c();
  }
  ~Operands() {
    std::free(a);
    std::free(b);
    std::free(c);
  }
  Operands(const Operands &) = delete;
  Operands &operator=(const Operands &) = delete;

  static float *allocate(int64_t count) {
    return zeb::bench::aligned_floats(static_cast<size_t>(count), "zeb_bench_sgemm");
  }
  void reset_c() { std::memcpy(c, c0.data(), c0.size() * sizeof(float)); }

  int64_t lda, ldb, ldc;
  float *a, *b, *c;
  std::vector<float> c0;
};

void run(const Contender &who, const Case &cs, Operands &ops) {
  who.fn(&cs.transa, &cs.transb, &cs.m, &cs.n, &cs.k, &kAlpha, ops.a, &ops.lda, ops.b, &ops.ldb,
         &kBeta, ops.c, &ops.ldc, 1, 1);
}

// One call from the initial C, then sampled elements against exact dot
// products within the error bound 2(k+2)u(sum|a||b| + |c0|).
const char *agreement(const Contender &who, const Case &cs, Operands &ops, std::mt19937 &rng) {
  ops.reset_c();
  run(who, cs, ops);
  std::uniform_int_distribution<int64_t> row(0, cs.m - 1), col(0, cs.n - 1);
  const char *verdict = "ok";
  for (int s = 0; s < kSampledElements; ++s) {
    const int64_t i = row(rng), j = col(rng);
    double sum = 0, magnitude = 0;
    for (int64_t p = 0; p < cs.k; ++p) {
      const double x = cs.transa == 'N' ? ops.a[i + p * ops.lda] : ops.a[p + i * ops.lda];
      const double y = cs.transb == 'N' ? ops.b[p + j * ops.ldb] : ops.b[j + p * ops.ldb];
      sum += x * y;
      magnitude += std::fabs(x * y);
    }
    const double c0 = ops.c0[static_cast<size_t>(i + j * ops.ldc)];
    const double wanted = kAlpha * sum + kBeta * c0;
    const double bound = 2.0 * static_cast<double>(cs.k + 2) * 0x1p-24 *
                         (std::fabs(kAlpha) * magnitude + std::fabs(kBeta * c0));
    const double got = ops.c[i + j * ops.ldc];
    if (!std::isfinite(got)) return "NOT FINITE";
    if (std::fabs(got - wanted) > bound) verdict = "DIFFERS";
  }
  ops.reset_c();
  return verdict;
}

// One measurement: `calls` back-to-back calls, timed as a whole.
double time_batch(const Contender &who, const Case &cs, Operands &ops, int64_t calls) {
  const auto start = Clock::now();
  for (int64_t r = 0; r < calls; ++r) {
    run(who, cs, ops);
    asm volatile("" ::: "memory");
  }
  return seconds_since(start);
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

struct Options {
  int measurements = 5;
  double min_seconds = 0.2;
  bool quick = false;
  bool use_peers = true;
};

void usage(FILE *out) {
  std::fprintf(out,
               "usage: zeb_bench_sgemm [options]\n"
               "\n"
               "Measures C := A*B + C (SGEMM, all four transposition pairs) in zeb, in Debian's\n"
               "ILP64 serial OpenBLAS and BLIS when they are installed (packages\n"
               "libopenblas64-0-serial and libblis64-4-serial, loaded with dlopen), and the\n"
               "machine's single-core multiply-add peak. GFLOP/s counts 2*m*n*k per call and\n"
               "is the median over repeated measurements, the contenders taking turns.\n"
               "\n"
               "options:\n"
               "  --quick            smaller sizes, 3 measurements of >= 1 ms: a smoke run\n"
               "  --measurements N   measurements per contender and case (default 5)\n"
               "  --min-ms T         shortest measurement in milliseconds (default 200)\n"
               "  --no-peers         do not look for OpenBLAS and BLIS\n"
               "  --help             this text\n");
}

bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (a == "--quick") {
      o.quick = true;
      o.measurements = 3;
      o.min_seconds = 0.001;
    } else if (a == "--measurements" && i + 1 < argc) {
      o.measurements = std::atoi(argv[++i]);
      if (o.measurements < 1) {
        std::fprintf(stderr, "zeb_bench_sgemm: --measurements must be at least 1\n");
        return false;
      }
    } else if (a == "--min-ms" && i + 1 < argc) {
      o.min_seconds = std::atof(argv[++i]) / 1000.0;
      if (!(o.min_seconds > 0)) {
        std::fprintf(stderr, "zeb_bench_sgemm: --min-ms must be positive\n");
        return false;
      }
    } else if (a == "--no-peers") {
      o.use_peers = false;
    } else {
      std::fprintf(stderr, "zeb_bench_sgemm: unknown or incomplete option '%s'\n", a.c_str());
      usage(stderr);
      return false;
    }
  }
  return true;
}

std::vector<Case> cases(bool quick) {
  std::vector<Case> list;
  const std::vector<int64_t> sizes =
      quick ? std::vector<int64_t>{256, 512} : std::vector<int64_t>{256, 512, 1024, 2048, 4096};
  const char *pairs[] = {"NN", "NT", "TN", "TT"};
  for (int64_t size : sizes)
    for (const char *pair : pairs) list.push_back({"square", pair[0], pair[1], size, size, size});
  // A low-rank update (short depth) and a tall-skinny product (few columns).
  const int64_t wide = quick ? 1024 : 2048, tall = quick ? 1024 : 4096;
  list.push_back({"k panel", 'N', 'N', wide, wide, 64});
  list.push_back({"n panel", 'N', 'N', tall, 64, tall});
  return list;
}

std::string figure(double value) { return zeb::bench::fixed(value, 1); }

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!parse(argc, argv, opt)) return 2;

  std::vector<Contender> contenders;
  contenders.push_back({"zeb", &::sgemm_, "libzeb (linked)", ""});
  std::vector<Contender> missing;
  if (opt.use_peers) {
    for (Contender peer :
         {load_peer("OpenBLAS", zeb::bench::openblas_candidates),
          load_peer("BLIS",
                    zeb::bench::blis_candidates)})
      (peer.fn ? contenders : missing).push_back(peer);
  }

  const Peak peak = measure_peak(opt.quick);

  std::printf("zeb SGEMM benchmark: C := %.0f*op(A)*op(B) + %.0f*C, single thread\n",
              static_cast<double>(kAlpha), static_cast<double>(kBeta));
  std::printf("machine : %s\n", zeb::bench::machine_description().c_str());
  std::printf("peak    : %.1f GFLOP/s (%s, %d independent accumulators, one core)\n", peak.gflops,
              peak.how, kAccumulators);
  for (const Contender &c : contenders)
    if (c.name != "zeb")
      std::printf("peer    : %s, sgemm_ in %s\n", c.name.c_str(), c.where.c_str());
  for (const Contender &c : missing)
    std::printf("peer    : %s not found, going on without it (tried: %s)\n", c.name.c_str(),
                c.why_not.c_str());
  if (!opt.use_peers) std::printf("peer    : not looked for (--no-peers)\n");
  std::printf(
      "GFLOP/s : 2mnk per call / median of %d measurements of >= %.0f ms, interleaved%s\n\n",
      opt.measurements, opt.min_seconds * 1e3, opt.quick ? " (--quick: smoke run)" : "");

  std::printf("%-8s %2s %5s %5s %5s |", "case", "op", "m", "n", "k");
  for (const Contender &c : contenders) std::printf(" %8s", c.name.c_str());
  std::printf(" | %9s %8s | %6s %s\n", "zeb/best", "zeb/peak", "spread", "check");

  std::mt19937 rng(20240611u);
  for (const Case &cs : cases(opt.quick)) {
    Operands ops(cs, rng);
    std::string check;
    for (const Contender &c : contenders) {
      if (!check.empty()) check += "/";
      check += agreement(c, cs, ops, rng);
    }

    std::vector<int64_t> calls;
    // The first calls also warm the caches and the contender's buffers.
    for (const Contender &c : contenders)
      calls.push_back(zeb::bench::calibrate(
          opt.min_seconds, [&](int64_t batch) { return time_batch(c, cs, ops, batch); }));
    // Round r starts with contender r mod count, so nobody always runs right
    // after the same neighbour.
    const double flops =
        2.0 * static_cast<double>(cs.m) * static_cast<double>(cs.n) * static_cast<double>(cs.k);
    std::vector<std::vector<double>> rates(contenders.size());
    for (int r = 0; r < opt.measurements; ++r) {
      for (size_t turn = 0; turn < contenders.size(); ++turn) {
        const size_t who = (turn + static_cast<size_t>(r)) % contenders.size();
        ops.reset_c();
        const double t = time_batch(contenders[who], cs, ops, calls[who]);
        rates[who].push_back(flops * static_cast<double>(calls[who]) / t / 1e9);
      }
    }

    std::printf("%-8s %c%c %5lld %5lld %5lld |", cs.label, cs.transa, cs.transb,
                static_cast<long long>(cs.m), static_cast<long long>(cs.n),
                static_cast<long long>(cs.k));
    double zeb_rate = 0, best_peer = 0;
    for (size_t who = 0; who < contenders.size(); ++who) {
      const double rate = median(rates[who]);
      if (who == 0)
        zeb_rate = rate;
      else
        best_peer = std::max(best_peer, rate);
      std::printf(" %8s", figure(rate).c_str());
    }
    char versus_peer[16] = "-", versus_peak[16];
    if (best_peer > 0) std::snprintf(versus_peer, sizeof versus_peer, "%.2f", zeb_rate / best_peer);
    std::snprintf(versus_peak, sizeof versus_peak, "%.2f", zeb_rate / peak.gflops);
    std::printf(" | %9s %8s | %5.0f%% %s\n", versus_peer, versus_peak, zeb::bench::spread(rates[0]) * 100.0,
                check.c_str());
    std::fflush(stdout);
  }

  std::printf(
      "\nzeb/best: zeb's median over the faster peer's; zeb/peak: over the measured peak.\n"
      "spread  : interquartile range of zeb's measurements relative to its median.\n"
      "check   : each contender's C after one call, %d sampled elements against exact\n"
      "          dot products (zeb first, then the peers in the order of the columns).\n",
      kSampledElements);
  return 0;
}
