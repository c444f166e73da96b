// The table-style dispatchers of the left-side rotation kernels.
//
// Each binds on its first call to the kernel of the family that the
// processor class selects (classes 0 and 1 def, 3 mc3, 5 avx2, 7 avx512);
// there is no reproducible member, since each family's kernels give the same
// bits on every call. An unknown class prints message 1227 and exits; when
// an installed exit handler returns instead, the call does nothing and
// nothing is cached.
#include <atomic>

#include "blas/dispatch.h"
#include "lapack/bidiagonal_qr.h"
#include "service/zeb_service.h"

namespace {

using slasr_kernel = decltype(&zeb_lapack_ps_def_slasr_lvf);

// Indexed by zeb_family. The table-style choice never answers cnr_def; its
// entry repeats def so that every index names a routine.
#define ZEB_SLASR_TABLE(op)                                                         \
  {                                                                                 \
    zeb_lapack_ps_def_slasr_##op, zeb_lapack_ps_def_slasr_##op,                     \
        zeb_lapack_ps_mc3_slasr_##op, zeb_lapack_ps_avx2_slasr_##op,                \
        zeb_lapack_ps_avx512_slasr_##op                                             \
  }

}  // namespace

// One dispatcher: its table, its cache and its exported entry.
#define ZEB_SLASR_DISPATCHER(op)                                                        \
  namespace {                                                                           \
  constexpr slasr_kernel op##_kernels[zeb_family_count] = ZEB_SLASR_TABLE(op);          \
  std::atomic<slasr_kernel> op##_address{nullptr};                                      \
  }                                                                                     \
  extern "C" void zeb_lapack_ps_slasr_##op(ZEB_SLASR_KERNEL_ARGUMENTS) noexcept {       \
    if (slasr_kernel kernel = zeb::dispatch::bind_table(op##_address, op##_kernels))    \
      kernel(m, n, c, s, a, lda);                                                       \
  }

ZEB_SLASR_DISPATCHER(lvf)
ZEB_SLASR_DISPATCHER(lvb)
ZEB_SLASR_DISPATCHER(ltf)
ZEB_SLASR_DISPATCHER(ltb)
ZEB_SLASR_DISPATCHER(lbf)
ZEB_SLASR_DISPATCHER(lbb)
