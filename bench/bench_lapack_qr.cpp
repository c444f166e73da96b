// zeb_bench_lapack_qr: how fast zeb's QR factorisation (sgeqrf) runs next to
// Debian's ILP64 serial OpenBLAS (libopenblas64-0-serial, loaded with dlopen
// when it is installed; the library never links it), one core each.
//
// GFLOP/s counts the standard 2mn^2 - 2n^3/3 (m >= n) operations of a
// Householder QR. Every measurement factors a fresh copy of the same matrix
// (the copy is not timed) with the workspace the routine's own query asks
// for; the contenders take turns within every round, in an order that
// rotates. Before timing, each contender's factors are checked: the ratio
// ||A - Q*R|| / (||A|| * m * eps), estimated on random vectors, must be
// small. This program reports; it never judges.
#include <zeb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lapack/lapack.h"

namespace {

using zeb::bench::Clock;
using zeb::bench::median;
using zeb::bench::seconds_since;

using sgeqrf_fn = void (*)(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                           float* tau, float* work, const int64_t* lwork, int64_t* info);
using sormqr_fn = void (*)(const char* side, const char* trans, const int64_t* m,
                           const int64_t* n, const int64_t* k, const float* a, const int64_t* lda,
                           const float* tau, float* c, const int64_t* ldc, float* work,
                           const int64_t* lwork, int64_t* info, int64_t, int64_t);

struct Contender {
  std::string name;
  sgeqrf_fn factor = nullptr;
  std::string where;
};

struct Case {
  int64_t m, n;
};

constexpr Case kCases[] = {{2000, 2000}, {4000, 500}};
constexpr int kMeasurements = 9;
constexpr int kQuickMeasurements = 3;

double qr_flops(const Case& c) {
  const double m = static_cast<double>(c.m), n = static_cast<double>(c.n);
  return 2.0 * m * n * n - 2.0 * n * n * n / 3.0;
}

// Factors `a` (a copy of a0) and returns the seconds the call took.
double time_factor(const Contender& who, const Case& c, const std::vector<float>& a0,
                   std::vector<float>& a, std::vector<float>& tau, std::vector<float>& work) {
  std::memcpy(a.data(), a0.data(), a0.size() * sizeof(float));
  const int64_t lwork = static_cast<int64_t>(work.size());
  int64_t info = 0;
  const auto start = Clock::now();
  who.factor(&c.m, &c.n, a.data(), &c.m, tau.data(), work.data(), &lwork, &info);
  return seconds_since(start);
}

int64_t queried(const Contender& who, const Case& c) {
  float answer = 0.0f;
  const int64_t query = -1;
  int64_t info = 0;
  std::vector<float> a(1), tau(1);
  who.factor(&c.m, &c.n, a.data(), &c.m, tau.data(), &answer, &query, &info);
  return std::max<int64_t>(static_cast<int64_t>(answer), c.n);
}

// ||A x - Q (R x)|| / (||A x|| m eps) on a few random x, in double; Q is
// applied by zeb's sormqr in single precision, so a wrong factor shows.
double check(const Case& c, const std::vector<float>& a0, const std::vector<float>& factored,
             const std::vector<float>& tau) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  double worst = 0.0;
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<float> x(static_cast<size_t>(c.n));
    for (float& v : x) v = uniform(rng);
    std::vector<double> ax(static_cast<size_t>(c.m), 0.0);
    std::vector<float> rx(static_cast<size_t>(c.m), 0.0f);
    for (int64_t j = 0; j < c.n; ++j)
      for (int64_t i = 0; i < c.m; ++i) {
        ax[i] += double(a0[i + j * c.m]) * x[j];
        if (i <= j) rx[i] += factored[i + j * c.m] * x[j];
      }
    const int64_t one = 1, k = std::min(c.m, c.n);
    int64_t info = 0, lwork = c.m * 64;
    std::vector<float> work(static_cast<size_t>(lwork));
    zeb_lapack_sormqr("L", "N", &c.m, &one, &k, factored.data(), &c.m, tau.data(), rx.data(),
                      &c.m, work.data(), &lwork, &info, 1, 1);
    double error = 0.0, norm = 0.0;
    for (int64_t i = 0; i < c.m; ++i) {
      error += (ax[i] - rx[i]) * (ax[i] - rx[i]);
      norm += ax[i] * ax[i];
    }
    worst = std::max(worst, std::sqrt(error / norm) / (c.m * 5.96e-8));
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int measurements = quick ? kQuickMeasurements : kMeasurements;
  std::vector<Contender> contenders{{"zeb", zeb_lapack_sgeqrf, "libzeb (linked)"}};
  const zeb::bench::peer_entry peer = zeb::bench::load_peer_entry(
      zeb::bench::openblas_candidates,
      {"sgeqrf_", "sgeqrf_64_"}, nullptr);
  if (peer.address != nullptr)
    contenders.push_back({"OpenBLAS", reinterpret_cast<sgeqrf_fn>(peer.address), peer.where});

  std::printf("zeb QR benchmark: sgeqrf, single thread\n");
  std::printf("machine : %s\n", zeb::bench::machine_description().c_str());
  if (peer.address != nullptr)
    std::printf("peer    : OpenBLAS, %s in %s\n", peer.symbol.c_str(), peer.where.c_str());
  else
    std::printf("peer    : OpenBLAS not found, going on without it (tried: %s)\n",
                peer.why_not.c_str());
  std::printf("GFLOP/s : (2mn^2 - 2n^3/3) per call / median of %d interleaved measurements%s\n\n",
              measurements, quick ? " (--quick)" : "");
  std::printf("%5s %5s |", "m", "n");
  for (const Contender& c : contenders) std::printf(" %8s %7s", c.name.c_str(), "spread");
  std::printf(" | %8s | %s\n", "zeb/peer", "check (residual ratio)");

  std::mt19937 rng(20261218u);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const Case& c : kCases) {
    std::vector<float> a0(static_cast<size_t>(c.m * c.n));
    for (float& v : a0) v = uniform(rng);
    std::vector<float> a(a0.size()), tau(static_cast<size_t>(std::min(c.m, c.n)));
    std::vector<std::vector<float>> works;
    std::string checks;
    for (const Contender& who : contenders) {
      works.emplace_back(static_cast<size_t>(queried(who, c)));
      time_factor(who, c, a0, a, tau, works.back());  // warm-up, and the check
      char text[32];
      std::snprintf(text, sizeof text, "%s%.2f", checks.empty() ? "" : "/", check(c, a0, a, tau));
      checks += text;
    }
    std::vector<std::vector<double>> rates(contenders.size());
    for (int r = 0; r < measurements; ++r)
      for (size_t turn = 0; turn < contenders.size(); ++turn) {
        const size_t who = (turn + static_cast<size_t>(r)) % contenders.size();
        const double t = time_factor(contenders[who], c, a0, a, tau, works[who]);
        rates[who].push_back(qr_flops(c) / t / 1e9);
      }
    std::printf("%5lld %5lld |", static_cast<long long>(c.m), static_cast<long long>(c.n));
    for (size_t who = 0; who < contenders.size(); ++who)
      std::printf(" %8.1f %6.1f%%", median(rates[who]), zeb::bench::spread(rates[who]) * 100.0);
    if (contenders.size() > 1)
      std::printf(" | %8.2f", median(rates[0]) / median(rates[1]));
    else
      std::printf(" | %8s", "-");
    std::printf(" | %s\n", checks.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "\nspread  : interquartile range of the measurements relative to their median.\n"
      "check   : ||A x - Q R x|| / (||A x|| m eps) on random x, zeb first, then the peer.\n");
  return 0;
}
