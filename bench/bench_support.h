// What the benchmarks share: finding a peer library with dlopen, the line
// that says which machine a figure was taken on, cache-line aligned float
// buffers, the calibration of a measurement's batch size, and the median and
// spread of repeated measurements. Baseline code, like the programs that
// include it.
#pragma once

#include <zeb.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zeb::bench {

// ---------------------------------------------------------------------------
// Peers
// ---------------------------------------------------------------------------

// Where Debian's ILP64 serial OpenBLAS and BLIS are installed, then their
// sonames for the loader's search path.
inline const std::vector<std::string> openblas_candidates = {
    "/usr/lib/x86_64-linux-gnu/openblas64-serial/libopenblas64.so.0", "libopenblas64.so.0"};
inline const std::vector<std::string> blis_candidates = {
    "/usr/lib/x86_64-linux-gnu/blis64-serial/libblis64.so.4", "libblis64.so.4"};

// The Fortran SGEMM entry of zeb and of the peers: every argument by
// address, 64-bit integers, the two hidden lengths last.
using sgemm_fn = void (*)(const char *transa, const char *transb, const int64_t *m,
                          const int64_t *n, const int64_t *k, const float *alpha, const float *a,
                          const int64_t *lda, const float *b, const int64_t *ldb, const float *beta,
                          float *c, const int64_t *ldc, int64_t transa_length,
                          int64_t transb_length);

// An entry point of a peer library, or why none was found.
struct peer_entry {
  void *address = nullptr;
  std::string symbol;   // the name that answered
  std::string where;    // the file that answered, for the header
  std::string why_not;  // when address is null: what was tried
};

// Tries each candidate (a path, or a soname for the loader's search path)
// and in it each of `symbols`, until one answers that is not `own` (zeb's
// entry of the same name). RTLD_DEEPBIND makes the peer resolve its own
// symbols inside itself: zeb exports the same Fortran names (saxpby_,
// sgemm_, xerbla_, ...), and the peer must not end up calling into zeb
// through a name both define. dlsym on a handle searches that library and
// its dependencies only, never the program's global scope, so zeb's own
// entry cannot answer.
inline peer_entry load_peer_entry(const std::vector<std::string> &candidates,
                                  const std::vector<const char *> &symbols, const void *own) {
  peer_entry peer;
  auto tried = [&peer](const std::string &what) {
    if (!peer.why_not.empty()) peer.why_not += "; ";
    peer.why_not += what;
  };
  for (const std::string &path : candidates) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!handle) {
      tried(dlerror());
      continue;
    }
    std::string names;
    for (const char *symbol : symbols) {
      void *p = dlsym(handle, symbol);
      if (p && p != own) {
        peer.address = p;
        peer.symbol = symbol;
        Dl_info info;
        peer.where = (dladdr(p, &info) && info.dli_fname) ? info.dli_fname : path;
        return peer;
      }
      names += (names.empty() ? "" : " or ") + std::string(symbol);
    }
    tried(path + ": no " + names);
    dlclose(handle);
  }
  return peer;
}

// ---------------------------------------------------------------------------
// The machine
// ---------------------------------------------------------------------------

inline std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(colon + 1);
        name.erase(0, name.find_first_not_of(" \t"));
        return name;
      }
    }
  }
  return "unknown processor";
}

// "<processor>, <n> logical cpus, Linux <release> | zeb kernel family: <f>",
// for the header line of a benchmark's output.
inline std::string machine_description() {
  struct utsname host {};
  uname(&host);
  char text[512];
  std::snprintf(text, sizeof text, "%s, %u logical cpus, Linux %s | zeb kernel family: %s",
                cpu_model().c_str(), std::thread::hardware_concurrency(), host.release,
                zeb_serv_kernel_family());
  return text;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

// `count` floats aligned to a cache line, so that no contender's figure
// depends on where malloc happened to put the array this time; released
// with std::free. Out of memory ends the program, naming it.
inline float *aligned_floats(size_t count, const char *program) {
  const size_t bytes = ((count * sizeof(float) + 63) / 64) * 64;
  void *p = std::aligned_alloc(64, bytes > 0 ? bytes : 64);
  if (!p) {
    std::fprintf(stderr, "%s: out of memory for %zu floats\n", program, count);
    std::exit(2);
  }
  return static_cast<float *>(p);
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The batch size that makes one measurement last at least min_seconds, found
// by growing it eightfold and then extrapolating; time_calls(calls) times a
// batch of `calls` calls. The growing runs also warm the caches and wake the
// processor from any low-frequency state before the first counted run.
template <class TimeCalls>
int64_t calibrate(double min_seconds, TimeCalls time_calls) {
  int64_t calls = 1;
  for (;;) {
    const double t = time_calls(calls);
    if (t >= min_seconds) return calls;
    if (t <= 0.0 || t < min_seconds / 8)
      calls *= 8;
    else
      // Close enough to extrapolate; 10% over so jitter does not fall short.
      calls = std::max<int64_t>(calls + 1, static_cast<int64_t>(calls * 1.1 * min_seconds / t));
  }
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// Reads the whole number that follows `option` into *value; false, after
// saying so on standard error, when it is not at least 1.
inline bool read_positive(const char *program, const char *option, const char *text,
                          int64_t *value) {
  char *end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || number < 1) {
    std::fprintf(stderr, "%s: %s must be a whole number of at least 1\n", program, option);
    return false;
  }
  *value = number;
  return true;
}

// A figure of a table, with `digits` decimals.
inline std::string fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// How far apart the middle half of the measurements lie (the interquartile
// range) relative to the median: a figure whose spread is large was taken on
// a busy machine.
inline double spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const double q1 = v[v.size() / 4], q3 = v[(3 * v.size()) / 4];
  const double med = median(v);
  return med > 0 ? (q3 - q1) / med : 0.0;
}

}  // namespace zeb::bench
