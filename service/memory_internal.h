// What the memory manager's units share among themselves: the one-time
// set-up, the system allocator it chose, and the counters. Not for use
// outside service/memory*.cpp.
//
// Declarations only.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zeb::memory {

// Sets the manager up once (settings, high-bandwidth memory, allocator);
// every entry point calls it first.
void mm_init() noexcept;
// Whether mm_init has completed: nothing is cached before it has.
bool mm_initialised() noexcept;
// The alignment used for a request: the requested one when it is a power
// of two of at least 64, else 64.
int effective_alignment(int alignment) noexcept;
// Whether the per-thread bank cache is on (valid after mm_init).
bool fast_mm_enabled() noexcept;

// The system allocator chosen by mm_init: the internal allocator (with
// high-bandwidth memory when available) or the application's hooks.
void* system_malloc(size_t size) noexcept;
void* system_realloc(void* pointer, size_t size) noexcept;
void system_free(void* pointer) noexcept;

// Process-wide statistics: bytes and blocks held, and the peak.
void statistics_add(int64_t bytes, int64_t blocks) noexcept;

// The calling thread's plain-block counters (kept in its bank record).
void thread_count_plain(int64_t bytes, int32_t blocks) noexcept;

// ---- The internal allocator and high-bandwidth memory (memkind.cpp) ----
enum class memkind_state { absent, in_use, too_old };
// Opens the memkind library when the processor and the C library qualify.
memkind_state memkind_open() noexcept;
// The high-bandwidth limit in bytes from the environment (-1: none).
void memkind_set_initial_limit(int64_t bytes) noexcept;

// The internal allocator: a 32-byte header in front of every block records
// where the memory came from, so that it goes back to the same place.
void* mm_internal_malloc(size_t size) noexcept;
void* mm_internal_realloc(void* pointer, size_t size) noexcept;
void mm_internal_free(void* pointer) noexcept;

}  // namespace zeb::memory
