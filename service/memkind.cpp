// The memory manager's internal allocator and its optional high-bandwidth
// memory.
//
// On processors with on-package high-bandwidth memory, the memkind library
// (opened at run time, never linked) can place blocks there. Every block of
// the internal allocator carries a 32-byte header recording where it came
// from: the address obtained, a flag that is 1 for high-bandwidth memory,
// the size including the header, and the page size used. Freeing reads the
// header and returns the memory to where it came from.
//
// High-bandwidth memory may be capped (ZEB_FAST_MEMORY_LIMIT or
// zeb_serv_set_memory_limit). The remaining allowance is reserved before a
// block is requested and given back when the request fails or the block is
// freed, all under one lock, so concurrent requests never overshoot it.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "service/memory.h"
#include "service/memory_internal.h"
#include "service/topology.h"
#include "service/zeb_service.h"

namespace {

constexpr size_t internal_header_size = 32;
constexpr uint64_t small_page = 4096;
constexpr uint64_t large_page = 2097152;  // 2 MiB
// memkind's page-size kinds for hbw_posix_memalign_psize.
constexpr int memkind_pagesize_4kb = 1;
constexpr int memkind_pagesize_2mb = 2;
// The oldest memkind whose interface we rely on is 1.1.0; versions are
// numbered major * 1000000 + minor * 1000 + patch.
constexpr int memkind_newest_unsupported = 1000999;
constexpr int64_t no_limit = -1;
constexpr int high_bandwidth_kind = 1;
constexpr int mebibyte_shift = 20;

// The features of a processor with high-bandwidth memory: AVX512F, ER, PF
// and CD.
constexpr uint64_t high_bandwidth_features =
    zeb_feature_avx512f | zeb_feature_avx512er | zeb_feature_avx512pf | zeb_feature_avx512cd;

struct internal_header {
  uint64_t raw;             // address obtained from malloc or memkind
  uint64_t high_bandwidth;  // 1 when it came from memkind
  uint64_t size;            // bytes obtained, this header included
  uint64_t page_size;       // 2 MiB or 4096 (4096 for ordinary memory)
};
static_assert(sizeof(internal_header) == internal_header_size, "header layout");

typedef int (*version_function)(void);
typedef int (*aligned_alloc_function)(void** memptr, size_t alignment, size_t size, int pagesize);
typedef void (*free_function)(void* pointer);

struct memkind_functions {
  aligned_alloc_function allocate;
  free_function release;
};
memkind_functions memkind;  // both null unless memkind is in use

// The remaining allowance when a limit is set, and the high-bandwidth bytes
// currently held, under one lock.
struct fast_memory_account {
  int32_t limited;
  int64_t remaining;
  int64_t held;
  volatile int32_t lock;
};
fast_memory_account account;

bool memkind_in_use() { return __atomic_load_n(&memkind.allocate, __ATOMIC_ACQUIRE) != nullptr; }

// Reserves size bytes of the allowance; false when the limit forbids it.
bool reserve_fast_memory(int64_t size) {
  zeb_serv_lock(&account.lock);
  bool allowed = account.limited == 0 || account.remaining > size;
  if (allowed) {
    if (account.limited != 0) account.remaining -= size;
    account.held += size;
  }
  zeb_serv_unlock(&account.lock);
  return allowed;
}

void return_fast_memory(int64_t size) {
  zeb_serv_lock(&account.lock);
  if (account.limited != 0) account.remaining += size;
  account.held -= size;
  zeb_serv_unlock(&account.lock);
}

// High-bandwidth memory with 2 MiB pages, else with 4 KiB pages.
void* allocate_fast(size_t size, uint64_t& page_size) {
  void* raw = nullptr;
  if (memkind.allocate(&raw, large_page, size, memkind_pagesize_2mb) == 0 && raw != nullptr) {
    page_size = large_page;
    return raw;
  }
  raw = nullptr;
  if (memkind.allocate(&raw, small_page, size, memkind_pagesize_4kb) == 0 && raw != nullptr) {
    page_size = small_page;
    return raw;
  }
  return nullptr;
}

internal_header* header_of(void* pointer) {
  return reinterpret_cast<internal_header*>(static_cast<char*>(pointer) - internal_header_size);
}

}  // namespace

namespace zeb::memory {

memkind_state memkind_open() noexcept {
  uint64_t features = zeb_serv_feature_word(0);
  if ((features & high_bandwidth_features) != high_bandwidth_features) return memkind_state::absent;
  if (zeb_serv_libc_is_static() != 0) return memkind_state::absent;
  void* library = dlopen("libmemkind.so", RTLD_GLOBAL | RTLD_LAZY);
  if (library == nullptr) return memkind_state::absent;
  version_function version = reinterpret_cast<version_function>(dlsym(library, "memkind_get_version"));
  if (version == nullptr) {
    dlclose(library);
    return memkind_state::absent;
  }
  if (version() <= memkind_newest_unsupported) {
    dlclose(library);
    return memkind_state::too_old;
  }
  auto allocate =
      reinterpret_cast<aligned_alloc_function>(dlsym(library, "hbw_posix_memalign_psize"));
  auto release = reinterpret_cast<free_function>(dlsym(library, "hbw_free"));
  if (allocate == nullptr || release == nullptr) {
    dlclose(library);
    return memkind_state::absent;
  }
  // The library stays open for the life of the process: blocks from it may
  // be returned at any time, even after finalisation.
  memkind.release = release;
  __atomic_store_n(&memkind.allocate, allocate, __ATOMIC_RELEASE);
  return memkind_state::in_use;
}

void memkind_set_initial_limit(int64_t bytes) noexcept {
  zeb_serv_lock(&account.lock);
  account.limited = bytes < 0 ? 0 : 1;
  account.remaining = bytes < 0 ? 0 : bytes - account.held;
  zeb_serv_unlock(&account.lock);
}

void* mm_internal_malloc(size_t size) noexcept {
  if (size > SIZE_MAX - internal_header_size) return nullptr;
  size_t total = size + internal_header_size;
  void* raw = nullptr;
  uint64_t page_size = small_page;
  bool fast = false;
  if (memkind_in_use() && total <= static_cast<size_t>(INT64_MAX) &&
      reserve_fast_memory(static_cast<int64_t>(total))) {
    raw = allocate_fast(total, page_size);
    fast = raw != nullptr;
    if (!fast) {
      return_fast_memory(static_cast<int64_t>(total));
      page_size = small_page;
    }
  }
  if (raw == nullptr) raw = malloc(total);
  if (raw == nullptr) return nullptr;
  internal_header header = {reinterpret_cast<uintptr_t>(raw), fast ? 1u : 0u, total, page_size};
  memcpy(raw, &header, sizeof header);
  return static_cast<char*>(raw) + internal_header_size;
}

void mm_internal_free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  internal_header header;
  memcpy(&header, header_of(pointer), sizeof header);
  void* raw = reinterpret_cast<void*>(header.raw);
  if (header.high_bandwidth != 0) {
    memkind.release(raw);
    return_fast_memory(static_cast<int64_t>(header.size));
  } else {
    free(raw);
  }
}

void* mm_internal_realloc(void* pointer, size_t size) noexcept {
  if (pointer == nullptr) return mm_internal_malloc(size);
  // Always anew: the new size may belong in a different kind of memory.
  void* fresh = mm_internal_malloc(size);
  if (fresh == nullptr) return nullptr;
  internal_header header;
  memcpy(&header, header_of(pointer), sizeof header);
  size_t old_size = static_cast<size_t>(header.size) - internal_header_size;
  memcpy(fresh, pointer, old_size < size ? old_size : size);
  mm_internal_free(pointer);
  return fresh;
}

}  // namespace zeb::memory

extern "C" {

int zeb_serv_set_memory_limit(int kind, int64_t mebibytes) noexcept {
  zeb::memory::mm_init();
  if (kind != high_bandwidth_kind || !memkind_in_use()) return 0;
  zeb_serv_lock(&account.lock);
  if (account.limited == 0 && mebibytes >= 0) {
    int64_t bytes = mebibytes > (INT64_MAX >> mebibyte_shift) ? INT64_MAX
                                                              : mebibytes << mebibyte_shift;
    // The limit covers what is held already, so that freeing those blocks
    // later cannot lift the allowance above it.
    account.remaining = bytes - account.held;
    account.limited = 1;
  }
  zeb_serv_unlock(&account.lock);
  return 1;
}

int64_t zeb_serv_check_fast_memory_size(void) noexcept {
  zeb::memory::mm_init();
  zeb_serv_lock(&account.lock);
  int64_t remaining = account.limited != 0 ? account.remaining : no_limit;
  zeb_serv_unlock(&account.lock);
  return remaining;
}

}  // extern "C"
