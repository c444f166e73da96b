// The shared parts of the entry wrappers, and the forwarding shims through
// which the entry layer reaches the services.
#include "interfaces/entry.h"

#include <stdarg.h>
#include <string.h>

#include "service/zeb_service.h"

namespace zeb::entry {

int32_t trace_word::resolve() {
  const int32_t* live = zeb_serv_iface_verbose_mode();
  pointer_.store(live, std::memory_order_relaxed);
  return __atomic_load_n(live, __ATOMIC_RELAXED);
}

void write_trace(double elapsed, const char* format, ...) {
  char line[trace_capacity];
  memset(line, 0, sizeof line);
  va_list args;
  va_start(args, format);
  zeb_serv_vsnprintf_s(line, sizeof line, trace_capacity - 1, format, args);
  va_end(args);
  line[trace_capacity - 1] = '\0';
  zeb_serv_iface_print_verbose_info(interface_ilp64, line, elapsed);
}

}  // namespace zeb::entry

extern "C" {

int32_t* zeb_serv_iface_verbose_mode(void) noexcept { return zeb_serv_verbose_mode(); }

double zeb_serv_iface_dsecnd(void) noexcept { return zeb_serv_dsecnd(); }

void zeb_serv_iface_print_verbose_info(int interface_code, const char* text,
                                       double elapsed) noexcept {
  zeb_serv_print_verbose_info(interface_code, text, elapsed);
}

}  // extern "C"
