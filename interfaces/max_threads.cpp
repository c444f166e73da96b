// The maximum thread count under all of its exported names. The library is
// sequential, so the answer is always 1; the names exist so that programs
// written for a threaded library link and size their work correctly.
#include "service/topology.h"
#include "zeb.h"

extern "C" {

int zeb_get_max_threads(void) noexcept { return zeb_serv_get_max_threads(); }

#define ZEB_MAX_THREADS_ALIAS(name) \
  int name(void) noexcept __attribute__((alias("zeb_get_max_threads")));

ZEB_MAX_THREADS_ALIAS(zeb_get_max_threads_)
ZEB_MAX_THREADS_ALIAS(ZEB_GET_MAX_THREADS)
ZEB_MAX_THREADS_ALIAS(ZEB_Get_Max_Threads)

#undef ZEB_MAX_THREADS_ALIAS

}  // extern "C"
