// A child process for the dispatch tests: it makes its first library calls
// under whatever environment the test gave it and reports what the library
// decided, one "key=value" line each.
//
//   zeb_probe [--threads N]
//
// With --threads, N threads make their first call at the same moment.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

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
  int threads = 0;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = atoi(argv[++i]);

  if (threads > 0) {
    pthread_barrier_init(&start_line, nullptr, static_cast<unsigned>(threads));
    std::vector<pthread_t> ids(static_cast<size_t>(threads));
    for (pthread_t& id : ids) pthread_create(&id, nullptr, first_call, nullptr);
    for (pthread_t id : ids) pthread_join(id, nullptr);
  }
  float result = update_once();
  printf("class=%d\n", zeb_serv_cpu_detect());
  printf("vml=%d\n", zeb_serv_vml_cpu_detect());
  printf("family=%s\n", zeb_serv_kernel_family());
  printf("fused=%d\n", result == 0x1p-11f + 0x1p-24f ? 1 : (result == 0x1p-11f ? 0 : -1));
  printf("resolutions=%d\n", resolutions.load());
  return 0;
}
