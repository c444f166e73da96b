// The library's lifecycle: the load-time check, the clean-up lists that
// services register with, the finalisation at unload, the registry of device
// (SYCL) resource destructors and the progress callback of the long LAPACK
// factorisations.
//
// Declarations only.
#pragma once

#include <stdint.h>

extern "C" {

// ---- Clean-up lists --------------------------------------------------------
// A clean-up action and the argument it is called with.
typedef void (*zeb_cleanup_function)(void* argument);

// Appends an action to the core list (32 entries); a full list ends the
// process through zeb_serv_exit(3). Returns 0.
int zeb_serv_core_register_cleanup(zeb_cleanup_function function, void* argument) noexcept;
// Runs and removes the core actions, the last registered first.
void zeb_serv_core_cleanup(void) noexcept;
// The same for the threading layer's list (8 entries).
int zeb_serv_thr_register_cleanup(zeb_cleanup_function function, void* argument) noexcept;
void zeb_serv_thr_cleanup(void) noexcept;

// The shared object's termination function; runs once per process.
void zeb_serv_finalize(void) noexcept;

// ---- Device resource destructors -------------------------------------------
typedef void (*zeb_sycl_destructor)(void);
// 0 when stored; 1 for a null function or when two are stored already.
int zeb_serv_core_register_sycl_destructor(zeb_sycl_destructor function) noexcept;
void zeb_serv_call_sycl_destructors(void) noexcept;
void zeb_serv_core_reset_sycl_destructors(void) noexcept;

// ---- Progress callback -----------------------------------------------------
// Called with the address of the thread number, the address of the current
// step, the stage name (not terminated) and its length; a non-zero answer
// asks the caller to stop.
typedef int (*zeb_progress_function)(const int64_t* thread, const int64_t* step,
                                     const char* stage, int64_t length);
int zeb_serv_progress(const int64_t* thread, const int64_t* step, const char* stage,
                      int64_t length) noexcept;
// Installs the callback; returns the previous one, or the default callback
// when there was none.
zeb_progress_function zeb_serv_set_progress(zeb_progress_function callback) noexcept;
// Installs the callback only when none is installed yet.
void zeb_serv_set_progress_interface(zeb_progress_function callback) noexcept;
// The default callback: never asks to stop.
int zeb_serv_default_progress(const int64_t* thread, const int64_t* step, const char* stage,
                              int64_t length) noexcept;

}  // extern "C"

namespace zeb::lifecycle {

// Capacities of the core and threading-layer clean-up lists.
inline constexpr int core_cleanup_capacity = 32;
inline constexpr int threading_cleanup_capacity = 8;

// Capacity of the device destructor registry.
inline constexpr int sycl_destructor_capacity = 2;

// Exit code of a full clean-up list, and of a failed start-up.
inline constexpr int exit_cleanup_list_full = 3;
inline constexpr int exit_startup_directory = 2;

}  // namespace zeb::lifecycle
