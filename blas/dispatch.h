// Binding a dispatcher to its kernel family.
//
// A dispatcher holds one cached kernel address. Its first call asks which
// family the processor class selects, stores that family's kernel and jumps
// to it; every later call is one load, one test and an indirect jump. All
// threads store the same address, so the cache needs no lock.
#pragma once

#include <atomic>

#include "service/zeb_service.h"

namespace zeb::dispatch {

// The kernels of one routine, indexed by zeb_family.
template <class Kernel>
using family_table = Kernel[zeb_family_count];

// Returns the cached kernel, binding it first if needed; null when the
// processor class is not supported and the exit handler returned.
template <class Kernel>
inline Kernel bind(std::atomic<Kernel>& cache, const family_table<Kernel>& kernels) {
  Kernel kernel = cache.load(std::memory_order_relaxed);
  if (kernel != nullptr) return kernel;
  int family = zeb_serv_switch_family();
  if (family < 0) return nullptr;
  kernel = kernels[family];
  cache.store(kernel, std::memory_order_relaxed);
  return kernel;
}

// The same for a table-style dispatcher, which has no reproducible member:
// the table is indexed by the family that the processor class alone selects.
template <class Kernel>
inline Kernel bind_table(std::atomic<Kernel>& cache, const family_table<Kernel>& kernels) {
  Kernel kernel = cache.load(std::memory_order_relaxed);
  if (kernel != nullptr) return kernel;
  int family = zeb_serv_table_family();
  if (family < 0 || family >= zeb_family_count) return nullptr;
  kernel = kernels[family];
  cache.store(kernel, std::memory_order_relaxed);
  return kernel;
}

}  // namespace zeb::dispatch

// The kernel table of a routine zeb_blas_<family>_x<op>, in zeb_family order.
#define ZEB_FAMILY_KERNELS(op)                                                       \
  {zeb_blas_def_x##op, zeb_blas_cnr_def_x##op, zeb_blas_mc3_x##op, zeb_blas_avx2_x##op, \
   zeb_blas_avx512_x##op}
