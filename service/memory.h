// The memory manager: all memory the library takes for itself.
//
// Theory of operation. Two kinds of memory come from here:
//
//  - plain aligned blocks (zeb_serv_malloc and its relatives), each with a
//    24-byte header in front of the address handed out: the address the
//    system allocator returned, the total size taken from it, and the
//    effective alignment;
//  - scratch buffers (zeb_serv_allocate / zeb_serv_deallocate): every thread
//    keeps a bank of up to five blocks that stay allocated after release and
//    are handed out again by size (an exact fit first, else the best larger
//    fit), so repeated calls of a routine never reach the system allocator.
//
// Threads are numbered in the order they first need a bank. The thread
// registry keeps one 64-byte entry per number (the bank's address) in
// segments that double in size, and one spin-lock word per number for the
// first 1024 numbers; later numbers share a global word instead. Anything
// that touches every bank (releasing the caches, the statistics, the clean-up
// of an exiting thread) takes that global word exclusively together with all
// 1024 per-thread locks, so an owner holding its own lock never sees its bank
// disappear. A thread that exits while one of its buffers is still in use
// leaves its bank "orphaned"; whoever returns the last buffer frees it.
//
// An alignment that is not a power of two of at least 64 is taken as 64.
// Allocations never fail a computation: callers get null and take a path
// that needs no buffer.
//
// Declarations only: the family translation units include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---- Plain aligned blocks ----------------------------------------------
void* zeb_serv_malloc(size_t size, int alignment) noexcept;
void* zeb_serv_calloc(size_t count, size_t size, int alignment) noexcept;
void* zeb_serv_realloc(void* pointer, size_t size) noexcept;
void zeb_serv_free(void* pointer) noexcept;

// ---- Cached scratch buffers ---------------------------------------------
void* zeb_serv_allocate(size_t size, int alignment) noexcept;
void zeb_serv_deallocate(void* pointer) noexcept;
// Releases every cached buffer of every thread that is not in use.
void zeb_serv_free_buffers(void) noexcept;
// The same for the calling thread's bank only.
void zeb_serv_thread_free_buffers(void) noexcept;

// ---- Statistics ----------------------------------------------------------
// Bytes held by the manager; the number of blocks in *nbuffers when given.
int64_t zeb_serv_mem_stat(int32_t* nbuffers) noexcept;
// Mode 0: statistics off; 1: on, peak reset; 2: the peak; -1: the peak,
// then reset to the current bytes (-1 answers while statistics are off).
int64_t zeb_serv_peak_mem_usage(int mode) noexcept;

// ---- Settings --------------------------------------------------------------
// Switches the bank cache off before first use; 1 when it did.
int zeb_serv_disable_fast_mm(void) noexcept;
// 0 when the bank cache is on, 1 when it is off.
int zeb_serv_get_fast_mm_status(void) noexcept;
// Kind 1 (high-bandwidth memory) with memkind in use: sets the limit in MiB
// unless one is set already; 1 then, 0 otherwise.
int zeb_serv_set_memory_limit(int kind, int64_t mebibytes) noexcept;
// The high-bandwidth memory still allowed, in bytes; -1 without a limit.
int64_t zeb_serv_check_fast_memory_size(void) noexcept;

// ---- Executable memory -----------------------------------------------------
void* zeb_serv_jit_alloc(size_t size) noexcept;
// Read+execute when flag is non-zero, read+write otherwise; 1 on success.
int zeb_serv_jit_set_exec(void* pointer, size_t size, int flag) noexcept;
void zeb_serv_jit_free(void* pointer, size_t size) noexcept;

// ---- Lifecycle -------------------------------------------------------------
// The clean-up action that deletes one of the manager's thread-specific keys
// (its argument is the key's record); registered once per key.
void zeb_tls_destroy(void* key_record) noexcept;

// ---- Entry-layer shims -------------------------------------------------------
void* zeb_serv_iface_malloc(size_t size, int alignment) noexcept;
void zeb_serv_iface_free(void* pointer) noexcept;

}  // extern "C"

namespace zeb::memory {

// Requests above this size bypass the banks and become plain blocks.
inline constexpr size_t bank_bypass_size = 134217728;  // 128 MiB

// Slots in one thread's bank.
inline constexpr int bank_slots = 5;

// The smallest effective alignment.
inline constexpr int minimum_alignment = 64;

// Bytes of the plain-block header in front of the address handed out.
inline constexpr size_t plain_header_size = 24;

}  // namespace zeb::memory
