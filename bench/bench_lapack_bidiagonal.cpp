// zeb_bench_lapack_bidiagonal: how fast zeb reduces a general matrix to
// bidiagonal form (sgebrd) next to Debian's ILP64 serial OpenBLAS
// (libopenblas64-0-serial, loaded with dlopen when it is installed; the
// library never links it, and the program goes on without it).
//
// Both are sequential, so this is a one-core figure. Every call starts from
// the same matrix, restored outside the timed region, and is timed on its
// own; the contenders take turns within every round, in an order that
// rotates, so that a change in the machine's state touches both alike. The
// workspace is each contender's own optimal answer to a query. Before
// timing, each contender's bidiagonal is checked: an orthogonal reduction
// keeps the Frobenius norm, so sum(d^2) + sum(e^2) must equal ||A||_F^2 to
// rounding. GFLOP/s counts the 4n^2(m - n/3) operations of the reduction
// (m >= n). This program reports; it never judges: there is no threshold.

#include <zeb.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

using sgebrd_fortran = void (*)(const int64_t *m, const int64_t *n, float *a, const int64_t *lda,
                                float *d, float *e, float *tauq, float *taup, float *work,
                                const int64_t *lwork, int64_t *info);

struct Contender {
  std::string name;
  sgebrd_fortran routine;
  std::string where;
};

struct Problem {
  int64_t m, n;
  std::vector<float> a0, a, d, e, tauq, taup, work;
  double frobenius_squared = 0;

  Problem(int64_t rows, int64_t cols) : m(rows), n(cols) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    a0.resize(static_cast<size_t>(m * n));
    for (float &value : a0) {
      value = dist(rng);
      frobenius_squared += static_cast<double>(value) * value;
    }
    const size_t k = static_cast<size_t>(std::min(m, n));
    d.resize(k);
    e.resize(k);
    tauq.resize(k);
    taup.resize(k);
  }
};

int64_t run(const Contender &who, Problem &p) {
  float answer = 0.0f;
  const int64_t query = -1;
  int64_t info = 0;
  who.routine(&p.m, &p.n, p.a0.data(), &p.m, p.d.data(), p.e.data(), p.tauq.data(),
              p.taup.data(), &answer, &query, &info);
  const int64_t lwork = std::max<int64_t>(static_cast<int64_t>(answer), p.m + p.n);
  if (p.work.size() < static_cast<size_t>(lwork)) p.work.resize(static_cast<size_t>(lwork));
  p.a = p.a0;
  const auto start = Clock::now();
  who.routine(&p.m, &p.n, p.a.data(), &p.m, p.d.data(), p.e.data(), p.tauq.data(), p.taup.data(),
              p.work.data(), &lwork, &info);
  asm volatile("" ::: "memory");
  const double seconds = seconds_since(start);
  return info == 0 ? static_cast<int64_t>(seconds * 1e9) : -1;
}

// |sum(d^2) + sum(e^2) - ||A||_F^2| / ||A||_F^2, in units of eps.
double norm_check(const Problem &p) {
  double sum = 0;
  for (size_t i = 0; i < p.d.size(); ++i) sum += static_cast<double>(p.d[i]) * p.d[i];
  for (size_t i = 0; i + 1 < p.e.size(); ++i) sum += static_cast<double>(p.e[i]) * p.e[i];
  return std::fabs(sum - p.frobenius_squared) / (p.frobenius_squared * 0x1p-24);
}

void usage(FILE *out) {
  std::fprintf(out,
               "usage: zeb_bench_lapack_bidiagonal [--size N] [--rows M] [--measurements N]\n"
               "                                   [--no-peer]\n"
               "\n"
               "Measures sgebrd (A = Q*B*P', B bidiagonal) on an M x N matrix (default\n"
               "2000 x 2000) in zeb and in Debian's ILP64 serial OpenBLAS when installed\n"
               "(libopenblas64-0-serial, loaded with dlopen). Prints the median time, the\n"
               "spread (interquartile range over median) and the ratio peer/zeb (above 1:\n"
               "zeb is faster).\n");
}

}  // namespace

int main(int argc, char **argv) {
  int64_t size = 2000, rows = 0;
  int measurements = 7;
  bool use_peer = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::atoll(argv[++i]);
    } else if (a == "--rows" && i + 1 < argc) {
      rows = std::atoll(argv[++i]);
    } else if (a == "--measurements" && i + 1 < argc) {
      measurements = std::atoi(argv[++i]);
    } else if (a == "--no-peer") {
      use_peer = false;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (size < 1 || measurements < 1) {
    usage(stderr);
    return 2;
  }
  const int64_t m = rows > 0 ? rows : size, n = size;

  std::vector<Contender> contenders = {{"zeb", zeb_lapack_sgebrd, "libzeb"}};
  if (use_peer) {
    const zeb::bench::peer_entry peer = zeb::bench::load_peer_entry(
        zeb::bench::openblas_candidates,
        {"sgebrd_"}, reinterpret_cast<const void *>(&zeb_lapack_sgebrd));
    if (peer.address)
      contenders.push_back({"OpenBLAS", reinterpret_cast<sgebrd_fortran>(peer.address), peer.where});
    else
      std::printf("# OpenBLAS not measured: %s\n", peer.why_not.c_str());
  }

  std::printf("# %s\n", zeb::bench::machine_description().c_str());
  std::printf("# sgebrd %lld x %lld, %d single timed calls per contender, one core\n",
              static_cast<long long>(m), static_cast<long long>(n), measurements);
  Problem problem(m, n);
  std::vector<std::vector<double>> times(contenders.size());
  std::vector<double> checks(contenders.size());
  for (size_t c = 0; c < contenders.size(); ++c) {
    run(contenders[c], problem);  // warm-up, and the check
    checks[c] = norm_check(problem);
  }
  for (int round = 0; round < measurements; ++round)
    for (size_t turn = 0; turn < contenders.size(); ++turn) {
      const size_t c = (turn + static_cast<size_t>(round)) % contenders.size();
      const int64_t ns = run(contenders[c], problem);
      if (ns >= 0) times[c].push_back(ns * 1e-9);
    }

  const double kn = static_cast<double>(std::min(m, n)), km = static_cast<double>(std::max(m, n));
  const double flops = 4.0 * kn * kn * (km - kn / 3.0);
  std::printf("%-10s %12s %10s %9s %10s %14s  %s\n", "contender", "median s", "GFLOP/s", "spread",
              "peer/zeb", "norm check/eps", "where");
  const double zeb_median = times[0].empty() ? 0 : median(times[0]);
  for (size_t c = 0; c < contenders.size(); ++c) {
    if (times[c].empty()) {
      std::printf("%-10s failed\n", contenders[c].name.c_str());
      continue;
    }
    const double med = median(times[c]);
    std::printf("%-10s %12s %10s %8s%% %10s %14s  %s\n", contenders[c].name.c_str(),
                zeb::bench::fixed(med, 4).c_str(), zeb::bench::fixed(flops / med * 1e-9, 2).c_str(),
                zeb::bench::fixed(100.0 * zeb::bench::spread(times[c]), 1).c_str(),
                zeb::bench::fixed(med / zeb_median, 3).c_str(),
                zeb::bench::fixed(checks[c], 1).c_str(), contenders[c].where.c_str());
  }
  return 0;
}
