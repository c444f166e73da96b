// zeb_bench_sgemm_sse: how fast zeb's SGEMM runs in its 128-bit families
// (def, mc3), next to OpenBLAS's SSE-generation kernel and the processor's
// SSE peak, in one run on one core.
//
//   zeb       sgemm_ of the linked library, in the family the processor
//             class gives; force one with ORVEX_ISA_DISABLE (SSE4_2 gives
//             def, AVX gives mc3). The header says which family ran.
//   OpenBLAS  Debian's ILP64 serial OpenBLAS, loaded with dlopen, with
//             OPENBLAS_CORETYPE=NEHALEM (set here unless already set), its
//             SSE kernel.
//   peak      four-wide single-precision multiply and add per cycle: 8
//             floating-point operations times the clock, the clock measured
//             by a chain of dependent integer additions (one per cycle).
//
// GFLOP/s counts 2*m*n*k per call; each figure is the median of repeated
// measurements, the two contenders taking turns in every round. Before
// timing, every contender's C is checked at sampled elements against exact
// dot products. It reports; it never judges.
//
//   ORVEX_ISA_DISABLE=SSE4_2 taskset -c 3 zeb_bench_sgemm_sse [--measurements N] [--min-ms T]

#include <zeb.h>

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
#include "service/zeb_service.h"

namespace {

using zeb::bench::Clock;
using zeb::bench::median;
using zeb::bench::seconds_since;

using zeb::bench::sgemm_fn;

constexpr float kAlpha = 1.0f, kBeta = 1.0f;
constexpr int kSampledElements = 32;
// Dependent additions per pass of the clock loop.
constexpr int kChain = 100;

// The clock in GHz: a chain of dependent register additions retires one
// per cycle (additions of an immediate may be folded away at renaming).
double measure_clock_ghz() {
  const int64_t passes = 2000000;
  std::vector<double> rates;
  for (int run = 0; run < 5; ++run) {
    uint64_t x = 0, step = static_cast<uint64_t>(run) + 1;
    const auto start = Clock::now();
    for (int64_t pass = 0; pass < passes; ++pass) {
#define ZEB_ADD10 "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t" \
                  "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
      asm volatile(ZEB_ADD10 ZEB_ADD10 ZEB_ADD10 ZEB_ADD10 ZEB_ADD10 ZEB_ADD10 ZEB_ADD10
                       ZEB_ADD10 ZEB_ADD10 ZEB_ADD10
                   : "+r"(x)
                   : "r"(step));
#undef ZEB_ADD10
    }
    rates.push_back(static_cast<double>(passes) * kChain / seconds_since(start) / 1e9);
  }
  return median(rates);
}

struct Contender {
  std::string name;
  sgemm_fn fn;
};

struct Case {
  char transa, transb;
  int64_t size;
};

struct Operands {
  explicit Operands(int64_t size, std::mt19937 &rng)
      : n(size), a(allocate(n * n)), b(allocate(n * n)), c(allocate(n * n)),
        c0(static_cast<size_t>(n * n)) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int64_t i = 0; i < n * n; ++i) a[i] = dist(rng);
    for (int64_t i = 0; i < n * n; ++i) b[i] = dist(rng);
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
    return zeb::bench::aligned_floats(static_cast<size_t>(count), "zeb_bench_sgemm_sse");
  }
  void reset_c() { std::memcpy(c, c0.data(), c0.size() * sizeof(float)); }
  int64_t n;
  float *a, *b, *c;
  std::vector<float> c0;
};

void run(const Contender &who, const Case &cs, Operands &ops) {
  who.fn(&cs.transa, &cs.transb, &ops.n, &ops.n, &ops.n, &kAlpha, ops.a, &ops.n, ops.b, &ops.n,
         &kBeta, ops.c, &ops.n, 1, 1);
}

const char *agreement(const Contender &who, const Case &cs, Operands &ops, std::mt19937 &rng) {
  ops.reset_c();
  run(who, cs, ops);
  const int64_t n = ops.n;
  std::uniform_int_distribution<int64_t> index(0, n - 1);
  const char *verdict = "ok";
  for (int s = 0; s < kSampledElements; ++s) {
    const int64_t i = index(rng), j = index(rng);
    double sum = 0, magnitude = 0;
    for (int64_t p = 0; p < n; ++p) {
      const double x = cs.transa == 'N' ? ops.a[i + p * n] : ops.a[p + i * n];
      const double y = ops.b[p + j * n];
      sum += x * y;
      magnitude += std::fabs(x * y);
    }
    const double c0 = ops.c0[static_cast<size_t>(i + j * n)];
    const double bound = 2.0 * static_cast<double>(n + 2) * 0x1p-24 * (magnitude + std::fabs(c0));
    const double got = ops.c[i + j * n];
    if (!std::isfinite(got) || std::fabs(got - (sum + c0)) > bound) verdict = "DIFFERS";
  }
  ops.reset_c();
  return verdict;
}

double time_batch(const Contender &who, const Case &cs, Operands &ops, int64_t calls) {
  const auto start = Clock::now();
  for (int64_t r = 0; r < calls; ++r) {
    run(who, cs, ops);
    asm volatile("" ::: "memory");
  }
  return seconds_since(start);
}

const char *family_name(int processor_class) {
  switch (processor_class) {
    case 0: return "def";
    case 3: return "mc3";
    case 5: return "avx2";
    case 7: return "avx512";
    default: return "?";
  }
}

}  // namespace

int main(int argc, char **argv) {
  int measurements = 7;
  double min_seconds = 0.3;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--measurements" && i + 1 < argc) {
      measurements = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--min-ms" && i + 1 < argc) {
      min_seconds = std::atof(argv[++i]) / 1000.0;
    } else {
      std::fprintf(stderr,
                   "usage: [ORVEX_ISA_DISABLE=SSE4_2|AVX] zeb_bench_sgemm_sse "
                   "[--measurements N] [--min-ms T]\n");
      return 2;
    }
  }
  // OpenBLAS reads its kernel choice when it is loaded.
  setenv("OPENBLAS_CORETYPE", "NEHALEM", 0);
  std::vector<Contender> contenders{{"zeb", &::sgemm_}};
  const zeb::bench::peer_entry peer = zeb::bench::load_peer_entry(
      zeb::bench::openblas_candidates,
      {"sgemm_"}, reinterpret_cast<const void *>(&::sgemm_));
  if (peer.address != nullptr)
    contenders.push_back({"OpenBLAS", reinterpret_cast<sgemm_fn>(peer.address)});

  const double ghz = measure_clock_ghz();
  const double peak = 8.0 * ghz;
  const char *disabled = getenv("ORVEX_ISA_DISABLE");
  std::printf("zeb SGEMM, 128-bit families: C := A*B + C (op(A) as given), single thread\n");
  std::printf("machine : %s\n", zeb::bench::machine_description().c_str());
  std::printf("zeb     : family %s (ORVEX_ISA_DISABLE=%s)\n", family_name(zeb_serv_cpu_detect()),
              disabled ? disabled : "");
  if (peer.address != nullptr)
    std::printf("peer    : OpenBLAS, OPENBLAS_CORETYPE=%s, sgemm_ in %s\n",
                getenv("OPENBLAS_CORETYPE"), peer.where.c_str());
  else
    std::printf("peer    : OpenBLAS not found (tried: %s)\n", peer.why_not.c_str());
  std::printf("peak    : %.1f GFLOP/s SSE (4-wide multiply + add per cycle at %.2f GHz; a core\n"
              "          that issues two of each per cycle reaches twice that)\n",
              peak, ghz);
  std::printf("GFLOP/s : median of %d measurements of >= %.0f ms, interleaved\n\n", measurements,
              min_seconds * 1e3);
  std::printf("%2s %5s | %8s %8s | %8s %8s %8s | %6s %6s | %s\n", "op", "size", "zeb", "OpenBLAS",
              "zeb/OB", "zeb/peak", "OB/peak", "sp.zeb", "sp.OB", "check");

  std::mt19937 rng(20251218u);
  for (int64_t size : {1024, 2048}) {
    Operands ops(size, rng);
    for (char transa : {'N', 'T'}) {
      const Case cs{transa, 'N', size};
      std::string check;
      for (const Contender &c : contenders) check += std::string(check.empty() ? "" : "/") + agreement(c, cs, ops, rng);
      std::vector<int64_t> calls;
      for (const Contender &c : contenders)
        calls.push_back(zeb::bench::calibrate(
            min_seconds, [&](int64_t batch) { return time_batch(c, cs, ops, batch); }));
      const double flops = 2.0 * static_cast<double>(size) * size * size;
      std::vector<std::vector<double>> rates(contenders.size());
      for (int r = 0; r < measurements; ++r)
        for (size_t turn = 0; turn < contenders.size(); ++turn) {
          const size_t who = (turn + static_cast<size_t>(r)) % contenders.size();
          ops.reset_c();
          const double t = time_batch(contenders[who], cs, ops, calls[who]);
          rates[who].push_back(flops * static_cast<double>(calls[who]) / t / 1e9);
        }
      const double zeb_rate = median(rates[0]);
      const double peer_rate = contenders.size() > 1 ? median(rates[1]) : 0.0;
      std::printf("%c%c %5lld | %8.1f %8.1f | %8.2f %8.2f %8.2f | %5.0f%% %5.0f%% | %s\n", transa,
                  'N', static_cast<long long>(size), zeb_rate, peer_rate,
                  peer_rate > 0 ? zeb_rate / peer_rate : 0.0, zeb_rate / peak, peer_rate / peak,
                  zeb::bench::spread(rates[0]) * 100.0,
                  contenders.size() > 1 ? zeb::bench::spread(rates[1]) * 100.0 : 0.0,
                  check.c_str());
      std::fflush(stdout);
    }
  }
  std::printf(
      "\nzeb/OB: zeb's median over OpenBLAS's; /peak: over the SSE peak above.\n"
      "sp.   : interquartile range of the measurements relative to their median.\n");
  return 0;
}
