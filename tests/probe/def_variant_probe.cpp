// A child process for the tests of the def family's variant selection: it
// defines its own Zen, Bulldozer and Barcelona processor tests, which the
// library reaches through the dynamic linker, so that the entries
// zeb_blas_def_xsgemm and zeb_blas_cnr_def_xsgemm see the answers this
// program chooses on any processor.
//
//   ZEB_PROBE_ANSWER=zen|bulldozer|barcelona|none|library zeb_def_variant_probe
//
// "library" passes every question on to the library's own tests. The probe
// also stands in for the Bulldozer/Zen and Barcelona drivers, counting the
// calls the entries make to them before passing each on. For each family and
// shape it prints "<family><shape>=<route>,<same>,<differs>": the driver the
// entry called (bdz, brc or generic), whether the entry's C equals bit for
// bit the C of that driver called directly with the same answers (for
// generic: of the entry with every answer no), and whether it differs from
// that generic C. It prints "skip=<reason>" instead when the answers would
// run instructions this processor lacks, and "answers=<zen><bulldozer>
// <barcelona>" (the library's own) and "branch_set=0|1" (whether an explicit
// reproducibility branch is in effect) once each.
//
// A Bulldozer answer sends the Bulldozer/Zen driver to its FMA4 kernel. On a
// processor without FMA4 the probe answers yes only to the entry; inside the
// driver it answers no, so that the driver takes what it takes on a
// processor neither test recognises (the FMA3 kernel when the processor has
// FMA3 and AVX), and prints "bulldozer_kernel=fma4|fallback" to say which.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "blas/gemm_sse.h"
#include "service/zeb_service.h"

namespace {

enum class answer { none, zen, bulldozer, barcelona, library };

answer chosen = answer::none;
bool fma4_inside_driver = false;  // the processor can run the FMA4 kernel
int inside_fused_driver = 0;      // > 0 while the Bulldozer/Zen driver runs
int fused_calls = 0, barcelona_calls = 0;

template <class Function>
Function library(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using test_routine = int (*)();
using gemm_routine = void (*)(ZEB_GEMM_ARGUMENTS);

int answer_for(answer asked, const char* name) {
  if (chosen == answer::library) return library<test_routine>(name)();
  return chosen == asked ? 1 : 0;
}

}  // namespace

extern "C" {

int zeb_serv_cpuiszen(void) noexcept { return answer_for(answer::zen, "zeb_serv_cpuiszen"); }

int zeb_serv_cpuisbulldozer(void) noexcept {
  if (chosen == answer::bulldozer && inside_fused_driver > 0 && !fma4_inside_driver) return 0;
  return answer_for(answer::bulldozer, "zeb_serv_cpuisbulldozer");
}

int zeb_serv_cpuisitbarcelona(void) noexcept {
  return answer_for(answer::barcelona, "zeb_serv_cpuisitbarcelona");
}

#define ZEB_PROBE_COUNTED_DRIVER(name, counter, fused)                                 \
  void name(ZEB_GEMM_ARGUMENTS) noexcept {                                             \
    static gemm_routine next = library<gemm_routine>(#name);                           \
    ++counter;                                                                         \
    inside_fused_driver += fused;                                                      \
    next(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);                \
    inside_fused_driver -= fused;                                                      \
  }

ZEB_PROBE_COUNTED_DRIVER(zeb_blas_def_xsgemm_bdz, fused_calls, 1)
ZEB_PROBE_COUNTED_DRIVER(zeb_blas_cnr_def_xsgemm_bdz, fused_calls, 1)
ZEB_PROBE_COUNTED_DRIVER(zeb_blas_def_xsgemm1_brc, barcelona_calls, 0)
ZEB_PROBE_COUNTED_DRIVER(zeb_blas_cnr_def_xsgemm1_brc, barcelona_calls, 0)

}  // extern "C"

namespace {

struct shape {
  char transa, transb;
  int64_t m, n, k;
};

// Large enough for every driver's blocked path, with edges in every
// direction, one per transposition pair.
constexpr shape shapes[] = {
    {'N', 'N', 45, 22, 140}, {'T', 'N', 70, 33, 300}, {'N', 'T', 130, 17, 64}, {'T', 'T', 29, 41, 90}};

struct family {
  const char* name;
  gemm_routine entry, fused, barcelona;
};

const family families[] = {
    {"def", zeb_blas_def_xsgemm, zeb_blas_def_xsgemm_bdz, zeb_blas_def_xsgemm1_brc},
    {"cnr_def", zeb_blas_cnr_def_xsgemm, zeb_blas_cnr_def_xsgemm_bdz,
     zeb_blas_cnr_def_xsgemm1_brc},
};

// A small pseudo-random sequence, the same in every run.
float next_value(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / (1 << 23);
}

// C = 0.75 op(A) op(B) + 0.5 C through one routine, on operands with
// leading dimensions larger than their rows.
std::vector<float> product(gemm_routine routine, const shape& s) {
  const int64_t a_rows = s.transa == 'N' ? s.m : s.k, a_cols = s.transa == 'N' ? s.k : s.m;
  const int64_t b_rows = s.transb == 'N' ? s.k : s.n, b_cols = s.transb == 'N' ? s.n : s.k;
  const int64_t lda = a_rows + 3, ldb = b_rows + 1, ldc = s.m + 2;
  std::vector<float> a(lda * a_cols), b(ldb * b_cols), c(ldc * s.n);
  uint32_t state = 12345u + static_cast<uint32_t>(s.m * 7 + s.n * 3 + s.k);
  for (float& x : a) x = next_value(state);
  for (float& x : b) x = next_value(state);
  for (float& x : c) x = next_value(state);
  const float alpha = 0.75f, beta = 0.5f;
  const char ta[] = {s.transa, 0}, tb[] = {s.transb, 0};
  routine(ta, tb, &s.m, &s.n, &s.k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(),
          &ldc);
  return c;
}

bool same_bits(const std::vector<float>& x, const std::vector<float>& y) {
  return x.size() == y.size() && memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

bool has_fma3_and_avx() {
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

}  // namespace

int main() {
  __builtin_cpu_init();
  const char* setting = getenv("ZEB_PROBE_ANSWER");
  const std::string name = setting == nullptr ? "none" : setting;
  if (name == "zen")
    chosen = answer::zen;
  else if (name == "bulldozer")
    chosen = answer::bulldozer;
  else if (name == "barcelona")
    chosen = answer::barcelona;
  else if (name == "library")
    chosen = answer::library;
  else if (name != "none") {
    fprintf(stderr, "unknown ZEB_PROBE_ANSWER %s\n", name.c_str());
    return 2;
  }
  fma4_inside_driver = __builtin_cpu_supports("fma4");

  printf("answers=%d%d%d\n", library<test_routine>("zeb_serv_cpuiszen")(),
         library<test_routine>("zeb_serv_cpuisbulldozer")(),
         library<test_routine>("zeb_serv_cpuisitbarcelona")());
  const int branch = zeb_serv_cbwr_get(1);
  printf("branch_set=%d\n",
         branch != zeb_cbwr_branch_off && branch != zeb_cbwr_branch_auto ? 1 : 0);
  if (chosen == answer::zen && !has_fma3_and_avx()) {
    printf("skip=the Zen kernel needs FMA3 and AVX\n");
    return 0;
  }
  if (chosen == answer::bulldozer)
    printf("bulldozer_kernel=%s\n", fma4_inside_driver ? "fma4" : "fallback");

  for (const family& f : families) {
    for (size_t i = 0; i < sizeof shapes / sizeof shapes[0]; ++i) {
      const answer asked = chosen;
      chosen = answer::none;
      const std::vector<float> generic = product(f.entry, shapes[i]);
      chosen = asked;

      fused_calls = barcelona_calls = 0;
      const std::vector<float> through_entry = product(f.entry, shapes[i]);
      const int fused = fused_calls, barcelona = barcelona_calls;
      const char* route = "generic";
      const std::vector<float>* direct = &generic;
      std::vector<float> variant;
      if (fused + barcelona > 1 || (fused == 1 && barcelona == 1)) {
        route = "several";
      } else if (fused == 1) {
        route = "bdz";
        variant = product(f.fused, shapes[i]);
        direct = &variant;
      } else if (barcelona == 1) {
        route = "brc";
        variant = product(f.barcelona, shapes[i]);
        direct = &variant;
      }
      printf("%s%zu=%s,%d,%d\n", f.name, i, route, same_bits(through_entry, *direct) ? 1 : 0,
             same_bits(through_entry, generic) ? 0 : 1);
    }
  }
  return 0;
}
