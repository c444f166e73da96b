// The spin lock: the library's only mutual-exclusion primitive.
//
// Lock words are plain 32-bit integers so that they can be static data with
// no constructor, and so that one of them (the processor-class lock) can be
// exported as data. A waiter spins with `pause` for a while, then yields its
// time slice: critical sections here are short, but a holder that has been
// descheduled must be allowed to run.
#include <sched.h>

#include "service/zeb_service.h"

namespace {

// How many failed attempts spin with `pause` before the waiter starts to
// yield the processor between attempts.
constexpr int spin_attempts_before_yield = 5000;

}  // namespace

extern "C" {

int zeb_serv_trylock(volatile int32_t* word) noexcept {
  // Read first, so that waiters spin on a shared cache line instead of
  // bouncing it between cores with failed compare-and-swaps.
  int32_t* plain = const_cast<int32_t*>(word);
  if (__atomic_load_n(plain, __ATOMIC_RELAXED) != 0) return 0;
  int32_t expected = 0;
  return __atomic_compare_exchange_n(plain, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)
             ? 1
             : 0;
}

void zeb_serv_lock(volatile int32_t* word) noexcept {
  int failed = 0;
  while (!zeb_serv_trylock(word)) {
    if (failed < spin_attempts_before_yield) {
      ++failed;
      __builtin_ia32_pause();
    } else {
      sched_yield();
    }
  }
}

void zeb_serv_unlock(volatile int32_t* word) noexcept {
  __atomic_store_n(const_cast<int32_t*>(word), 0, __ATOMIC_RELEASE);
}

intptr_t zeb_serv_cmpxchg(volatile intptr_t* target, const intptr_t* expected,
                          const intptr_t* desired) noexcept {
  intptr_t found = *expected;
  __atomic_compare_exchange_n(const_cast<intptr_t*>(target), &found, *desired, false,
                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return found;
}

void zeb_serv_thread_yield(void) noexcept { sched_yield(); }

}  // extern "C"
