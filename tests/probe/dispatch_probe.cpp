// A child process for the dispatch tests: it makes its first library calls
// under whatever environment the test gave it and reports what the library
// decided, one "key=value" line each.
//
//   zeb_probe [--threads N] [--set-branch V] [--calls N] [--switch-on]
//             [--trace-threads N]
//
// --threads N        N threads make their first call at the same moment
// --set-branch V     zeb_serv_cbwr_set(V) before any computational call
// --calls N          N more SAXPBY calls of length 1000 (traced when on)
// --switch-on        one untraced call, then zeb_serv_verbose(1) and a call
// --trace-threads N  N threads make 100 calls each at the same moment
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "service/cbwr.h"
#include "service/verbose.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {
std::atomic<int> resolutions{0};
pthread_barrier_t start_line;

// Inputs for which a fused multiply-add and separate rounding differ:
// alpha*x = 1 + 2^-11 + 2^-24 exactly, beta*y = -1. Rounded separately the
// 2^-24 is lost; fused it survives.
constexpr float alpha = 1.0f + 0x1p-12f;
constexpr float beta = 1.0f;
constexpr int length = 40;

float update_once() {
  std::vector<float> x(length, 1.0f + 0x1p-12f), y(length, -1.0f);
  zeb_int n = length, inc = 1;
  saxpby_(&n, &alpha, x.data(), &inc, &beta, y.data(), &inc);
  for (float value : y)
    if (value != y[0]) return -1.0f;
  return y[0];
}

void* first_call(void*) {
  pthread_barrier_wait(&start_line);
  update_once();
  return nullptr;
}

void thousand_element_call() {
  static std::vector<float> x(1000, 1.0f), y(1000, 2.0f);
  const zeb_int n = 1000, inc = 1;
  const float a = 0.5f, b = 0.25f;
  saxpby_(&n, &a, x.data(), &inc, &b, y.data(), &inc);
}

void* many_calls(void*) {
  pthread_barrier_wait(&start_line);
  std::vector<float> x(1000, 1.0f), y(1000, 2.0f);
  const zeb_int n = 1000, inc = 1;
  const float a = 0.5f, b = 0.25f;
  for (int call = 0; call < 100; ++call) saxpby_(&n, &a, x.data(), &inc, &b, y.data(), &inc);
  return nullptr;
}

void run_threads(int count, void* (*body)(void*)) {
  pthread_barrier_init(&start_line, nullptr, static_cast<unsigned>(count));
  std::vector<pthread_t> ids(static_cast<size_t>(count));
  for (pthread_t& id : ids) pthread_create(&id, nullptr, body, nullptr);
  for (pthread_t id : ids) pthread_join(id, nullptr);
  pthread_barrier_destroy(&start_line);
}
}  // namespace

// The class resolution reads the reproducibility branch exactly once, while
// it holds the processor lock; counting the reads here counts resolutions.
extern "C" int zeb_serv_cbwr_get_nolock(int which) noexcept {
  using getter = int (*)(int);
  static getter library = reinterpret_cast<getter>(dlsym(RTLD_NEXT, "zeb_serv_cbwr_get_nolock"));
  resolutions.fetch_add(1);
  return library(which);
}

int main(int argc, char** argv) {
  int threads = 0, calls = 0, trace_threads = 0;
  bool switch_on = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = atoi(argv[++i]);
    if (strcmp(argv[i], "--calls") == 0 && i + 1 < argc) calls = atoi(argv[++i]);
    if (strcmp(argv[i], "--trace-threads") == 0 && i + 1 < argc) trace_threads = atoi(argv[++i]);
    if (strcmp(argv[i], "--switch-on") == 0) switch_on = true;
    if (strcmp(argv[i], "--set-branch") == 0 && i + 1 < argc)
      printf("set_before=%d\n", zeb_serv_cbwr_set(atoi(argv[++i])));
  }

  if (switch_on) {
    thousand_element_call();
    zeb_serv_verbose(1);
    thousand_element_call();
  }
  for (int call = 0; call < calls; ++call) thousand_element_call();
  if (trace_threads > 0) run_threads(trace_threads, many_calls);
  if (threads > 0) run_threads(threads, first_call);
  if (calls > 0 || trace_threads > 0 || switch_on) zeb_serv_verbose(0);
  float result = update_once();
  printf("class=%d\n", zeb_serv_cpu_detect());
  printf("vml=%d\n", zeb_serv_vml_cpu_detect());
  printf("family=%s\n", zeb_serv_kernel_family());
  printf("fused=%d\n", result == 0x1p-11f + 0x1p-24f ? 1 : (result == 0x1p-11f ? 0 : -1));
  printf("resolutions=%d\n", resolutions.load());
  printf("cbwr=%d\n", zeb_serv_cbwr_get(-1));
  // Once a computational call has fixed the class, the branch is frozen.
  int current = zeb_serv_cbwr_get(-1);
  printf("set_current_after=%d\n", zeb_serv_cbwr_set(current));
  printf("set12_after=%d\n", zeb_serv_cbwr_set(12));
  return 0;
}
