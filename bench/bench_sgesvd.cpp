// zeb_bench_sgesvd: how fast zeb's singular value decomposition (sgesvd)
// runs next to two peers, one core each: Debian's ILP64 serial OpenBLAS
// (libopenblas64-0-serial) and Debian's ILP64 reference LAPACK
// (liblapack64-3) with its BLAS calls going to the serial BLIS
// (libblis64-4-serial). Both are loaded with dlopen when installed; the
// library never links them.
//
// The reference LAPACK is loaded so that BLIS serves its BLAS: BLIS's
// libblas64.so.3 (which carries the same soname as the reference BLAS) is
// opened first, so that when the reference LAPACK is opened the dynamic
// loader finds its libblas64.so.3 dependency already present and binds it
// there. RTLD_DEEPBIND keeps both away from zeb's own Fortran names. The
// program prints which file answers the reference LAPACK's sgemm_.
//
//   zeb_bench_sgesvd [ROUNDS]     (default 5; 3 for the 2000 x 2000 cases)
//
// Every measurement decomposes a fresh copy of the same matrix (the copy is
// not timed) with the workspace that the contender's own query asks for;
// the contenders take turns within every round, in an order that rotates.
// Before timing, the singular values of each peer are compared with zeb's.
// This program reports; it never judges.
#include <dlfcn.h>
#include <sched.h>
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

namespace {

using zeb::bench::Clock;
using zeb::bench::median;
using zeb::bench::seconds_since;
using zeb::bench::spread;

using sgesvd_fn = void (*)(const char*, const char*, const int64_t*, const int64_t*, float*,
                           const int64_t*, float*, float*, const int64_t*, float*, const int64_t*,
                           float*, const int64_t*, int64_t*, int64_t, int64_t);

struct contender {
  std::string name;
  sgesvd_fn svd = nullptr;
  std::string where;
  std::vector<double> seconds;
};

struct bench_case {
  int64_t n;
  char job;
};

constexpr bench_case cases[] = {{1000, 'N'}, {1000, 'S'}, {2000, 'N'}, {2000, 'S'}};

// Targets: at most this fraction of the faster peer's time.
double target_for(char job) { return job == 'N' ? 1.0 : 0.5; }

constexpr const char* openblas_files[] = {
    "libopenblas64.so.0", "/usr/lib/x86_64-linux-gnu/openblas64-serial/libopenblas64.so.0"};
constexpr const char* blis_blas_file = "/usr/lib/x86_64-linux-gnu/blis64-serial/libblas64.so.3";
constexpr const char* reference_lapack_file = "/usr/lib/x86_64-linux-gnu/lapack64/liblapack64.so.3";

// The reference LAPACK over BLIS, or why not.
contender load_reference_over_blis(std::string& why_not) {
  contender c{"reference LAPACK + BLIS", nullptr, "", {}};
  void* blis = dlopen(blis_blas_file, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (blis == nullptr) {
    why_not = dlerror();
    return c;
  }
  void* lapack = dlopen(reference_lapack_file, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (lapack == nullptr) {
    why_not = dlerror();
    return c;
  }
  c.svd = reinterpret_cast<sgesvd_fn>(dlsym(lapack, "sgesvd_"));
  Dl_info info;
  void* gemm = dlsym(lapack, "sgemm_");
  c.where = std::string(reference_lapack_file) + ", sgemm_ from " +
            (gemm != nullptr && dladdr(gemm, &info) && info.dli_fname ? info.dli_fname : "?");
  if (c.svd == nullptr) why_not = "no sgesvd_ in the reference LAPACK";
  return c;
}

int64_t query(const contender& who, char job, int64_t n, std::vector<float>& a) {
  float answer = 0.0f, dummy = 0.0f;
  int64_t lwork = -1, info = 0, ld = n;
  who.svd(&job, &job, &n, &n, a.data(), &ld, &dummy, &dummy, &ld, &dummy, &ld, &answer, &lwork,
          &info, 1, 1);
  return static_cast<int64_t>(answer);
}

// Decomposes a copy of a0 and returns the seconds the call took.
double time_svd(const contender& who, char job, int64_t n, const std::vector<float>& a0,
                std::vector<float>& a, std::vector<float>& s, std::vector<float>& u,
                std::vector<float>& vt) {
  a = a0;
  std::vector<float> work(static_cast<size_t>(std::max<int64_t>(1, query(who, job, n, a))));
  a = a0;
  int64_t lwork = static_cast<int64_t>(work.size()), info = 0, ld = n;
  int64_t ldu = job == 'N' ? 1 : n, ldvt = job == 'N' ? 1 : n;
  const Clock::time_point start = Clock::now();
  who.svd(&job, &job, &n, &n, a.data(), &ld, s.data(), u.data(), &ldu, vt.data(), &ldvt,
          work.data(), &lwork, &info, 1, 1);
  const double elapsed = seconds_since(start);
  if (info != 0) std::printf("  %s: info %lld\n", who.name.c_str(), static_cast<long long>(info));
  return elapsed;
}

// Runs on the processor it started on and nowhere else.
void stay_on_one_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int here = sched_getcpu();
  CPU_SET(here >= 0 ? here : 0, &set);
  sched_setaffinity(0, sizeof set, &set);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  setenv("BLIS_NUM_THREADS", "1", 1);
  stay_on_one_core();

  std::vector<contender> contenders;
  contenders.push_back({"zeb", sgesvd_, "libzeb", {}});
  {
    std::vector<std::string> files(std::begin(openblas_files), std::end(openblas_files));
    zeb::bench::peer_entry peer =
        zeb::bench::load_peer_entry(files, {"sgesvd_"}, reinterpret_cast<const void*>(sgesvd_));
    if (peer.address != nullptr)
      contenders.push_back({"OpenBLAS", reinterpret_cast<sgesvd_fn>(peer.address), peer.where, {}});
    else
      std::printf("# OpenBLAS not measured: %s\n", peer.why_not.c_str());
  }
  {
    std::string why_not;
    contender reference = load_reference_over_blis(why_not);
    if (reference.svd != nullptr)
      contenders.push_back(reference);
    else
      std::printf("# reference LAPACK + BLIS not measured: %s\n", why_not.c_str());
  }

  std::printf("# zeb_bench_sgesvd: A = U*S*V' of a square random matrix, jobu = jobvt, one core\n");
  std::printf("# %s\n", zeb::bench::machine_description().c_str());
  for (const contender& c : contenders)
    std::printf("# %-24s %s\n", c.name.c_str(), c.where.c_str());
  std::printf("#\n# %5s %3s  %-24s %10s %7s\n", "n", "job", "contender", "median s", "spread");

  std::vector<std::string> summary;
  for (const bench_case& bc : cases) {
    const int64_t n = bc.n;
    std::mt19937_64 generator(static_cast<uint64_t>(n));
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> a0(static_cast<size_t>(n * n));
    for (float& x : a0) x = uniform(generator);
    std::vector<float> a, s(static_cast<size_t>(n)), u(static_cast<size_t>(n * n)),
        vt(static_cast<size_t>(n * n)), zeb_s;
    for (contender& c : contenders) c.seconds.clear();

    // The values of every peer against zeb's, from an untimed warm-up call.
    for (contender& c : contenders) {
      time_svd(c, bc.job, n, a0, a, s, u, vt);
      if (c.name == "zeb") {
        zeb_s = s;
        continue;
      }
      double worst = 0.0;
      for (int64_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(s[i]) - zeb_s[i]) / zeb_s[0]);
      std::printf("#   n %lld job %c: max |s - s_zeb| / s_1 against %s = %.2e\n",
                  static_cast<long long>(n), bc.job, c.name.c_str(), worst);
    }
    const int case_rounds = n >= 2000 ? std::min(rounds, 3) : rounds;
    for (int round = 0; round < case_rounds; ++round)
      for (size_t turn = 0; turn < contenders.size(); ++turn) {
        contender& c = contenders[(turn + static_cast<size_t>(round)) % contenders.size()];
        c.seconds.push_back(time_svd(c, bc.job, n, a0, a, s, u, vt));
      }
    double fastest_peer = 0.0;
    for (const contender& c : contenders) {
      std::printf("  %5lld %3c  %-24s %10.3f %6.1f%%\n", static_cast<long long>(n), bc.job,
                  c.name.c_str(), median(c.seconds), 100.0 * spread(c.seconds));
      if (c.name != "zeb" && (fastest_peer == 0.0 || median(c.seconds) < fastest_peer))
        fastest_peer = median(c.seconds);
    }
    if (fastest_peer > 0.0) {
      char line[160];
      std::snprintf(line, sizeof line, "  %5lld %3c  zeb / faster peer = %.2f (target %.1f)",
                    static_cast<long long>(n), bc.job, median(contenders[0].seconds) / fastest_peer,
                    target_for(bc.job));
      summary.push_back(line);
    }
    std::fflush(stdout);
  }
  std::printf("#\n");
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  return 0;
}
