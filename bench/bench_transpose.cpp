// zeb_bench_transpose: how fast zeb transposes a single-precision matrix,
// out of place (ZEB_Somatcopy) and in place (ZEB_Simatcopy), next to two
// yardsticks measured in the same run on the same buffers:
//
//   memcpy  the C library's copy of the same number of bytes: the machine's
//           bandwidth for moving the matrix without rearranging it, which a
//           transposition can approach but not beat;
//   peer    Debian's ILP64 serial OpenBLAS (somatcopy_, simatcopy_), loaded
//           with dlopen when it is installed; the library never links it.
//
// Throughput counts every element as read once and written once (8 bytes)
// for every contender, memcpy included. Each figure is the median of
// repeated measurements, each long enough for the clock, and the contenders
// take turns within every round. Before timing, every contender's result is
// compared element by element with the naive loop. The program prints the
// figures and their ratios; it does not decide anything from them.

#include <zeb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using zeb::bench::Clock;

// The peer's Fortran-style routines (64-bit integers, everything by address).
using omatcopy_fn = void (*)(const char *order, const char *trans, const int64_t *rows,
                             const int64_t *cols, const float *alpha, const float *a,
                             const int64_t *lda, float *b, const int64_t *ldb);
using imatcopy_fn = void (*)(const char *order, const char *trans, const int64_t *rows,
                             const int64_t *cols, const float *alpha, float *ab, const int64_t *lda,
                             const int64_t *ldb);

constexpr const char *kPeerPath = "/usr/lib/x86_64-linux-gnu/openblas64-serial/libopenblas64.so.0";

struct Peer {
  omatcopy_fn out_of_place = nullptr;
  imatcopy_fn in_place = nullptr;
  std::string where, why_not;
};

// Both routines from the one file, or neither. zeb exports neither name
// (its own are prefixed), so there is no entry of zeb's to pass over.
Peer load_peer(const std::string &path) {
  Peer peer;
  const zeb::bench::peer_entry out_of_place =
      zeb::bench::load_peer_entry({path}, {"somatcopy_"}, nullptr);
  const zeb::bench::peer_entry in_place =
      out_of_place.address ? zeb::bench::load_peer_entry({path}, {"simatcopy_"}, nullptr)
                           : out_of_place;
  if (in_place.address == nullptr) {
    peer.why_not = in_place.why_not;
    return peer;
  }
  peer.out_of_place = reinterpret_cast<omatcopy_fn>(out_of_place.address);
  peer.in_place = reinterpret_cast<imatcopy_fn>(in_place.address);
  peer.where = out_of_place.where;
  return peer;
}

// A 64-byte aligned array of floats, shifted by `offset` elements.
class Matrix {
 public:
  Matrix(size_t count, size_t offset)
      : raw_(zeb::bench::aligned_floats(count + offset, "zeb_bench_transpose")),
        data_(raw_ + offset) {}
  ~Matrix() { std::free(raw_); }
  Matrix(const Matrix &) = delete;
  Matrix &operator=(const Matrix &) = delete;
  float *data() { return data_; }

 private:
  float *raw_;
  float *data_;
};

// A contender is one call on the case's buffers.
struct Contender {
  const char *name;
  std::function<void()> run;
};

double seconds_for(const Contender &c, int64_t calls) {
  const auto start = Clock::now();
  for (int64_t k = 0; k < calls; ++k) {
    c.run();
    asm volatile("" ::: "memory");
  }
  return zeb::bench::seconds_since(start);
}

// Median GB/s of every contender, taking turns: round r starts with
// contender r mod count.
std::vector<std::pair<double, double>> measure(const std::vector<Contender> &contenders,
                                               double bytes, int rounds, double min_seconds) {
  std::vector<int64_t> calls;
  for (const Contender &c : contenders)
    calls.push_back(zeb::bench::calibrate(
        min_seconds, [&c](int64_t batch) { return seconds_for(c, batch); }));
  std::vector<std::vector<double>> rates(contenders.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < contenders.size(); ++k) {
      const size_t c = (k + static_cast<size_t>(r)) % contenders.size();
      rates[c].push_back(bytes * double(calls[c]) / seconds_for(contenders[c], calls[c]) / 1e9);
    }
  std::vector<std::pair<double, double>> result;
  for (const auto &r : rates)
    result.emplace_back(zeb::bench::median(r), zeb::bench::spread(r));
  return result;
}

float element(size_t i, size_t j) { return float(i) * 0.5f + float(j % 1024) - float(j / 1024); }

// Whether b holds the transposition of the rows x cols row-major a.
bool transposed(const float *a, const float *b, size_t rows, size_t cols) {
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      if (std::memcmp(&b[j * rows + i], &a[i * cols + j], sizeof(float)) != 0) return false;
  return true;
}

struct Options {
  int rounds = 15;
  double min_seconds = 0.05;
  bool use_peer = true;
  std::string peer_path = kPeerPath;
  size_t offset = 0;
  bool quick = false;
};

bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--quick") {
      o.quick = true;
      o.rounds = 3;
      o.min_seconds = 0.002;
    } else if (arg == "--rounds" && has_value) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--min-ms" && has_value) {
      o.min_seconds = std::max(0.001, std::atof(argv[++i])) / 1000.0;
    } else if (arg == "--peer" && has_value) {
      o.peer_path = argv[++i];
    } else if (arg == "--no-peer") {
      o.use_peer = false;
    } else if (arg == "--offset" && has_value) {
      o.offset = static_cast<size_t>(std::atol(argv[++i]));
    } else {
      std::fprintf(arg == "--help" ? stdout : stderr,
                   "usage: zeb_bench_transpose [--quick] [--rounds N] [--min-ms T] [--peer PATH]\n"
                   "                           [--no-peer] [--offset K]\n"
                   "  Times B := A^T (row-major, alpha 1) out of place for squares of 1000 to\n"
                   "  8192 and 1000 x 3000, and in place for the squares, in zeb, memcpy and\n"
                   "  the peer (Debian's libopenblas64-0-serial). --offset shifts B by K floats\n"
                   "  from its 64-byte alignment. GB/s counts 8 bytes per element.\n");
      if (arg != "--help") return false;
      std::exit(0);
    }
  }
  return true;
}

std::string figure(double value, bool present = true) {
  return present ? zeb::bench::fixed(value, 2) : "-";
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!parse(argc, argv, opt)) return 2;
  Peer peer;
  if (opt.use_peer) peer = load_peer(opt.peer_path);
  const bool with_peer = peer.out_of_place != nullptr;

  std::printf("zeb transposition benchmark: B := A^T, row-major, alpha 1\n");
  std::printf("machine: %s\n", zeb::bench::machine_description().c_str());
  if (with_peer)
    std::printf("peer   : OpenBLAS ILP64 serial, somatcopy_/simatcopy_ in %s\n",
                peer.where.c_str());
  else
    std::printf("peer   : none (%s)\n", opt.use_peer ? peer.why_not.c_str() : "--no-peer");
  std::printf(
      "GB/s   : 8 bytes per element / median of %d rounds of >= %.0f ms, contenders "
      "interleaved; B offset %zu floats from 64-byte alignment%s\n\n",
      opt.rounds, opt.min_seconds * 1e3, opt.offset, opt.quick ? " (--quick)" : "");

  struct Case {
    size_t rows, cols;
  };
  const Case cases[] = {{1000, 1000}, {2048, 2048}, {4096, 4096}, {8192, 8192}, {1000, 3000}};

  std::printf("out of place %11s | %8s %8s %8s | %8s %10s | %6s %s\n", "", "zeb", "peer", "memcpy",
              "zeb/peer", "zeb/memcpy", "spread", "check zeb/peer");
  for (const Case &c : cases) {
    const size_t count = c.rows * c.cols;
    Matrix a(count, 0), b(count, opt.offset);
    for (size_t i = 0; i < c.rows; ++i)
      for (size_t j = 0; j < c.cols; ++j) a.data()[i * c.cols + j] = element(i, j);
    const int64_t rows = int64_t(c.rows), cols = int64_t(c.cols);
    const float one = 1.0f;
    std::vector<Contender> contenders = {
        {"zeb",
         [&] {
           ZEB_Somatcopy('R', 'T', c.rows, c.cols, 1.0f, a.data(), c.cols, b.data(), c.rows);
         }},
        {"memcpy", [&] { std::memcpy(b.data(), a.data(), count * sizeof(float)); }},
    };
    if (with_peer)
      contenders.push_back({"peer", [&] {
                              peer.out_of_place("R", "T", &rows, &cols, &one, a.data(), &cols,
                                                b.data(), &rows);
                            }});
    std::string check;
    for (size_t k = 0; k < contenders.size(); ++k) {
      if (contenders[k].name == std::string("memcpy")) continue;
      std::memset(b.data(), 0, count * sizeof(float));
      contenders[k].run();
      check += std::string(check.empty() ? "" : "/") +
               (transposed(a.data(), b.data(), c.rows, c.cols) ? "ok" : "WRONG");
    }
    const auto results = measure(contenders, 8.0 * double(count), opt.rounds, opt.min_seconds);
    const double zeb = results[0].first, copy = results[1].first;
    const double other = with_peer ? results[2].first : 0.0;
    char label[32];
    std::snprintf(label, sizeof label, "%zu x %zu", c.rows, c.cols);
    std::printf("%-24s | %8s %8s %8s | %8s %10s | %5.0f%% %s\n", label, figure(zeb).c_str(),
                figure(other, with_peer).c_str(), figure(copy).c_str(),
                figure(zeb / other, with_peer).c_str(), figure(zeb / copy).c_str(),
                results[0].second * 100, check.c_str());
    std::fflush(stdout);
  }

  std::printf("\nin place     %11s | %8s %8s %8s | %8s %10s | %6s %s\n", "", "zeb", "peer",
              "memcpy", "zeb/peer", "zeb/memcpy", "spread", "check zeb/peer");
  for (const Case &c : cases) {
    if (c.rows != c.cols) continue;
    const size_t n = c.rows, count = n * n;
    Matrix ab(count, opt.offset), spare(count, 0);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) ab.data()[i * n + j] = element(i, j);
    const int64_t order = int64_t(n);
    const float one = 1.0f;
    std::vector<Contender> contenders = {
        {"zeb", [&] { ZEB_Simatcopy('R', 'T', n, n, 1.0f, ab.data(), n, n); }},
        {"memcpy", [&] { std::memcpy(spare.data(), ab.data(), count * sizeof(float)); }},
    };
    if (with_peer)
      contenders.push_back(
          {"peer",
           [&] { peer.in_place("R", "T", &order, &order, &one, ab.data(), &order, &order); }});
    std::string check;
    for (size_t k = 0; k < contenders.size(); ++k) {
      if (contenders[k].name == std::string("memcpy")) continue;
      std::vector<float> before(ab.data(), ab.data() + count);
      contenders[k].run();
      check += std::string(check.empty() ? "" : "/") +
               (transposed(before.data(), ab.data(), n, n) ? "ok" : "WRONG");
    }
    const auto results = measure(contenders, 8.0 * double(count), opt.rounds, opt.min_seconds);
    const double zeb = results[0].first, copy = results[1].first;
    const double other = with_peer ? results[2].first : 0.0;
    char label[32];
    std::snprintf(label, sizeof label, "%zu x %zu", n, n);
    std::printf("%-24s | %8s %8s %8s | %8s %10s | %5.0f%% %s\n", label, figure(zeb).c_str(),
                figure(other, with_peer).c_str(), figure(copy).c_str(),
                figure(zeb / other, with_peer).c_str(), figure(zeb / copy).c_str(),
                results[0].second * 100, check.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "\nspread: interquartile range of zeb's measurements relative to its median.\n"
      "check : each contender's result after one call against the naive loop.\n");
  return 0;
}
