// The library's lifecycle: what happens at load, at unload, and the small
// registries that connect the two.
//
// There is no initialisation call: every service initialises itself on first
// use. At load, the library only checks that the current directory can be
// determined (a process started in a directory that has since been removed
// cannot be served reliably) and otherwise ends the process with exit code
// 2. Services that own process-wide resources register clean-up actions; the
// finaliser, installed as the shared object's termination function, releases
// the cached buffers and runs those actions once.
#include "service/lifecycle.h"

#include <dlfcn.h>
#include <unistd.h>

#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

using zeb::lifecycle::core_cleanup_capacity;
using zeb::lifecycle::sycl_destructor_capacity;
using zeb::lifecycle::threading_cleanup_capacity;

// Catalog message of a failed start-up: "Cannot load %s."
constexpr int message_cannot_load = 1;
// Where the catalog printers write for standard error.
constexpr int to_stderr = 1;
// Size of the buffer the current directory is read into.
constexpr size_t directory_capacity = 4096;

struct cleanup_entry {
  zeb_cleanup_function function;
  void* argument;
};

// A clean-up list. Registration and removal are serialised by one lock and
// running by another, so an action may itself register further actions
// without deadlocking; they run in the same pass.
template <int capacity>
struct cleanup_list {
  cleanup_entry entry[capacity];
  int32_t count;
  volatile int32_t register_lock;
  volatile int32_t run_lock;
};

cleanup_list<core_cleanup_capacity> core_list;
cleanup_list<threading_cleanup_capacity> threading_list;

template <int capacity>
int register_cleanup(cleanup_list<capacity>& list, zeb_cleanup_function function,
                     void* argument) {
  zeb_serv_lock(&list.register_lock);
  if (list.count >= capacity) {
    zeb_serv_unlock(&list.register_lock);
    zeb_serv_exit(zeb::lifecycle::exit_cleanup_list_full);
    return 0;
  }
  list.entry[list.count] = {function, argument};
  ++list.count;
  zeb_serv_unlock(&list.register_lock);
  return 0;
}

template <int capacity>
void run_cleanups(cleanup_list<capacity>& list) {
  zeb_serv_lock(&list.run_lock);
  for (;;) {
    // Each entry leaves the list before it runs, so a clean-up that ends
    // the process or re-enters here never runs twice.
    zeb_serv_lock(&list.register_lock);
    if (list.count == 0) {
      zeb_serv_unlock(&list.register_lock);
      break;
    }
    cleanup_entry next = list.entry[--list.count];
    list.entry[list.count] = {nullptr, nullptr};
    zeb_serv_unlock(&list.register_lock);
    if (next.function != nullptr) next.function(next.argument);
  }
  zeb_serv_unlock(&list.run_lock);
}

int32_t finalized = 0;
volatile int32_t finalize_lock = 0;

zeb_sycl_destructor sycl_destructors[sycl_destructor_capacity];
int32_t sycl_destructor_count = 0;

zeb_progress_function progress_callback = nullptr;

// The start-up check that both load-time constructors make.
void check_start_directory(const void* own_address) {
  Dl_info where;
  const char* library_name = "libzeb.so";
  if (dladdr(own_address, &where) != 0 && where.dli_fname != nullptr)
    library_name = where.dli_fname;
  char directory[directory_capacity];
  if (getcwd(directory, sizeof directory) == nullptr) {
    zeb_serv_print(to_stderr, message_cannot_load, 1, library_name);
    zeb_serv_exit(zeb::lifecycle::exit_startup_directory);
  }
}

// The two load-time constructors, one for the core layer and one for the
// threading layer, each checking the start-up on its own behalf.
namespace core_layer {
__attribute__((constructor)) void _Init_ZEB_Loader() {
  check_start_directory(reinterpret_cast<const void*>(&_Init_ZEB_Loader));
}
}  // namespace core_layer

namespace threading_layer {
__attribute__((constructor)) void _Init_ZEB_Loader() {
  check_start_directory(reinterpret_cast<const void*>(&_Init_ZEB_Loader));
}
}  // namespace threading_layer

}  // namespace

extern "C" {

int zeb_serv_core_register_cleanup(zeb_cleanup_function function, void* argument) noexcept {
  return register_cleanup(core_list, function, argument);
}

void zeb_serv_core_cleanup(void) noexcept { run_cleanups(core_list); }

int zeb_serv_thr_register_cleanup(zeb_cleanup_function function, void* argument) noexcept {
  return register_cleanup(threading_list, function, argument);
}

void zeb_serv_thr_cleanup(void) noexcept { run_cleanups(threading_list); }

void zeb_serv_finalize(void) noexcept {
  if (__atomic_load_n(&finalized, __ATOMIC_ACQUIRE) != 0) return;
  zeb_serv_lock(&finalize_lock);
  bool first = __atomic_load_n(&finalized, __ATOMIC_ACQUIRE) == 0;
  if (first) __atomic_store_n(&finalized, 1, __ATOMIC_RELEASE);
  zeb_serv_unlock(&finalize_lock);
  if (!first) return;
  // The buffers first: releasing them may still need the thread keys that
  // the core clean-ups delete.
  zeb_serv_free_buffers();
  zeb_serv_thr_cleanup();
  zeb_serv_core_cleanup();
}

int zeb_serv_core_register_sycl_destructor(zeb_sycl_destructor function) noexcept {
  if (function == nullptr) return 1;
  int32_t count = __atomic_load_n(&sycl_destructor_count, __ATOMIC_ACQUIRE);
  do {
    if (count >= sycl_destructor_capacity) return 1;
  } while (!__atomic_compare_exchange_n(&sycl_destructor_count, &count, count + 1, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  __atomic_store_n(&sycl_destructors[count], function, __ATOMIC_RELEASE);
  return 0;
}

void zeb_serv_call_sycl_destructors(void) noexcept {
  int32_t count = __atomic_load_n(&sycl_destructor_count, __ATOMIC_ACQUIRE);
  if (count > sycl_destructor_capacity) count = sycl_destructor_capacity;
  for (int32_t i = 0; i < count; ++i) {
    // A slot whose count was claimed but whose function is not stored yet
    // reads null and is skipped.
    zeb_sycl_destructor function = __atomic_load_n(&sycl_destructors[i], __ATOMIC_ACQUIRE);
    if (function != nullptr) function();
  }
}

void zeb_serv_core_reset_sycl_destructors(void) noexcept {
  for (zeb_sycl_destructor& slot : sycl_destructors)
    __atomic_store_n(&slot, nullptr, __ATOMIC_RELEASE);
  __atomic_store_n(&sycl_destructor_count, 0, __ATOMIC_RELEASE);
}

int zeb_serv_progress(const int64_t* thread, const int64_t* step, const char* stage,
                      int64_t length) noexcept {
  zeb_progress_function callback = __atomic_load_n(&progress_callback, __ATOMIC_ACQUIRE);
  if (callback == nullptr) return 0;
  return callback(thread, step, stage, length);
}

zeb_progress_function zeb_serv_set_progress(zeb_progress_function callback) noexcept {
  zeb_progress_function previous = __atomic_exchange_n(&progress_callback, callback,
                                                       __ATOMIC_ACQ_REL);
  return previous != nullptr ? previous : zeb_serv_default_progress;
}

void zeb_serv_set_progress_interface(zeb_progress_function callback) noexcept {
  zeb_progress_function none = nullptr;
  __atomic_compare_exchange_n(&progress_callback, &none, callback, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_ACQUIRE);
}

int zeb_serv_default_progress(const int64_t*, const int64_t*, const char*, int64_t) noexcept {
  return 0;
}

}  // extern "C"
