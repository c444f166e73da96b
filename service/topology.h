// Threads, topology and caches: what the library answers when asked how many
// threads it runs, what the machine looks like, how many MPI processes
// share the node, and how large the data caches are.
//
// The library is sequential, so every thread-count answer is fixed and the
// thread settings of the environment change nothing. The topology, the MPI
// answer and the cache sizes are worked out once per process and then kept.
//
// Declarations only.
#pragma once

#include <stdint.h>

extern "C" {

// ---- Thread counts (always the sequential answers) ----------------------
int zeb_serv_get_max_threads(void) noexcept;
int zeb_serv_domain_get_max_threads(int domain) noexcept;
void zeb_serv_set_num_threads(int count) noexcept;
void zeb_serv_set_dynamic(int flag) noexcept;
void zeb_serv_mpi_safe(void) noexcept;
void zeb_serv_set_num_stripes(int count) noexcept;
int zeb_serv_domain_set_num_threads(int count, int domain) noexcept;
int zeb_serv_set_num_threads_local(int count) noexcept;
int zeb_serv_get_dynamic(void) noexcept;
int zeb_serv_get_num_stripes(void) noexcept;
int zeb_serv_omp_in_parallel(void) noexcept;
int zeb_serv_get_thread_layer(void) noexcept;

// ---- Environment integers and MPI processes per node -------------------
// The value of an environment variable that holds a whole decimal number
// from 0 to 2^31 - 1; -1 when it is unset or holds anything else.
int zeb_get_env_int(const char* name) noexcept;
// MPI processes on this node, from the first launcher variable that gives a
// positive count; -1 when none does. Decided on the first call.
int zeb_serv_mpi_get_ppn(void) noexcept;

// ---- Topology -----------------------------------------------------------
int zeb_serv_get_ncpus(void) noexcept;
int zeb_serv_get_ncorespercpu(void) noexcept;
int zeb_serv_get_ht(void) noexcept;
int zeb_serv_get_nlogicalcores(void) noexcept;
// The one-time computation behind the four queries above.
void ZEB_Read_ThreadENV_Count_Cores(void) noexcept;

// ---- Data caches --------------------------------------------------------
// The most data-cache levels that are recorded.
constexpr int zeb_cache_max_levels = 4;
// sizes[0] = number of data-cache levels found, sizes[1..4] = the sizes in
// bytes of levels 1 to 4 (0 for a level that is absent).
void zeb_serv_cache_info(int64_t* sizes) noexcept;
// Size of data-cache level 1 to 4; level 0 is the last level found; -1 for a
// negative level or one beyond those found.
int64_t zeb_serv_get_cache_size(int level) noexcept;

// ---- C library ----------------------------------------------------------
// 1 when the C library is linked statically into the program, else 0.
int zeb_serv_libc_is_static(void) noexcept;

}  // extern "C"

namespace zeb::threads {
// Looks at the thread-count settings of the environment; the first topology
// query calls it. Nothing depends on what it finds.
void read_thread_environment() noexcept;
}  // namespace zeb::threads
