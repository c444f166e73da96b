// The table-style dispatcher of the small-matrix QR: bound on its first call
// to the family that the processor class selects (classes 0 and 1 def, 3
// mc3, 5 avx2, 7 avx512). An unknown class prints message 1227 and exits;
// when an installed exit handler returns instead, the call does nothing and
// nothing is cached.
#include <atomic>

#include "blas/dispatch.h"
#include "lapack/qr.h"

namespace {

using small_qr_routine = decltype(&zeb_lapack_ps_def_sgeqrf_small);

// Indexed by zeb_family; the table-style choice never answers cnr_def, whose
// entry repeats def.
constexpr small_qr_routine small_qr_routines[zeb_family_count] = {
    zeb_lapack_ps_def_sgeqrf_small, zeb_lapack_ps_def_sgeqrf_small,
    zeb_lapack_ps_mc3_sgeqrf_small, zeb_lapack_ps_avx2_sgeqrf_small,
    zeb_lapack_ps_avx512_sgeqrf_small};

std::atomic<small_qr_routine> small_qr_address{nullptr};

}  // namespace

extern "C" void zeb_lapack_ps_sgeqrf_small(ZEB_SGEQRF_SMALL_ARGUMENTS) noexcept {
  if (small_qr_routine routine = zeb::dispatch::bind_table(small_qr_address, small_qr_routines))
    routine(m, n, a, lda, tau, work, lwork, info);
}
