// zeb_bench_sgemm_small: the cost of one call of SGEMM (C := A*B + C) on
// small and thin matrices, where the call itself (entry wrapper, argument
// check, dispatch) and the choice of path weigh as much as the arithmetic,
// next to two peers:
//
//   OpenBLAS  Debian's ILP64 serial OpenBLAS (libopenblas64-0-serial),
//   BLIS      Debian's ILP64 serial BLIS (libblis64-4-serial),
//             both loaded with dlopen when they are installed; the library
//             never links them, and the program goes on without them.
//
// Each figure is the median time of one call over repeated measurements,
// each measurement a batch of back-to-back calls long enough for the clock;
// the contenders take turns within every round, in an order that rotates.
// Every contender's whole C is first checked against a double-precision
// product. The speed-up is the faster peer's time over zeb's; the summary
// gives its geometric mean and its smallest value. This program reports; it
// never judges: there is no threshold. Run it on one core (taskset -c N).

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

namespace {

using zeb::bench::Clock;
using zeb::bench::median;
using zeb::bench::seconds_since;

using zeb::bench::sgemm_fn;

// C += A*B: the update a caller of small products repeats; C grows by at
// most k per call (elements of A and B in [-1, 1]) and stays finite.
constexpr float alpha_value = 1.0f;
constexpr float beta_value = 1.0f;

struct contender {
  std::string name;
  sgemm_fn entry = nullptr;
  std::string where;    // the file that answered
  std::string why_not;  // when entry is null: what was tried
};

contender load_peer(const char *name, const std::vector<std::string> &candidates) {
  const zeb::bench::peer_entry peer = zeb::bench::load_peer_entry(
      candidates, {"sgemm_"}, reinterpret_cast<const void *>(&::sgemm_));
  return {name, reinterpret_cast<sgemm_fn>(peer.address), peer.where, peer.why_not};
}

struct shape {
  const char *label;
  char transa, transb;
  int64_t m, n, k;
};

std::vector<shape> shapes() {
  std::vector<shape> list;
  for (int64_t size : {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64})
    for (const char *pair : {"NN", "NT", "TN", "TT"})
      list.push_back({"square", pair[0], pair[1], size, size, size});
  list.push_back({"skinny", 'T', 'N', 1000, 4, 1000});
  list.push_back({"skinny", 'N', 'N', 6, 1000, 6});
  list.push_back({"deep", 'N', 'N', 64, 64, 2000});
  return list;
}

// Column-major operands with the least leading dimensions.
struct operands {
  explicit operands(const shape &s, std::mt19937 &rng)
      : lda(s.transa == 'N' ? s.m : s.k),
        ldb(s.transb == 'N' ? s.k : s.n),
        ldc(s.m),
        a(static_cast<size_t>(lda * (s.transa == 'N' ? s.k : s.m))),
        b(static_cast<size_t>(ldb * (s.transb == 'N' ? s.n : s.k))),
        c(static_cast<size_t>(ldc * s.n)),
        c0(c.size()) {
    std::uniform_real_distribution<float> values(-1.0f, 1.0f);
    for (float &x : a) x = values(rng);
    for (float &x : b) x = values(rng);
    for (float &x : c0) x = values(rng);
    c = c0;
  }
  int64_t lda, ldb, ldc;
  std::vector<float> a, b, c, c0;
};

void call(const contender &who, const shape &s, operands &x) {
  who.entry(&s.transa, &s.transb, &s.m, &s.n, &s.k, &alpha_value, x.a.data(), &x.lda, x.b.data(),
            &x.ldb, &beta_value, x.c.data(), &x.ldc, 1, 1);
}

// One call from the initial C, every element against the double-precision
// product within 2(k+2)u(sum|a||b| + |c0|).
const char *agreement(const contender &who, const shape &s, operands &x) {
  x.c = x.c0;
  call(who, s, x);
  const char *verdict = "ok";
  for (int64_t j = 0; j < s.n; ++j)
    for (int64_t i = 0; i < s.m; ++i) {
      double sum = 0, magnitude = 0;
      for (int64_t p = 0; p < s.k; ++p) {
        const double u = s.transa == 'N' ? x.a[i + p * x.lda] : x.a[p + i * x.lda];
        const double v = s.transb == 'N' ? x.b[p + j * x.ldb] : x.b[j + p * x.ldb];
        sum += u * v;
        magnitude += std::fabs(u * v);
      }
      const double c0 = x.c0[static_cast<size_t>(i + j * x.ldc)];
      const double got = x.c[static_cast<size_t>(i + j * x.ldc)];
      const double bound =
          2.0 * static_cast<double>(s.k + 2) * 0x1p-24 * (magnitude + std::fabs(c0));
      if (!(std::fabs(got - (sum + c0)) <= bound)) verdict = "DIFFERS";
    }
  x.c = x.c0;
  return verdict;
}

double time_batch(const contender &who, const shape &s, operands &x, int64_t calls) {
  const auto start = Clock::now();
  for (int64_t r = 0; r < calls; ++r) {
    call(who, s, x);
    asm volatile("" ::: "memory");
  }
  return seconds_since(start);
}

struct options {
  int measurements = 7;
  double min_seconds = 0.02;
};

bool parse(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--measurements" && i + 1 < argc) {
      o.measurements = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--min-ms" && i + 1 < argc) {
      o.min_seconds = std::atof(argv[++i]) / 1000.0;
      if (!(o.min_seconds > 0)) return false;
    } else {
      std::fprintf(stderr,
                   "usage: zeb_bench_sgemm_small [--measurements N (7)] [--min-ms T (20)]\n"
                   "Times one SGEMM call (C := A*B + C) on small and thin shapes in zeb and\n"
                   "in the peers found with dlopen; run it on one core (taskset -c N).\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  options opt;
  if (!parse(argc, argv, opt)) return 2;

  std::vector<contender> contenders{{"zeb", &::sgemm_, "libzeb (linked)", ""}};
  for (contender peer :
       {load_peer("OpenBLAS", zeb::bench::openblas_candidates),
        load_peer("BLIS",
                  zeb::bench::blis_candidates)}) {
    if (peer.entry != nullptr)
      contenders.push_back(peer);
    else
      std::printf("peer    : %s not found, going on without it (tried: %s)\n", peer.name.c_str(),
                  peer.why_not.c_str());
  }

  std::printf("zeb small SGEMM benchmark: C := A*B + C, one call at a time, single thread\n");
  std::printf("machine : %s\n", zeb::bench::machine_description().c_str());
  for (const contender &c : contenders)
    if (c.name != "zeb")
      std::printf("peer    : %s, sgemm_ in %s\n", c.name.c_str(), c.where.c_str());
  std::printf("ns/call : median of %d measurements of >= %.0f ms, interleaved\n\n",
              opt.measurements, opt.min_seconds * 1e3);
  std::printf("%-7s %2s %5s %5s %5s |", "case", "op", "m", "n", "k");
  for (const contender &c : contenders) std::printf(" %9s", c.name.c_str());
  std::printf(" | %8s | %6s %s\n", "speed-up", "spread", "check");

  std::mt19937 rng(20261218u);
  double log_sum = 0, smallest = 0;
  int compared = 0;
  for (const shape &s : shapes()) {
    operands x(s, rng);
    std::string check;
    for (const contender &c : contenders)
      check += (check.empty() ? "" : "/") + std::string(agreement(c, s, x));
    std::vector<int64_t> calls;
    for (const contender &c : contenders)
      calls.push_back(zeb::bench::calibrate(
          opt.min_seconds, [&](int64_t batch) { return time_batch(c, s, x, batch); }));
    std::vector<std::vector<double>> times(contenders.size());
    for (int r = 0; r < opt.measurements; ++r)
      for (size_t turn = 0; turn < contenders.size(); ++turn) {
        const size_t who = (turn + static_cast<size_t>(r)) % contenders.size();
        x.c = x.c0;
        times[who].push_back(time_batch(contenders[who], s, x, calls[who]) * 1e9 /
                             static_cast<double>(calls[who]));
      }
    std::printf("%-7s %c%c %5lld %5lld %5lld |", s.label, s.transa, s.transb,
                static_cast<long long>(s.m), static_cast<long long>(s.n),
                static_cast<long long>(s.k));
    double zeb_time = 0, best_peer = 0;
    for (size_t who = 0; who < contenders.size(); ++who) {
      const double t = median(times[who]);
      if (who == 0)
        zeb_time = t;
      else if (best_peer == 0 || t < best_peer)
        best_peer = t;
      std::printf(" %9s", zeb::bench::fixed(t, 1).c_str());
    }
    std::string speedup = "-";
    if (best_peer > 0) {
      const double ratio = best_peer / zeb_time;
      speedup = zeb::bench::fixed(ratio, 2);
      log_sum += std::log(ratio);
      smallest = compared == 0 ? ratio : std::min(smallest, ratio);
      ++compared;
    }
    std::printf(" | %8s | %5.0f%% %s\n", speedup.c_str(), zeb::bench::spread(times[0]) * 100.0,
                check.c_str());
    std::fflush(stdout);
  }
  if (compared > 0)
    std::printf("\nspeed-up over the faster peer: geometric mean %.2f, smallest %.2f (%d cases)\n",
                std::exp(log_sum / compared), smallest, compared);
  std::printf(
      "speed-up: the faster peer's median time per call over zeb's.\n"
      "spread  : interquartile range of zeb's measurements relative to its median.\n"
      "check   : each contender's whole C after one call against a double-precision product.\n");
  return 0;
}
