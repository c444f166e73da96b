// zeb_bench_strmm: how fast zeb's triangular matrix multiply (B := op(A)*B
// or B := B*op(A), A triangular) runs next to Debian's ILP64 serial OpenBLAS
// (libopenblas64-0-serial, loaded with dlopen when it is installed; the
// library never links it, and the program goes on without it).
//
// zeb has no exported STRMM: its internal entry zeb_blas_strmm, which the
// LAPACK routines call, is measured. GFLOP/s counts m*n*k floating-point
// operations per call (k the order of the triangle: half of the 2*m*n*k of
// the general product). Every call starts from the same B, restored outside
// the timed region, and is timed on its own (a call of the default size
// lasts far longer than the clock's resolution). The contenders take turns
// within every round, in an order that rotates, so that a change in the
// machine's state touches both alike. Before timing, each contender's B is
// checked at sampled elements against exact sums. This program reports; it
// never judges: there is no threshold.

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
#include "blas/strmm.h"

namespace {

using zeb::bench::Clock;
using zeb::bench::median;
using zeb::bench::seconds_since;

// The Fortran form of the peer, with the four hidden lengths.
using strmm_fortran = void (*)(const char *side, const char *uplo, const char *transa,
                               const char *diag, const int64_t *m, const int64_t *n,
                               const float *alpha, const float *a, const int64_t *lda, float *b,
                               const int64_t *ldb, int64_t, int64_t, int64_t, int64_t);

// Elements of B checked against exact sums before timing.
constexpr int kSampledElements = 64;

// alpha -0.5: not 1, so no contender may take a shortcut that only alpha 1
// allows (the reductions to a matrix-vector product do not apply to these
// shapes anyway).
constexpr float kAlpha = -0.5f;

struct Contender {
  std::string name;
  strmm_fortran peer = nullptr;  // null for zeb
  std::string where;
};

struct Case {
  char side, uplo, transa, diag;
  int64_t m, n;
  int64_t order() const { return side == 'L' ? m : n; }
};

struct Operands {
  Operands(const Case &cs, std::mt19937 &rng)
      : lda(cs.order()),
        ldb(cs.m),
        a(zeb::bench::aligned_floats(static_cast<size_t>(lda * lda), "zeb_bench_strmm")),
        b(zeb::bench::aligned_floats(static_cast<size_t>(ldb * cs.n), "zeb_bench_strmm")),
        b0(static_cast<size_t>(ldb * cs.n)) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int64_t i = 0; i < lda * lda; ++i) a[i] = dist(rng);
    for (float &value : b0) value = dist(rng);
    reset_b();
  }
  ~Operands() {
    std::free(a);
    std::free(b);
  }
  Operands(const Operands &) = delete;
  Operands &operator=(const Operands &) = delete;
  void reset_b() { std::memcpy(b, b0.data(), b0.size() * sizeof(float)); }

  int64_t lda, ldb;
  float *a, *b;
  std::vector<float> b0;
};

void run(const Contender &who, const Case &cs, Operands &ops) {
  const char side[] = {cs.side, 0}, uplo[] = {cs.uplo, 0}, transa[] = {cs.transa, 0},
             diag[] = {cs.diag, 0};
  if (who.peer)
    who.peer(side, uplo, transa, diag, &cs.m, &cs.n, &kAlpha, ops.a, &ops.lda, ops.b, &ops.ldb, 1,
             1, 1, 1);
  else
    zeb_blas_strmm(side, uplo, transa, diag, &cs.m, &cs.n, &kAlpha, ops.a, &ops.lda, ops.b,
                   &ops.ldb);
}

// op(A)(i, k) of the triangle (unit diagonal as 1, the other triangle 0).
double triangle(const Case &cs, const Operands &ops, int64_t i, int64_t k) {
  const int64_t row = cs.transa == 'N' ? i : k, col = cs.transa == 'N' ? k : i;
  if (row == col) return cs.diag == 'U' ? 1.0 : ops.a[row + col * ops.lda];
  const bool inside = cs.uplo == 'U' ? row < col : row > col;
  return inside ? ops.a[row + col * ops.lda] : 0.0;
}

// One call from the initial B, then sampled elements against exact sums
// within the bound 2(k+2)u*sum|alpha*a*b|.
const char *agreement(const Contender &who, const Case &cs, Operands &ops, std::mt19937 &rng) {
  ops.reset_b();
  run(who, cs, ops);
  std::uniform_int_distribution<int64_t> row(0, cs.m - 1), col(0, cs.n - 1);
  const char *verdict = "ok";
  for (int s = 0; s < kSampledElements; ++s) {
    const int64_t i = row(rng), j = col(rng);
    double sum = 0, magnitude = 0;
    for (int64_t k = 0; k < cs.order(); ++k) {
      const double term = cs.side == 'L' ? triangle(cs, ops, i, k) * ops.b0[k + j * ops.ldb]
                                         : ops.b0[i + k * ops.ldb] * triangle(cs, ops, k, j);
      sum += term;
      magnitude += std::fabs(term);
    }
    const double wanted = kAlpha * sum;
    const double bound =
        2.0 * static_cast<double>(cs.order() + 2) * 0x1p-24 * std::fabs(kAlpha) * magnitude;
    const double got = ops.b[i + j * ops.ldb];
    if (!std::isfinite(got)) return "NOT FINITE";
    if (std::fabs(got - wanted) > bound) verdict = "DIFFERS";
  }
  ops.reset_b();
  return verdict;
}

double time_call(const Contender &who, const Case &cs, Operands &ops) {
  ops.reset_b();
  const auto start = Clock::now();
  run(who, cs, ops);
  asm volatile("" ::: "memory");
  return seconds_since(start);
}

struct Options {
  int64_t measurements = 9;  // timed calls per contender and case
  int64_t size = 2000;
  bool all = true;
  bool use_peer = true;
};

void usage(FILE *out) {
  std::fprintf(out,
               "usage: zeb_bench_strmm [options]\n"
               "\n"
               "Measures B := -0.5*op(A)*B and B := -0.5*B*op(A), A triangular, in zeb\n"
               "(zeb_blas_strmm) and in Debian's ILP64 serial OpenBLAS when it is installed\n"
               "(package libopenblas64-0-serial, loaded with dlopen). GFLOP/s counts m*n*k per\n"
               "call and is the median over single timed calls, the contenders taking turns.\n"
               "\n"
               "options:\n"
               "  --size N           m = n = N (default 2000)\n"
               "  --measurements N   timed calls per contender and case (default 9)\n"
               "  --sides-only       the squares with uplo U and transa N only (no panels)\n"
               "  --no-peer          do not look for OpenBLAS\n"
               "  --help             this text\n");
}

bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else if ((a == "--size" || a == "--measurements") && i + 1 < argc) {
      int64_t &value = a == "--size" ? o.size : o.measurements;
      if (!zeb::bench::read_positive("zeb_bench_strmm", a.c_str(), argv[++i], &value))
        return false;
    } else if (a == "--sides-only") {
      o.all = false;
    } else if (a == "--no-peer") {
      o.use_peer = false;
    } else {
      std::fprintf(stderr, "zeb_bench_strmm: unknown or incomplete option '%s'\n", a.c_str());
      usage(stderr);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!parse(argc, argv, opt)) return 2;

  std::vector<Contender> contenders{{"zeb", nullptr, "libzeb (linked)"}};
  std::string peer_note = "not looked for (--no-peer)";
  if (opt.use_peer) {
    const zeb::bench::peer_entry entry = zeb::bench::load_peer_entry(
        zeb::bench::openblas_candidates,
        {"strmm_"}, nullptr);
    if (entry.address) {
      contenders.push_back(
          {"OpenBLAS", reinterpret_cast<strmm_fortran>(entry.address), entry.where});
      peer_note = "OpenBLAS, strmm_ in " + entry.where;
    } else {
      peer_note = "OpenBLAS not found, going on without it (tried: " + entry.why_not + ")";
    }
  }

  std::printf("zeb STRMM benchmark: B := %.1f*op(A)*B or %.1f*B*op(A), single thread\n",
              static_cast<double>(kAlpha), static_cast<double>(kAlpha));
  std::printf("machine : %s\n", zeb::bench::machine_description().c_str());
  std::printf("peer    : %s\n", peer_note.c_str());
  std::printf("GFLOP/s : m*n*k per call / median of %lld single calls, interleaved\n\n",
              static_cast<long long>(opt.measurements));

  std::vector<Case> list;
  for (char side : {'L', 'R'})
    for (char uplo : {'U', 'L'})
      for (char transa : {'N', 'T'}) {
        if (!opt.all && (uplo != 'U' || transa != 'N')) continue;
        list.push_back({side, uplo, transa, 'N', opt.size, opt.size});
      }
  // The shapes of a blocked LAPACK routine applying a block reflector: a
  // triangle of order 64 against a long panel of B.
  if (opt.all)
    for (char side : {'L', 'R'})
      for (char uplo : {'U', 'L'})
        for (char transa : {'N', 'T'})
          list.push_back({side, uplo, transa, 'N', side == 'L' ? 64 : opt.size,
                          side == 'L' ? opt.size : 64});

  std::printf("%-4s %-4s %-6s %-4s %5s %5s |", "side", "uplo", "transa", "diag", "m", "n");
  for (const Contender &c : contenders) std::printf(" %8s", c.name.c_str());
  std::printf(" | %8s | %11s %s\n", "zeb/peer", "spreads", "check");

  std::mt19937 rng(20261218u);
  for (const Case &cs : list) {
    Operands ops(cs, rng);
    std::string check;
    for (const Contender &c : contenders) {
      if (!check.empty()) check += "/";
      check += agreement(c, cs, ops, rng);
    }
    // One untimed call each warms the caches and zeb's buffers.
    for (const Contender &c : contenders) time_call(c, cs, ops);
    const double flops = static_cast<double>(cs.m) * static_cast<double>(cs.n) *
                         static_cast<double>(cs.order());
    std::vector<std::vector<double>> rates(contenders.size());
    for (int64_t r = 0; r < opt.measurements; ++r)
      for (size_t turn = 0; turn < contenders.size(); ++turn) {
        const size_t who = (turn + static_cast<size_t>(r)) % contenders.size();
        rates[who].push_back(flops / time_call(contenders[who], cs, ops) / 1e9);
      }
    std::printf("%-4c %-4c %-6c %-4c %5lld %5lld |", cs.side, cs.uplo, cs.transa, cs.diag,
                static_cast<long long>(cs.m), static_cast<long long>(cs.n));
    for (const auto &r : rates) std::printf(" %8s", zeb::bench::fixed(median(r), 1).c_str());
    std::string versus = "-", spreads;
    if (contenders.size() > 1) versus = zeb::bench::fixed(median(rates[0]) / median(rates[1]), 2);
    for (const auto &r : rates) {
      if (!spreads.empty()) spreads += "/";
      spreads += zeb::bench::fixed(zeb::bench::spread(r) * 100.0, 0) + "%";
    }
    std::printf(" | %8s | %11s %s\n", versus.c_str(), spreads.c_str(), check.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "\nzeb/peer: zeb's median over OpenBLAS's.\n"
      "spreads : interquartile range of each contender's measurements relative to its median.\n"
      "check   : each contender's B after one call, %d sampled elements against exact sums.\n",
      kSampledElements);
  return 0;
}
