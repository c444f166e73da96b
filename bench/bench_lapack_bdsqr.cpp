// zeb_bench_lapack_bdsqr: how fast zeb computes the singular value
// decomposition of a bidiagonal matrix (sbdsqr) next to Debian's ILP64
// serial OpenBLAS (sbdsqr_, loaded with dlopen when installed; the library
// never links it), on the same random upper bidiagonal matrix:
//
//   vectors  n = 2000 with ncvt = nru = 2000, VT and U starting as the
//            identity: the QR iteration with every rotation applied;
//   values   n = 2000 without vectors: the singular values only.
//
// The contenders take turns within every round, each on a fresh copy of the
// same input; each figure is the median of the rounds, with the spread
// (interquartile range over the median). Before timing, the singular values
// of the two are compared. The program prints the figures and their ratios;
// it does not decide anything from them. One core: neither library starts
// a thread (the peer is the serial build).

#include <zeb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lapack/lapack.h"

namespace {

using zeb::bench::Clock;

using bdsqr_fn = void (*)(const char *uplo, const int64_t *n, const int64_t *ncvt,
                          const int64_t *nru, const int64_t *ncc, float *d, float *e, float *vt,
                          const int64_t *ldvt, float *u, const int64_t *ldu, float *c,
                          const int64_t *ldc, float *work, int64_t *info, int64_t uplo_length);

void zeb_bdsqr(const char *uplo, const int64_t *n, const int64_t *ncvt, const int64_t *nru,
               const int64_t *ncc, float *d, float *e, float *vt, const int64_t *ldvt, float *u,
               const int64_t *ldu, float *c, const int64_t *ldc, float *work, int64_t *info,
               int64_t uplo_length) {
  zeb_lapack_sbdsqr(uplo, n, ncvt, nru, ncc, d, e, vt, ldvt, u, ldu, c, ldc, work, info,
                    uplo_length);
}

struct problem {
  int64_t n;
  bool vectors;
  std::vector<float> d, e;
};

struct outcome {
  double seconds;
  std::vector<float> values;
  int64_t info;
};

outcome solve(bdsqr_fn routine, const problem &p) {
  std::vector<float> d = p.d, e = p.e;
  const int64_t n = p.n, ncvt = p.vectors ? n : 0, nru = p.vectors ? n : 0, ncc = 0;
  const int64_t ldvt = n, ldu = n, ldc = 1;
  const size_t square = p.vectors ? static_cast<size_t>(n * n) : 1;
  float *vt = zeb::bench::aligned_floats(square, "zeb_bench_lapack_bdsqr");
  float *u = zeb::bench::aligned_floats(square, "zeb_bench_lapack_bdsqr");
  std::fill(vt, vt + square, 0.0f);
  std::fill(u, u + square, 0.0f);
  if (p.vectors)
    for (int64_t i = 0; i < n; ++i) vt[i + i * n] = u[i + i * n] = 1.0f;
  std::vector<float> work(static_cast<size_t>(4 * n));
  float c = 0.0f;
  int64_t info = 0;
  const Clock::time_point start = Clock::now();
  routine("U", &n, &ncvt, &nru, &ncc, d.data(), e.data(), vt, &ldvt, u, &ldu, &c, &ldc,
          work.data(), &info, 1);
  const double seconds = zeb::bench::seconds_since(start);
  std::free(vt);
  std::free(u);
  return {seconds, d, info};
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int64_t n = 2000;
  const zeb::bench::peer_entry peer_entry =
      zeb::bench::load_peer_entry(zeb::bench::openblas_candidates, {"sbdsqr_"}, nullptr);
  const bdsqr_fn peer = reinterpret_cast<bdsqr_fn>(peer_entry.address);
  std::printf("# zeb_bench_lapack_bdsqr: %s\n", zeb::bench::machine_description().c_str());
  if (peer)
    std::printf("# peer: %s (%s)\n", peer_entry.where.c_str(), peer_entry.symbol.c_str());
  else
    std::printf("# peer: none (%s)\n", peer_entry.why_not.c_str());
  std::printf(
      "# %d rounds with vectors, %d without, contenders alternating; median seconds, "
      "spread = IQR/median\n",
      rounds, 10 * rounds);
  std::printf("%-8s %6s %12s %8s %12s %8s %8s %10s\n", "case", "n", "zeb_s", "spread", "peer_s",
              "spread", "ratio", "max_rel");

  problem p{n, false, std::vector<float>(n), std::vector<float>(n, 0.0f)};
  std::mt19937_64 generator(2000);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (float &x : p.d) x = uniform(generator);
  for (int64_t i = 0; i + 1 < n; ++i) p.e[i] = uniform(generator);

  for (bool vectors : {true, false}) {
    p.vectors = vectors;
    std::vector<double> ours, theirs;
    double max_rel = 0.0;
    // The values take a hundredth of the time: ten times the rounds.
    const int case_rounds = vectors ? rounds : 10 * rounds;
    for (int r = 0; r < case_rounds; ++r) {
      const outcome mine = solve(zeb_bdsqr, p);
      ours.push_back(mine.seconds);
      if (peer) {
        const outcome other = solve(peer, p);
        theirs.push_back(other.seconds);
        for (int64_t i = 0; i < n; ++i)
          max_rel = std::max(max_rel, std::fabs(double(mine.values[i]) - other.values[i]) /
                                          std::max(double(other.values[0]), 1e-30));
        if (mine.info != 0 || other.info != 0)
          std::printf("# info: zeb %lld, peer %lld\n", static_cast<long long>(mine.info),
                      static_cast<long long>(other.info));
      }
    }
    const double zeb_median = zeb::bench::median(ours);
    const double peer_median = peer ? zeb::bench::median(theirs) : 0.0;
    std::printf("%-8s %6lld %12s %8s %12s %8s %8s %10.2e\n", vectors ? "vectors" : "values",
                static_cast<long long>(n), zeb::bench::fixed(zeb_median, 4).c_str(),
                zeb::bench::fixed(zeb::bench::spread(ours), 3).c_str(),
                peer ? zeb::bench::fixed(peer_median, 4).c_str() : "-",
                peer ? zeb::bench::fixed(zeb::bench::spread(theirs), 3).c_str() : "-",
                peer ? zeb::bench::fixed(zeb_median / peer_median, 3).c_str() : "-", max_rel);
  }
  return 0;
}
