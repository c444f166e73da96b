// A child process for the bidiagonal QR iteration's tests: what needs its
// own process is done here and reported as "key=value" lines.
//
//   zeb_bdsqr_probe batch
//       n = 250 with ncvt = nru = 250, once with the batch buffer and once
//       with allocator hooks (installed before the first call) that refuse
//       every large block, so that the iteration runs unbatched
//   zeb_bdsqr_probe nonfinite
//       bidiagonals with an Inf or a NaN entry, with and without vectors,
//       under an alarm: a hang ends the process with SIGALRM
//   zeb_bdsqr_probe dispatch
//       which rounding slasr's left-side kernels were bound to in this
//       process: "fused" (avx2, avx512) or "separate" (def, mc3)
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <limits>
#include <random>
#include <vector>

#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"
#include "zeb.h"

namespace {

// Blocks above this size are refused while `refusing` is set.
constexpr size_t large_block = 64 * 1024;
bool refusing = false;
int refused = 0;

void* refusing_malloc(size_t size) {
  if (refusing && size > large_block) {
    ++refused;
    return nullptr;
  }
  return malloc(size);
}

struct run_result {
  std::vector<float> d, e, vt, u;
  int64_t info = 0;
};

// sbdsqr on the upper bidiagonal (d, e) with VT and U starting as the
// identity (ncvt, nru = n) or absent (0).
run_result run(int64_t n, int64_t vectors, const std::vector<float>& d0,
               const std::vector<float>& e0) {
  run_result r;
  r.d = d0;
  r.e = e0;
  const int64_t ncvt = vectors, nru = vectors, ncc = 0;
  const int64_t ldvt = n, ldu = n, ldc = 1;
  r.vt.assign(static_cast<size_t>(n * n), 0.0f);
  r.u.assign(static_cast<size_t>(n * n), 0.0f);
  for (int64_t i = 0; i < n; ++i) r.vt[i + i * n] = r.u[i + i * n] = 1.0f;
  std::vector<float> work(static_cast<size_t>(4 * n));
  float c = 0.0f;
  zeb_lapack_sbdsqr("U", &n, &ncvt, &nru, &ncc, r.d.data(), r.e.data(), r.vt.data(), &ldvt,
                    r.u.data(), &ldu, &c, &ldc, work.data(), &r.info, 1);
  return r;
}

void random_bidiagonal(int64_t n, uint64_t seed, std::vector<float>& d, std::vector<float>& e) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  d.resize(static_cast<size_t>(n));
  e.assign(static_cast<size_t>(n), 0.0f);
  for (float& x : d) x = uniform(generator);
  for (int64_t i = 0; i + 1 < n; ++i) e[i] = uniform(generator);
}

int batch() {
  const int64_t n = 250;
  std::vector<float> d, e;
  random_bidiagonal(n, 250, d, e);
  const run_result batched = run(n, n, d, e);
  refusing = true;
  const run_result unbatched = run(n, n, d, e);
  refusing = false;
  double largest = 0.0;
  for (size_t i = 0; i < batched.u.size(); ++i) {
    largest = fmax(largest, fabs(double(batched.u[i]) - unbatched.u[i]));
    largest = fmax(largest, fabs(double(batched.vt[i]) - unbatched.vt[i]));
  }
  printf("batched_info=%lld\nunbatched_info=%lld\n", static_cast<long long>(batched.info),
         static_cast<long long>(unbatched.info));
  printf("refused=%d\n", refused);
  printf("values_equal=%d\n", memcmp(batched.d.data(), unbatched.d.data(), n * sizeof(float)) == 0);
  printf("vector_difference=%.3e\n", largest);
  return 0;
}

int nonfinite() {
  // A hang is a failure: the alarm ends the process, which the test sees.
  alarm(120);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct entry {
    const char* name;
    bool in_d;
    int64_t index;
    float value;
  };
  const entry entries[] = {{"nan_d", true, 3, nan},
                           {"nan_e", false, 5, nan},
                           {"inf_d", true, 0, inf},
                           {"minus_inf_e", false, 2, -inf}};
  const int64_t n = 12;
  for (const entry& at : entries) {
    for (int64_t vectors : {int64_t{0}, n}) {
      std::vector<float> d, e;
      random_bidiagonal(n, 12, d, e);
      (at.in_d ? d : e)[at.index] = at.value;
      const run_result r = run(n, vectors, d, e);
      bool any_nan = false, any_infinite = false;
      for (float x : r.d) {
        any_nan = any_nan || isnan(x);
        any_infinite = any_infinite || isinf(x);
      }
      int64_t nonzero = 0;
      for (int64_t i = 0; i + 1 < n; ++i) nonzero += r.e[i] != 0.0f;
      const char* kind = vectors ? "vectors" : "values";
      printf("%s_%s_info=%lld\n", at.name, kind, static_cast<long long>(r.info));
      printf("%s_%s_nan=%d\n", at.name, kind, any_nan);
      printf("%s_%s_infinite=%d\n", at.name, kind, any_infinite);
      printf("%s_%s_largest=%g\n", at.name, kind, r.d[0]);
      printf("%s_%s_nonzero_e=%lld\n", at.name, kind, static_cast<long long>(nonzero));
    }
  }
  return 0;
}

int dispatch() {
  const int64_t m = 16, n = 16;
  std::vector<float> c(m), s(m), a(m * n);
  std::mt19937_64 generator(16);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int64_t j = 0; j < m; ++j) {
    const float angle = 3.0f * uniform(generator);
    c[j] = cosf(angle);
    s[j] = sinf(angle);
  }
  for (float& x : a) x = uniform(generator);
  std::vector<float> dispatched = a, separate = a, fused = a;
  zeb_lapack_slasr("L", "V", "F", &m, &n, c.data(), s.data(), dispatched.data(), &m, 1, 1, 1);
  zeb_lapack_ps_def_slasr_lvf(&m, &n, c.data(), s.data(), separate.data(), &m);
  const bool same_as_separate = dispatched == separate;
  bool same_as_fused = false;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    zeb_lapack_ps_avx2_slasr_lvf(&m, &n, c.data(), s.data(), fused.data(), &m);
    same_as_fused = dispatched == fused;
  }
  printf("slasr_rounding=%s\n", same_as_separate ? "separate" : same_as_fused ? "fused" : "other");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  i_malloc = refusing_malloc;
  if (argc > 1 && strcmp(argv[1], "batch") == 0) return batch();
  if (argc > 1 && strcmp(argv[1], "nonfinite") == 0) return nonfinite();
  if (argc > 1 && strcmp(argv[1], "dispatch") == 0) return dispatch();
  fprintf(stderr, "usage: zeb_bdsqr_probe batch|nonfinite|dispatch\n");
  return 2;
}
