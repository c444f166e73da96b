// Writing trace lines. The verbose-mode word stays 0 until call tracing is
// switched on, so nothing reaches this printer yet beyond the plain line.
#include <stdio.h>

#include "service/zeb_service.h"

namespace {
volatile int32_t print_lock = 0;
}

extern "C" {

void zeb_serv_print_verbose_info(int interface_code, const char* text, double elapsed) noexcept {
  (void)interface_code;
  zeb_serv_lock(&print_lock);
  printf("ZEB_VERBOSE %s %.2fs\n", text, elapsed);
  fflush(stdout);
  zeb_serv_unlock(&print_lock);
}

}  // extern "C"
