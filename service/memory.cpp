// The memory manager's front: its settings and one-time set-up, the
// allocator hooks, plain aligned blocks, the statistics and the executable
// mappings. The per-thread banks live in memory_banks.cpp, the internal
// allocator and high-bandwidth memory in memkind.cpp.
//
// A plain block p carries a 24-byte header just below it: the address the
// system allocator returned (0 marks an invalid block), the total size
// taken from it (size + alignment + 24), and the effective alignment. The
// header is what lets zeb_serv_free and zeb_serv_realloc work from p alone.
#include "service/memory.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "service/memory_internal.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {

using zeb::memory::minimum_alignment;
using zeb::memory::plain_header_size;

// Executable mappings are whole pages.
constexpr size_t page_size = 4096;
// Room for an environment value: zeb_serv_getenv counts at most 4096
// characters, so every value fits and an empty one is the only "unset".
constexpr int64_t setting_capacity = 4097;
// The high-bandwidth limit is given in mebibytes.
constexpr int mebibyte_shift = 20;
constexpr int64_t no_limit = -1;

// ---- Settings ----------------------------------------------------------------

int32_t settings_read = 0;
volatile int32_t settings_lock = 0;
int32_t fast_mm_off = 0;

// The high-bandwidth limit in bytes: a decimal number of mebibytes; a
// negative number, or text that is not a number, means no limit.
int64_t parse_memory_limit(const char* text) {
  char* end = nullptr;
  long long mebibytes = strtoll(text, &end, 10);
  if (end == text || *end != '\0' || mebibytes < 0) return no_limit;
  if (mebibytes > (INT64_MAX >> mebibyte_shift)) return INT64_MAX;
  return static_cast<int64_t>(mebibytes) << mebibyte_shift;
}

// Reads ZEB_DISABLE_FAST_MM and ZEB_FAST_MEMORY_LIMIT; the caller holds the
// settings lock.
void read_settings_locked() {
  char value[setting_capacity];
  if (zeb_serv_getenv("ZEB_DISABLE_FAST_MM", value, sizeof value) > 0) fast_mm_off = 1;
  int64_t limit = no_limit;
  if (zeb_serv_getenv("ZEB_FAST_MEMORY_LIMIT", value, sizeof value) > 0)
    limit = parse_memory_limit(value);
  zeb::memory::memkind_set_initial_limit(limit);
  __atomic_store_n(&settings_read, 1, __ATOMIC_RELEASE);
}

void ensure_settings() {
  if (__atomic_load_n(&settings_read, __ATOMIC_ACQUIRE) != 0) return;
  zeb_serv_lock(&settings_lock);
  if (__atomic_load_n(&settings_read, __ATOMIC_ACQUIRE) == 0) read_settings_locked();
  zeb_serv_unlock(&settings_lock);
}

// ---- One-time set-up and the system allocator ----------------------------------

struct system_allocator {
  void* (*allocate)(size_t size);
  void* (*reallocate)(void* pointer, size_t size);
  void (*release)(void* pointer);
};

system_allocator chosen_allocator;
int32_t initialised = 0;
volatile int32_t init_lock = 0;

bool hooks_unchanged() {
  return i_malloc == &malloc && i_calloc == &calloc && i_realloc == &realloc && i_free == &free;
}

// ---- Statistics ----------------------------------------------------------------

// The current bytes and blocks are always kept, so that switching the
// statistics on later measures from a true base; the peak is followed only
// while they are on.
struct statistics {
  int64_t bytes;
  int64_t blocks;
  int64_t peak;
  int32_t enabled;
  volatile int32_t lock;
};
statistics stats;

// ---- Plain blocks ---------------------------------------------------------------

struct plain_header {
  uint64_t raw;    // address from the system allocator; 0 = invalid block
  uint64_t total;  // bytes taken from the system allocator
  uint32_t alignment;
};

void write_header(char* block, uint64_t raw, uint64_t total, uint32_t alignment) {
  char* header = block - plain_header_size;
  memcpy(header, &raw, sizeof raw);
  memcpy(header + 8, &total, sizeof total);
  memcpy(header + 16, &alignment, sizeof alignment);
}

plain_header read_header(const char* block) {
  const char* header = block - plain_header_size;
  plain_header h;
  memcpy(&h.raw, header, sizeof h.raw);
  memcpy(&h.total, header + 8, sizeof h.total);
  memcpy(&h.alignment, header + 16, sizeof h.alignment);
  return h;
}

// The aligned address inside a block obtained at raw: the header always
// fits below it and size bytes above it.
char* place_in_block(uintptr_t raw, size_t alignment) {
  return reinterpret_cast<char*>((raw + alignment + plain_header_size) & ~(alignment - 1));
}

void count_plain(int64_t bytes, int32_t blocks) {
  zeb::memory::thread_count_plain(bytes, blocks);
  zeb::memory::statistics_add(bytes, blocks);
}

size_t round_to_pages(size_t size) {
  if (size > SIZE_MAX - (page_size - 1)) return 0;
  return (size + page_size - 1) & ~(page_size - 1);
}

}  // namespace

namespace zeb::memory {

void mm_init() noexcept {
  if (__atomic_load_n(&initialised, __ATOMIC_ACQUIRE) != 0) return;
  memkind_state memkind = memkind_state::absent;
  zeb_serv_lock(&init_lock);
  if (__atomic_load_n(&initialised, __ATOMIC_ACQUIRE) == 0) {
    ensure_settings();
    memkind = memkind_open();
    // The application's hooks win if it replaced any of them; only our own
    // allocator knows how to place blocks in high-bandwidth memory.
    if (hooks_unchanged())
      chosen_allocator = {mm_internal_malloc, mm_internal_realloc, mm_internal_free};
    else
      chosen_allocator = {i_malloc, i_realloc, i_free};
    __atomic_store_n(&initialised, 1, __ATOMIC_RELEASE);
  }
  zeb_serv_unlock(&init_lock);
  // Printed outside the lock: the verbose service may itself allocate.
  if (memkind == memkind_state::too_old && *zeb_serv_verbose_mode() != 0) {
    zeb_serv_fprintf_stdout_s("%s\n", "Minimal supported version of the memkind library is 1.1.0");
    fflush(stdout);
  }
}

int effective_alignment(int alignment) noexcept {
  bool power_of_two = alignment > 0 && (alignment & (alignment - 1)) == 0;
  return power_of_two && alignment >= minimum_alignment ? alignment : minimum_alignment;
}

bool mm_initialised() noexcept { return __atomic_load_n(&initialised, __ATOMIC_ACQUIRE) != 0; }

bool fast_mm_enabled() noexcept { return __atomic_load_n(&fast_mm_off, __ATOMIC_RELAXED) == 0; }

void* system_malloc(size_t size) noexcept { return chosen_allocator.allocate(size); }

void* system_realloc(void* pointer, size_t size) noexcept {
  return chosen_allocator.reallocate(pointer, size);
}

void system_free(void* pointer) noexcept { chosen_allocator.release(pointer); }

void statistics_add(int64_t bytes, int64_t blocks) noexcept {
  int64_t now = __atomic_add_fetch(&stats.bytes, bytes, __ATOMIC_RELAXED);
  __atomic_add_fetch(&stats.blocks, blocks, __ATOMIC_RELAXED);
  if (bytes <= 0 || __atomic_load_n(&stats.enabled, __ATOMIC_RELAXED) == 0) return;
  zeb_serv_lock(&stats.lock);
  if (now > stats.peak) stats.peak = now;
  zeb_serv_unlock(&stats.lock);
}

}  // namespace zeb::memory

extern "C" {

// The allocator hooks: an application may point them at its own functions
// before its first call; the manager looks at them once, in mm_init.
void* (*i_malloc)(size_t size) = malloc;
void* (*i_calloc)(size_t count, size_t size) = calloc;
void* (*i_realloc)(void* pointer, size_t size) = realloc;
void (*i_free)(void* pointer) = free;

void* zeb_serv_malloc(size_t size, int alignment) noexcept {
  if (size == 0) return nullptr;
  zeb::memory::mm_init();
  size_t effective = static_cast<size_t>(zeb::memory::effective_alignment(alignment));
  if (size > SIZE_MAX - effective - plain_header_size) return nullptr;
  size_t total = size + effective + plain_header_size;
  void* raw = zeb::memory::system_malloc(total);
  if (raw == nullptr) return nullptr;
  char* block = place_in_block(reinterpret_cast<uintptr_t>(raw), effective);
  write_header(block, reinterpret_cast<uintptr_t>(raw), total, static_cast<uint32_t>(effective));
  count_plain(static_cast<int64_t>(total), 1);
  return block;
}

void* zeb_serv_calloc(size_t count, size_t size, int alignment) noexcept {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  void* block = zeb_serv_malloc(bytes, alignment);
  if (block != nullptr) memset(block, 0, bytes);
  return block;
}

void* zeb_serv_realloc(void* pointer, size_t size) noexcept {
  if (pointer == nullptr) return zeb_serv_malloc(size, minimum_alignment);
  char* block = static_cast<char*>(pointer);
  plain_header header = read_header(block);
  if (header.raw == 0) return nullptr;
  zeb::memory::mm_init();
  size_t offset = static_cast<size_t>(reinterpret_cast<uintptr_t>(block) - header.raw);
  size_t usable = static_cast<size_t>(header.total) - offset;
  if (usable >= size) return block;

  size_t alignment = header.alignment;
  if (size > SIZE_MAX - alignment - plain_header_size) return nullptr;
  size_t total = size + alignment + plain_header_size;
  void* raw = zeb::memory::system_realloc(reinterpret_cast<void*>(header.raw), total);
  if (raw == nullptr) return nullptr;  // the old block is untouched
  char* moved = block;
  if (reinterpret_cast<uintptr_t>(raw) != header.raw) {
    // The data sit at their old offset in the new block; the aligned
    // position may be elsewhere, so move them there.
    moved = place_in_block(reinterpret_cast<uintptr_t>(raw), alignment);
    memmove(moved, static_cast<char*>(raw) + offset, usable);
  }
  write_header(moved, reinterpret_cast<uintptr_t>(raw), total, static_cast<uint32_t>(alignment));
  count_plain(static_cast<int64_t>(total) - static_cast<int64_t>(header.total), 0);
  return moved;
}

void zeb_serv_free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  plain_header header = read_header(static_cast<char*>(pointer));
  if (header.raw == 0) return;
  zeb::memory::mm_init();
  count_plain(-static_cast<int64_t>(header.total), -1);
  zeb::memory::system_free(reinterpret_cast<void*>(header.raw));
}

int64_t zeb_serv_peak_mem_usage(int mode) noexcept {
  int64_t result = -1;
  zeb_serv_lock(&stats.lock);
  bool enabled = stats.enabled != 0;
  switch (mode) {
    case 0:
      __atomic_store_n(&stats.enabled, 0, __ATOMIC_RELAXED);
      result = 0;
      break;
    case 1:
      stats.peak = 0;
      __atomic_store_n(&stats.enabled, 1, __ATOMIC_RELAXED);
      result = 0;
      break;
    case 2:
      result = enabled ? stats.peak : -1;
      break;
    case -1:
      if (enabled) {
        result = stats.peak;
        stats.peak = __atomic_load_n(&stats.bytes, __ATOMIC_RELAXED);
      }
      break;
    default:
      break;
  }
  zeb_serv_unlock(&stats.lock);
  return result;
}

int zeb_serv_disable_fast_mm(void) noexcept {
  int switched = 0;
  zeb_serv_lock(&settings_lock);
  if (__atomic_load_n(&settings_read, __ATOMIC_ACQUIRE) == 0) {
    // Only before first use: once buffers are cached, the deallocation
    // path must keep recognising them.
    read_settings_locked();
    if (fast_mm_off == 0) {
      __atomic_store_n(&fast_mm_off, 1, __ATOMIC_RELAXED);
      switched = 1;
    }
  }
  zeb_serv_unlock(&settings_lock);
  return switched;
}

int zeb_serv_get_fast_mm_status(void) noexcept {
  ensure_settings();
  return zeb::memory::fast_mm_enabled() ? 0 : 1;
}

void* zeb_serv_jit_alloc(size_t size) noexcept {
  size_t rounded = round_to_pages(size);
  if (rounded == 0) return nullptr;
  void* mapping = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  zeb::memory::mm_init();
  count_plain(static_cast<int64_t>(rounded), 1);
  return mapping;
}

int zeb_serv_jit_set_exec(void* pointer, size_t size, int flag) noexcept {
  size_t rounded = round_to_pages(size);
  if (pointer == nullptr || rounded == 0) return 0;
  int protection = flag != 0 ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE;
  return mprotect(pointer, rounded, protection) == 0 ? 1 : 0;
}

void zeb_serv_jit_free(void* pointer, size_t size) noexcept {
  size_t rounded = round_to_pages(size);
  if (pointer == nullptr || rounded == 0) return;
  if (munmap(pointer, rounded) != 0) return;
  count_plain(-static_cast<int64_t>(rounded), -1);
}

}  // extern "C"
