// A child process for the error-handler tests. Built three times: plain,
// with its own xerbla_ (ZEB_PROBE_DEFINES_XERBLA_), and with its own xerbla
// (ZEB_PROBE_DEFINES_XERBLA). Each mode reports one bad SGEMM argument the
// way the library's entry wrappers do: install cdecl_xerbla as the handler
// interface, then check the arguments.
//
//   zeb_xerbla_probe report | installed-first | concurrent | default
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "interfaces/argument_checks.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {

void report_bad_argument(int64_t position) {
  zeb_set_xerbla_interface(cdecl_xerbla);
  int64_t m = 4, n = 4, k = 4, ld = 4;
  (position == 3 ? m : n) = -1;
  const float one = 1.0f;
  zeb_blas_errchk_sgemm("N", "N", &m, &n, &k, &one, nullptr, &ld, nullptr, &ld, &one, nullptr, &ld,
                        1, 1);
}

void own_handler(const char*, const int64_t* info, int64_t) {
  printf("own handler: info=%lld\n", static_cast<long long>(*info));
}
void other_handler(const char*, const int64_t* info, int64_t) {
  printf("other handler: info=%lld\n", static_cast<long long>(*info));
}

std::atomic<int> handler_calls[16];
template <int index>
void numbered_handler(const char*, const int64_t*, int64_t) {
  handler_calls[index].fetch_add(1);
}
template <int... index>
constexpr zeb_xerbla_handler numbered[] = {numbered_handler<index>...};
constexpr const zeb_xerbla_handler* handlers =
    numbered<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;

pthread_barrier_t start_line;
void* install_numbered(void* argument) {
  pthread_barrier_wait(&start_line);
  zeb_serv_set_xerbla_interface(handlers[reinterpret_cast<intptr_t>(argument)]);
  return nullptr;
}

}  // namespace

#if defined(ZEB_PROBE_DEFINES_XERBLA_) || defined(ZEB_PROBE_DEFINES_XERBLA)
#ifdef ZEB_PROBE_DEFINES_XERBLA_
extern "C" void xerbla_(const char* name, const zeb_int* info, zeb_int length) noexcept {
#else
extern "C" void xerbla(const char* name, const zeb_int* info, zeb_int length) noexcept {
#endif
  printf("application handler: name=[%.*s] length=%lld info=%lld\n", static_cast<int>(length),
         name, static_cast<long long>(length), static_cast<long long>(*info));
}
#endif

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "report";
  if (strcmp(mode, "installed-first") == 0) {
    zeb_serv_set_xerbla_interface(own_handler);
    report_bad_argument(3);
    zeb_xerbla_handler previous = zeb_serv_set_xerbla(other_handler);
    printf("replaced: previous was %s\n", previous == own_handler ? "own" : "something else");
    report_bad_argument(4);
  } else if (strcmp(mode, "concurrent") == 0) {
    constexpr int thread_count = 16;
    pthread_barrier_init(&start_line, nullptr, thread_count);
    std::vector<pthread_t> ids(thread_count);
    for (intptr_t t = 0; t < thread_count; ++t)
      pthread_create(&ids[t], nullptr, install_numbered, reinterpret_cast<void*>(t));
    for (pthread_t id : ids) pthread_join(id, nullptr);
    report_bad_argument(3);
    int called = 0;
    for (std::atomic<int>& calls : handler_calls) called += calls.load() > 0;
    printf("handlers called: %d\n", called);
  } else {
    report_bad_argument(3);
  }
  return 0;
}
