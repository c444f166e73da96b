// Release of the cached buffers under its public names, and the entry
// layer's shims into the memory manager.
//
// Every spelling is one function: zeb_free_buffers, with the others as
// aliases, so that an application may call whichever its language prefers.
#include "zeb.h"

#include "service/memory.h"

extern "C" {

void zeb_free_buffers(void) noexcept { zeb_serv_free_buffers(); }

#define ZEB_FREE_BUFFERS_ALIAS(name) \
  void name(void) noexcept __attribute__((alias("zeb_free_buffers")));

ZEB_FREE_BUFFERS_ALIAS(zeb_free_buffers_)
ZEB_FREE_BUFFERS_ALIAS(ZEB_FREE_BUFFERS)
ZEB_FREE_BUFFERS_ALIAS(ZEB_Free_Buffers)

#undef ZEB_FREE_BUFFERS_ALIAS

// The LAPACKE layer's work arrays.
void* zeb_serv_iface_malloc(size_t size, int alignment) noexcept {
  return zeb_serv_malloc(size, alignment);
}

void zeb_serv_iface_free(void* pointer) noexcept { zeb_serv_free(pointer); }

}  // extern "C"
