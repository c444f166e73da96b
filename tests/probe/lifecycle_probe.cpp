// A child process for the lifecycle tests: the clean-up lists and the
// finaliser act once per process, so each mode runs in a fresh one and
// reports what happened, one "key=value" line each. Clean-up actions write
// with write(2), unbuffered, so that lines written while the process ends
// are not lost.
//
//   zeb_lifecycle_probe overflow        register core clean-ups until full
//   zeb_lifecycle_probe finalize-twice  finalise twice by hand
//   zeb_lifecycle_probe at-exit         leave finalisation to the unload
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "service/lifecycle.h"
#include "service/memory.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {

void write_text(const char* text) {
  ssize_t ignored = write(1, text, strlen(text));
  (void)ignored;
}

int exit_handler_calls = 0;
int exit_handler(int code) {
  ++exit_handler_calls;
  printf("exit_code=%d\n", code);
  fflush(stdout);
  return 0;
}

void write_argument(void* argument) { write_text(static_cast<const char*>(argument)); }

char numbers[40][8];

void report_stat(const char* prefix) {
  int32_t blocks = -1;
  long long bytes = static_cast<long long>(zeb_serv_mem_stat(&blocks));
  printf("%s_bytes=%lld\n%s_blocks=%d\n", prefix, bytes, prefix, static_cast<int>(blocks));
  fflush(stdout);
}

int run_overflow() {
  zeb_serv_set_exit_handler(exit_handler);
  int registered = 0;
  for (int i = 0; i < 40 && exit_handler_calls == 0; ++i) {
    snprintf(numbers[i], sizeof numbers[i], "%d,", i);
    zeb_serv_core_register_cleanup(write_argument, numbers[i]);
    if (exit_handler_calls == 0) ++registered;
  }
  printf("registered=%d\n", registered);
  fflush(stdout);
  // The entries run last first; the refused one is not among them.
  write_text("ran=");
  zeb_serv_core_cleanup();
  write_text("\n");
  return 0;
}

void sycl_destructor() { write_text("sycl\n"); }

int run_finalize_twice() {
  zeb_serv_core_register_cleanup(write_argument, const_cast<char*>("core\n"));
  zeb_serv_thr_register_cleanup(write_argument, const_cast<char*>("threading\n"));
  zeb_serv_core_register_sycl_destructor(sycl_destructor);
  zeb_serv_deallocate(zeb_serv_allocate(10000, 64));
  report_stat("before");
  zeb_serv_finalize();
  zeb_serv_finalize();
  report_stat("after");
  write_text("returned\n");
  return 0;
}

int run_at_exit() {
  zeb_serv_core_register_cleanup(write_argument, const_cast<char*>("core\n"));
  zeb_serv_deallocate(zeb_serv_allocate(10000, 64));
  write_text("returned\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "overflow") == 0) return run_overflow();
  if (strcmp(mode, "finalize-twice") == 0) return run_finalize_twice();
  if (strcmp(mode, "at-exit") == 0) return run_at_exit();
  return 2;
}
