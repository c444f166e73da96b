// The two process-wide setting words that the entry layer and the
// dispatchers read on every call: the verbose mode and the reproducibility
// branch. Both start as -1 (not yet determined) and are determined once, on
// first use, under a lock with a second test: from ZEB_VERBOSE and ZEB_CBWR.
#include "service/cbwr.h"
#include "service/verbose.h"
#include "service/zeb_service.h"

namespace {
volatile int32_t verbose_lock = 0;

int32_t branch_part(int32_t word, int which) {
  if (which == -1) return word;
  if (which == 1) return word & 0xffff;
  return -2;
}

// Determines the reproducibility word; the caller holds the processor lock.
void determine_cbwr_locked() {
  if (__atomic_load_n(&zeb_cbwr, __ATOMIC_ACQUIRE) == -1)
    __atomic_store_n(&zeb_cbwr, zeb_serv_cbwr_read_from_env(), __ATOMIC_RELEASE);
}
}  // namespace

extern "C" {

int32_t zeb_verbose_val = -1;
int32_t zeb_cbwr = -1;

int32_t* zeb_serv_verbose_mode(void) noexcept {
  if (__atomic_load_n(&zeb_verbose_val, __ATOMIC_ACQUIRE) == -1) {
    zeb_serv_lock(&verbose_lock);
    if (__atomic_load_n(&zeb_verbose_val, __ATOMIC_ACQUIRE) == -1)
      __atomic_store_n(&zeb_verbose_val, zeb_serv_verbose_read_from_env(), __ATOMIC_RELEASE);
    zeb_serv_unlock(&verbose_lock);
  }
  return &zeb_verbose_val;
}

int zeb_serv_cbwr_get(int which) noexcept {
  if (__atomic_load_n(&zeb_cbwr, __ATOMIC_ACQUIRE) == -1) {
    zeb_serv_lock(&ZEB_Detect_Cpu_Global_Lock);
    determine_cbwr_locked();
    zeb_serv_unlock(&ZEB_Detect_Cpu_Global_Lock);
  }
  return branch_part(__atomic_load_n(&zeb_cbwr, __ATOMIC_ACQUIRE), which);
}

int zeb_serv_cbwr_get_nolock(int which) noexcept {
  determine_cbwr_locked();
  return branch_part(__atomic_load_n(&zeb_cbwr, __ATOMIC_ACQUIRE), which);
}

}  // extern "C"
