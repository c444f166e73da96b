// The per-thread buffer banks of the memory manager: the thread registry,
// thread identity, the cache of up to five scratch buffers per thread, its
// release (on request, at thread exit, and for banks left orphaned), and the
// statistics that sum over every bank.
//
// Locking. A thread numbered 1 to 1024 guards its own registry entry with
// its own spin-lock word, each on a 64-byte line; later numbers register as
// sharers of the global word instead (add 2, wait while bit 0 is set). Whole-
// registry operations take the global word exclusively (0 -> 1, once no
// sharer is left) and then every per-thread lock in ascending order, so they
// exclude every owner. Outside those, a bank is only ever changed by its own
// thread; another thread returning a buffer touches nothing but the slot's
// in-use flag, which, like the handed-out address, is accessed atomically.
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include "service/lifecycle.h"
#include "service/memory.h"
#include "service/memory_internal.h"
#include "service/zeb_service.h"

namespace {

using zeb::memory::bank_slots;
using zeb::memory::effective_alignment;
using zeb::memory::mm_init;
using zeb::memory::statistics_add;
using zeb::memory::system_free;
using zeb::memory::system_malloc;

// Threads with their own lock word; later threads share the global word.
constexpr int64_t locked_threads = 1024;
// Entries of segment 0; segment k > 0 holds 1024 * 2^(k-1) more.
constexpr int64_t first_segment_entries = 1024;
constexpr int segment_count = 54;
// Segments start on a page boundary.
constexpr size_t segment_alignment = 4096;
constexpr size_t cache_line = 64;
// Failed attempts at the global word that spin before yielding: a holder
// of the whole registry takes 1024 locks, which is short but not instant.
constexpr int spins_before_yield = 5000;
// How often a thread retries for a number when the epoch keeps changing
// under it before it gives up and goes on unregistered.
constexpr int registration_attempts = 8;

struct bank_record {
  uint64_t raw[bank_slots];         // block from the system allocator; 0 = empty
  uint64_t handed[bank_slots];      // aligned address handed out (atomic)
  uint64_t requested[bank_slots];   // size last requested
  uint64_t block_size[bank_slots];  // requested size + alignment
  uint64_t in_use[bank_slots];      // atomic
  int32_t slots;                    // slots used so far, 0 to 5
  int32_t plain_blocks;             // statistics of this thread's plain blocks
  int64_t plain_bytes;
  int32_t orphaned;  // the thread exited while a buffer was still in use
};

struct alignas(cache_line) thread_entry {
  int32_t owner;
  bank_record* bank;  // atomic: other threads read it while searching
};

struct alignas(cache_line) lock_line {
  volatile int32_t word;
};

struct thread_registry {
  int64_t count;  // numbers handed out in the current epoch
  int64_t epoch;
  thread_entry* segment[segment_count];
  volatile int32_t segment_lock;
  volatile int32_t global_word;  // bit 0: held exclusively; 2 per sharer
  lock_line thread_lock[locked_threads];
};
thread_registry registry;

// Plain-block counters of bank records that were discarded.
struct carried_counters {
  int64_t bytes;
  int64_t blocks;
  volatile int32_t lock;
};
carried_counters carried;

// ---- Locks ------------------------------------------------------------------

void relax(int& failed) {
  if (failed < spins_before_yield) {
    ++failed;
    __builtin_ia32_pause();
  } else {
    sched_yield();
  }
}

// A per-thread lock word: uncontended except against whole-registry work,
// so it spins with pause only.
void lock_thread_word(volatile int32_t* word) {
  while (!zeb_serv_trylock(word)) __builtin_ia32_pause();
}

int32_t* global_word() { return const_cast<int32_t*>(&registry.global_word); }

void lock_number(int64_t number) {
  if (number <= locked_threads) {
    lock_thread_word(&registry.thread_lock[number - 1].word);
    return;
  }
  __atomic_add_fetch(global_word(), 2, __ATOMIC_ACQUIRE);
  int failed = 0;
  while ((__atomic_load_n(global_word(), __ATOMIC_ACQUIRE) & 1) != 0) relax(failed);
}

void unlock_number(int64_t number) {
  if (number <= locked_threads)
    zeb_serv_unlock(&registry.thread_lock[number - 1].word);
  else
    __atomic_sub_fetch(global_word(), 2, __ATOMIC_RELEASE);
}

// A thread without a valid number holds off whole-registry work the way a
// thread above 1024 does.
void enter_shared() { lock_number(locked_threads + 1); }
void leave_shared() { unlock_number(locked_threads + 1); }

void lock_exclusive() {
  int failed = 0;
  for (;;) {
    int32_t expected = 0;
    if (__atomic_load_n(global_word(), __ATOMIC_RELAXED) == 0 &&
        __atomic_compare_exchange_n(global_word(), &expected, 1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED))
      break;
    relax(failed);
  }
  for (lock_line& line : registry.thread_lock) lock_thread_word(&line.word);
}

void unlock_exclusive() {
  for (lock_line& line : registry.thread_lock) zeb_serv_unlock(&line.word);
  __atomic_sub_fetch(global_word(), 1, __ATOMIC_RELEASE);
}

// ---- Segments -----------------------------------------------------------------

int64_t segment_entries(int segment) {
  return segment == 0 ? first_segment_entries : first_segment_entries << (segment - 1);
}

void locate(int64_t number, int& segment, int64_t& offset) {
  int64_t index = number - 1;
  if (index < first_segment_entries) {
    segment = 0;
    offset = index;
    return;
  }
  int power = 63 - __builtin_clzll(static_cast<unsigned long long>(index / first_segment_entries));
  segment = power + 1;
  offset = index - (first_segment_entries << power);
}

thread_entry* load_segment(int segment) {
  return __atomic_load_n(&registry.segment[segment], __ATOMIC_ACQUIRE);
}

// Creates a segment: zero-filled and page-aligned, with the address from
// the system allocator kept in the 8 bytes below its start.
thread_entry* create_segment(int segment) {
  size_t bytes = static_cast<size_t>(segment_entries(segment)) * sizeof(thread_entry);
  void* raw = system_malloc(bytes + segment_alignment + sizeof(void*));
  if (raw == nullptr) return nullptr;
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + segment_alignment - 1) &
                    ~(segment_alignment - 1);
  memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &raw, sizeof raw);
  memset(reinterpret_cast<void*>(start), 0, bytes);
  return reinterpret_cast<thread_entry*>(start);
}

void free_segment(thread_entry* entries) {
  void* raw;
  memcpy(&raw, reinterpret_cast<char*>(entries) - sizeof(void*), sizeof raw);
  system_free(raw);
}

thread_entry* existing_entry(int64_t number) {
  int segment;
  int64_t offset;
  locate(number, segment, offset);
  thread_entry* entries = load_segment(segment);
  return entries != nullptr ? entries + offset : nullptr;
}

thread_entry* entry_creating_segment(int64_t number) {
  int segment;
  int64_t offset;
  locate(number, segment, offset);
  thread_entry* entries = load_segment(segment);
  if (entries == nullptr) {
    zeb_serv_lock(&registry.segment_lock);
    entries = load_segment(segment);
    if (entries == nullptr) {
      entries = create_segment(segment);
      if (entries != nullptr) __atomic_store_n(&registry.segment[segment], entries, __ATOMIC_RELEASE);
    }
    zeb_serv_unlock(&registry.segment_lock);
  }
  return entries != nullptr ? entries + offset : nullptr;
}

bank_record* load_bank(const thread_entry* entry) {
  return __atomic_load_n(&entry->bank, __ATOMIC_ACQUIRE);
}

// ---- Thread identity --------------------------------------------------------------

// A thread-specific key, created once on first need. Once the library is
// finalised its key is deleted and retired for good: the manager then works
// without thread numbers, with plain blocks only.
struct key_record {
  pthread_key_t key;
  int32_t created;
  int32_t retired;
  volatile int32_t lock;
};
key_record number_key;  // the thread's number; its destructor is the exit clean-up
key_record epoch_key;   // the epoch the number belongs to, plus one

void mm_cleanup_thread_cbk(void* value);

bool ensure_key(key_record& record, void (*destructor)(void*)) {
  if (__atomic_load_n(&record.created, __ATOMIC_ACQUIRE) != 0) return true;
  bool made = false;
  zeb_serv_lock(&record.lock);
  if (__atomic_load_n(&record.created, __ATOMIC_ACQUIRE) == 0 &&
      __atomic_load_n(&record.retired, __ATOMIC_ACQUIRE) == 0 &&
      pthread_key_create(&record.key, destructor) == 0) {
    __atomic_store_n(&record.created, 1, __ATOMIC_RELEASE);
    made = true;
  }
  zeb_serv_unlock(&record.lock);
  // Registered outside the lock: a full clean-up list ends the process,
  // and ending it runs the clean-ups, which take this lock.
  if (made) zeb_serv_core_register_cleanup(zeb_tls_destroy, &record);
  return __atomic_load_n(&record.created, __ATOMIC_ACQUIRE) != 0;
}

// The number key is created first so that it sorts before the epoch key:
// at thread exit the C library clears keys in that order, and the exit
// clean-up still needs to read the epoch.
bool ensure_keys() {
  return ensure_key(number_key, mm_cleanup_thread_cbk) && ensure_key(epoch_key, nullptr);
}

bool keys_usable() {
  return __atomic_load_n(&number_key.created, __ATOMIC_ACQUIRE) != 0 &&
         __atomic_load_n(&epoch_key.created, __ATOMIC_ACQUIRE) != 0;
}

bool keys_retired() { return __atomic_load_n(&number_key.retired, __ATOMIC_ACQUIRE) != 0; }

// The calling thread's number (0: none) and the epoch it was handed out in.
int64_t mm_get_tinfo(int64_t& epoch) {
  if (!keys_usable()) return 0;
  int64_t number = reinterpret_cast<intptr_t>(pthread_getspecific(number_key.key));
  epoch = reinterpret_cast<intptr_t>(pthread_getspecific(epoch_key.key)) - 1;
  return number;
}

bool mm_set_tinfo(int64_t number, int64_t epoch) {
  if (pthread_setspecific(epoch_key.key, reinterpret_cast<void*>(epoch + 1)) != 0) return false;
  if (pthread_setspecific(number_key.key, reinterpret_cast<void*>(number)) == 0) return true;
  pthread_setspecific(epoch_key.key, nullptr);
  return false;
}

int64_t current_epoch() { return __atomic_load_n(&registry.epoch, __ATOMIC_ACQUIRE); }

// Locks the calling thread's entry. With `create`, a thread without a valid
// number gets one (and its segment is created); without it, such a thread
// gets nothing. False means "go on unregistered".
struct own_entry {
  int64_t number = 0;
  thread_entry* entry = nullptr;
};

bool lock_own_entry(own_entry& own, bool create) {
  if (create ? !ensure_keys() : !keys_usable()) return false;
  for (int attempt = 0; attempt < registration_attempts; ++attempt) {
    int64_t epoch = 0;
    int64_t number = mm_get_tinfo(epoch);
    if (number == 0 || epoch != current_epoch()) {
      if (!create) return false;
      // The epoch is read before the number is drawn: a number drawn after
      // a new epoch began is then recorded with the old one and refused
      // below, never shared with a thread of the new epoch.
      epoch = current_epoch();
      number = __atomic_add_fetch(&registry.count, 1, __ATOMIC_ACQ_REL);
      if (!mm_set_tinfo(number, epoch)) return false;
    }
    lock_number(number);
    // The epoch only changes under the exclusive lock, which the lock just
    // taken excludes; checked again here it is settled.
    if (epoch == current_epoch()) {
      thread_entry* entry = create ? entry_creating_segment(number) : existing_entry(number);
      if (entry != nullptr) {
        own.number = number;
        own.entry = entry;
        return true;
      }
      unlock_number(number);
      return false;
    }
    unlock_number(number);
    if (!create) return false;
  }
  return false;
}

void unlock_own_entry(const own_entry& own) { unlock_number(own.number); }

bank_record* own_bank(const own_entry& own, bool create) {
  bank_record* bank = load_bank(own.entry);
  if (bank != nullptr || !create) return bank;
  bank = static_cast<bank_record*>(system_malloc(sizeof(bank_record)));
  if (bank == nullptr) return nullptr;
  memset(bank, 0, sizeof *bank);
  own.entry->owner = static_cast<int32_t>(own.number);
  __atomic_store_n(&own.entry->bank, bank, __ATOMIC_RELEASE);
  return bank;
}

// ---- Slots ----------------------------------------------------------------------

bool slot_in_use(const bank_record* bank, int slot) {
  return __atomic_load_n(&bank->in_use[slot], __ATOMIC_ACQUIRE) != 0;
}

// Clears the in-use flag of the slot that handed out `pointer`; false when
// no slot of this bank did.
bool return_to_bank(bank_record* bank, const void* pointer) {
  uint64_t address = reinterpret_cast<uintptr_t>(pointer);
  for (int slot = 0; slot < bank_slots; ++slot) {
    if (!slot_in_use(bank, slot) ||
        __atomic_load_n(&bank->handed[slot], __ATOMIC_ACQUIRE) != address)
      continue;
    uint64_t busy = 1;
    if (__atomic_compare_exchange_n(&bank->in_use[slot], &busy, 0, false, __ATOMIC_RELEASE,
                                    __ATOMIC_RELAXED))
      return true;
  }
  return false;
}

void empty_slot(bank_record* bank, int slot) {
  if (bank->raw[slot] != 0) {
    system_free(reinterpret_cast<void*>(bank->raw[slot]));
    statistics_add(-static_cast<int64_t>(bank->block_size[slot]), -1);
  }
  bank->raw[slot] = 0;
  bank->block_size[slot] = 0;
  bank->requested[slot] = 0;
  __atomic_store_n(&bank->handed[slot], 0, __ATOMIC_RELAXED);
}

void carry_over(int64_t bytes, int64_t blocks) {
  if (bytes == 0 && blocks == 0) return;
  zeb_serv_lock(&carried.lock);
  carried.bytes += bytes;
  carried.blocks += blocks;
  zeb_serv_unlock(&carried.lock);
}

enum class release_mode { keep_record, free_record, thread_exit };

// Releases one bank: frees every slot of the entry's bank that is not in
// use. A bank left with no buffer in use is reset and, unless the
// record is kept, freed; one still lending a buffer at its thread's exit is
// marked orphaned. True when the bank had no buffer in use. The caller holds
// the entry's lock (or the exclusive lock).
bool mm_free_all_banks(thread_entry* entry, release_mode mode) {
  bank_record* bank = load_bank(entry);
  if (bank == nullptr) return true;
  bool busy = false;
  for (int slot = 0; slot < bank_slots; ++slot) {
    if (slot_in_use(bank, slot))
      busy = true;
    else
      empty_slot(bank, slot);
  }
  if (!busy) {
    bank->slots = 0;
    if (mode != release_mode::keep_record) {
      carry_over(bank->plain_bytes, bank->plain_blocks);
      __atomic_store_n(&entry->bank, nullptr, __ATOMIC_RELEASE);
      entry->owner = 0;
      system_free(bank);
    }
    return true;
  }
  if (mode == release_mode::thread_exit && bank->orphaned == 0) {
    carry_over(bank->plain_bytes, bank->plain_blocks);
    bank->plain_bytes = 0;
    bank->plain_blocks = 0;
    __atomic_store_n(&bank->orphaned, 1, __ATOMIC_RELEASE);
  }
  return false;
}

// Releases every bank; when none lends a buffer any more, frees the
// segments and starts a new epoch. The caller holds the exclusive lock.
void release_every_bank_locked() {
  bool all_free = true;
  int64_t count = __atomic_load_n(&registry.count, __ATOMIC_ACQUIRE);
  for (int64_t number = 1; number <= count; ++number) {
    thread_entry* entry = existing_entry(number);
    if (entry != nullptr && !mm_free_all_banks(entry, release_mode::free_record)) all_free = false;
  }
  if (!all_free) return;
  for (thread_entry*& entries : registry.segment) {
    if (entries != nullptr) free_segment(entries);
    __atomic_store_n(&entries, nullptr, __ATOMIC_RELEASE);
  }
  // The count is cleared before the epoch moves on: a thread that sees the
  // new epoch then draws its number from the cleared count.
  __atomic_store_n(&registry.count, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&registry.epoch, registry.epoch + 1, __ATOMIC_RELEASE);
}

struct lender {
  int64_t number = 0;
  bank_record* bank = nullptr;
};

// Finds and returns `pointer` in the bank of any registered thread. The
// caller holds its own entry lock or a share of the global word, so no bank
// can be freed meanwhile.
lender return_to_any_bank(const void* pointer, const thread_entry* skip) {
  int64_t count = __atomic_load_n(&registry.count, __ATOMIC_ACQUIRE);
  for (int64_t number = 1; number <= count; ++number) {
    thread_entry* entry = existing_entry(number);
    if (entry == nullptr || entry == skip) continue;
    bank_record* bank = load_bank(entry);
    if (bank != nullptr && return_to_bank(bank, pointer)) return {number, bank};
  }
  return {};
}

// The exit clean-up of a thread (the number key's destructor).
void mm_cleanup_thread_cbk(void* value) {
  int64_t number = reinterpret_cast<intptr_t>(value);
  if (!keys_usable()) return;
  void* epoch_value = pthread_getspecific(epoch_key.key);
  if (epoch_value == nullptr) return;
  int64_t epoch = reinterpret_cast<intptr_t>(epoch_value) - 1;
  lock_exclusive();
  if (epoch == registry.epoch) {
    thread_entry* entry = existing_entry(number);
    if (entry != nullptr) mm_free_all_banks(entry, release_mode::thread_exit);
  }
  unlock_exclusive();
}

// The bank that lent a returned buffer belongs to a thread that has exited
// (or the library is finalised, so nobody will release it later).
void release_lender(const lender& found) {
  lock_exclusive();
  if (keys_retired()) {
    release_every_bank_locked();
  } else {
    thread_entry* entry = existing_entry(found.number);
    if (entry != nullptr && load_bank(entry) == found.bank && found.bank->orphaned != 0)
      mm_free_all_banks(entry, release_mode::free_record);
  }
  unlock_exclusive();
}

// Picks the slot for a block of `needed` bytes: an equal block at once,
// else the smallest larger one, else a new slot, else the first smaller
// one (to be replaced). -1 when all five are in use.
struct slot_choice {
  int slot = -1;
  bool replace = false;
};

slot_choice choose_slot(const bank_record* bank, uint64_t needed) {
  int smaller = -1, larger = -1;
  for (int slot = 0; slot < bank->slots; ++slot) {
    if (slot_in_use(bank, slot)) continue;
    uint64_t size = bank->block_size[slot];
    if (size == needed) return {slot, false};
    if (size < needed) {
      if (smaller < 0) smaller = slot;
    } else if (larger < 0 || size < bank->block_size[larger]) {
      larger = slot;
    }
  }
  if (larger >= 0) return {larger, false};
  if (bank->slots < bank_slots) return {bank->slots, true};
  if (smaller >= 0) return {smaller, true};
  return {};
}

}  // namespace

namespace zeb::memory {

void thread_count_plain(int64_t bytes, int32_t blocks) noexcept {
  own_entry own;
  if (!lock_own_entry(own, true)) return;  // not counted per thread
  bank_record* bank = own_bank(own, true);
  if (bank != nullptr) {
    bank->plain_bytes += bytes;
    bank->plain_blocks += blocks;
  }
  unlock_own_entry(own);
}

}  // namespace zeb::memory

extern "C" {

void* zeb_serv_allocate(size_t size, int alignment) noexcept {
  if (size == 0) return nullptr;
  mm_init();
  if (!zeb::memory::fast_mm_enabled() || size > zeb::memory::bank_bypass_size)
    return zeb_serv_malloc(size, alignment);
  uint64_t effective = static_cast<uint64_t>(effective_alignment(alignment));
  uint64_t needed = size + effective;

  own_entry own;
  if (!lock_own_entry(own, true)) return zeb_serv_malloc(size, alignment);
  bank_record* bank = own_bank(own, true);
  slot_choice choice = bank != nullptr ? choose_slot(bank, needed) : slot_choice{};
  if (choice.slot < 0) {
    unlock_own_entry(own);
    return zeb_serv_malloc(size, alignment);
  }
  int slot = choice.slot;
  if (choice.replace) {
    if (slot < bank->slots) empty_slot(bank, slot);
    void* raw = system_malloc(needed);
    if (raw == nullptr) {
      unlock_own_entry(own);
      return nullptr;
    }
    bank->raw[slot] = reinterpret_cast<uintptr_t>(raw);
    bank->block_size[slot] = needed;
    if (slot == bank->slots) ++bank->slots;
    statistics_add(static_cast<int64_t>(needed), 1);
  }
  bank->requested[slot] = size;
  uint64_t handed = (bank->raw[slot] + effective - 1) & ~(effective - 1);
  __atomic_store_n(&bank->handed[slot], handed, __ATOMIC_RELAXED);
  __atomic_store_n(&bank->in_use[slot], 1, __ATOMIC_RELEASE);
  unlock_own_entry(own);
  return reinterpret_cast<void*>(handed);
}

void zeb_serv_deallocate(void* pointer) noexcept {
  if (pointer == nullptr) return;
  mm_init();
  if (!zeb::memory::fast_mm_enabled()) return zeb_serv_free(pointer);

  own_entry own;
  bool registered = lock_own_entry(own, false);
  if (registered) {
    bank_record* bank = load_bank(own.entry);
    if (bank != nullptr && return_to_bank(bank, pointer)) return unlock_own_entry(own);
  } else {
    enter_shared();
  }
  lender found = return_to_any_bank(pointer, own.entry);
  bool release = found.bank != nullptr &&
                 (__atomic_load_n(&found.bank->orphaned, __ATOMIC_ACQUIRE) != 0 || keys_retired());
  if (registered)
    unlock_own_entry(own);
  else
    leave_shared();

  if (found.bank == nullptr) return zeb_serv_free(pointer);
  // The exclusive lock waits for every per-thread lock, ours included, so
  // ours is released first.
  if (release) release_lender(found);
}

void zeb_serv_free_buffers(void) noexcept {
  zeb_serv_call_sycl_destructors();
  if (!zeb::memory::mm_initialised()) return;  // nothing can be cached yet
  lock_exclusive();
  release_every_bank_locked();
  unlock_exclusive();
}

void zeb_serv_thread_free_buffers(void) noexcept {
  if (!keys_usable()) return;
  own_entry own;
  if (!lock_own_entry(own, false)) return;
  mm_free_all_banks(own.entry, release_mode::keep_record);
  unlock_own_entry(own);
}

int64_t zeb_serv_mem_stat(int32_t* nbuffers) noexcept {
  int64_t bytes = 0, blocks = 0;
  lock_exclusive();
  int64_t count = __atomic_load_n(&registry.count, __ATOMIC_ACQUIRE);
  for (int64_t number = 1; number <= count; ++number) {
    thread_entry* entry = existing_entry(number);
    bank_record* bank = entry != nullptr ? load_bank(entry) : nullptr;
    if (bank == nullptr) continue;
    bytes += bank->plain_bytes;
    blocks += bank->plain_blocks;
    for (int slot = 0; slot < bank_slots; ++slot) {
      if (bank->raw[slot] == 0) continue;
      bytes += static_cast<int64_t>(bank->block_size[slot]);
      ++blocks;
    }
  }
  unlock_exclusive();
  zeb_serv_lock(&carried.lock);
  bytes += carried.bytes;
  blocks += carried.blocks;
  zeb_serv_unlock(&carried.lock);
  if (nbuffers != nullptr) *nbuffers = static_cast<int32_t>(blocks);
  return bytes;
}

void zeb_tls_destroy(void* key_record_address) noexcept {
  key_record* record = static_cast<key_record*>(key_record_address);
  if (record == nullptr) return;
  zeb_serv_lock(&record->lock);
  if (__atomic_load_n(&record->created, __ATOMIC_ACQUIRE) != 0) {
    __atomic_store_n(&record->retired, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&record->created, 0, __ATOMIC_RELEASE);
    pthread_key_delete(record->key);
  }
  zeb_serv_unlock(&record->lock);
}

}  // extern "C"
