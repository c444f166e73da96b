// The controlled process exit. Fatal conditions (an unsupported processor, a
// failed start-up, a full clean-up list) end the process only through here,
// so that an application can install a handler that, for example, records
// the condition and carries on; the caller then returns without computing.
#include <stdlib.h>

#include "service/zeb_service.h"

namespace {
zeb_exit_handler custom_core_exit = nullptr;
}

extern "C" {

void zeb_serv_set_exit_handler(zeb_exit_handler handler) noexcept {
  __atomic_store_n(&custom_core_exit, handler, __ATOMIC_RELEASE);
}

int zeb_serv_exit(int code) noexcept {
  zeb_exit_handler handler = __atomic_load_n(&custom_core_exit, __ATOMIC_ACQUIRE);
  if (handler != nullptr) return handler(code);
  exit(code);
}

}  // extern "C"
