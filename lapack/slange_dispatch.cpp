// The table-style dispatcher of the slange kernels. On its first call it
// binds to the family that the processor class selects (classes 0 and 1
// def, 3 mc3, 5 avx2, 7 avx512). Every family gives the same bits, so there
// is no reproducible member. An unknown class prints message 1227 and
// exits; when an installed exit handler returns instead, the call answers
// 0 and nothing is cached.
#include <atomic>

#include "blas/dispatch.h"
#include "lapack/norm_kernels.h"
#include "service/zeb_service.h"

namespace {

using slange_kernel = decltype(&zeb_lapack_ps_def_xslange);

// Indexed by zeb_family. The table-style choice never answers cnr_def; its
// entry repeats def so that every index names a kernel.
constexpr zeb::dispatch::family_table<slange_kernel> slange_kernels = {
    zeb_lapack_ps_def_xslange, zeb_lapack_ps_def_xslange, zeb_lapack_ps_mc3_xslange,
    zeb_lapack_ps_avx2_xslange, zeb_lapack_ps_avx512_xslange};

std::atomic<slange_kernel> slange_address{nullptr};

}  // namespace

extern "C" float zeb_lapack_ps_xslange(const char* norm, const int64_t* m, const int64_t* n,
                                       const float* a, const int64_t* lda, float* work,
                                       int64_t norm_length) noexcept {
  if (slange_kernel kernel = zeb::dispatch::bind_table(slange_address, slange_kernels))
    return kernel(norm, m, n, a, lda, work, norm_length);
  return 0.0f;
}
