// The table-style dispatcher of the slange kernels. On its first call it
// binds to the family that the processor class selects (classes 0 and 1
// def, 3 mc3, 5 avx2, 7 avx512). Every family gives the same bits, so there
// is no reproducible member. An unknown class prints message 1227 and
// exits; when an installed exit handler returns instead, the call answers
// 0 and nothing is cached.
#include <atomic>

#include "lapack/norm_kernels.h"
#include "service/zeb_service.h"

namespace {

using slange_kernel = decltype(&zeb_lapack_ps_def_xslange);

// Indexed by zeb_family. The table-style choice never answers cnr_def; its
// entry repeats def so that every index names a kernel.
constexpr slange_kernel slange_kernels[zeb_family_count] = {
    zeb_lapack_ps_def_xslange, zeb_lapack_ps_def_xslange, zeb_lapack_ps_mc3_xslange,
    zeb_lapack_ps_avx2_xslange, zeb_lapack_ps_avx512_xslange};

std::atomic<slange_kernel> slange_address{nullptr};

slange_kernel bound_kernel() {
  slange_kernel kernel = slange_address.load(std::memory_order_relaxed);
  if (kernel != nullptr) return kernel;
  const int family = zeb_serv_table_family();
  if (family < 0 || family >= zeb_family_count) return nullptr;
  kernel = slange_kernels[family];
  slange_address.store(kernel, std::memory_order_relaxed);
  return kernel;
}

}  // namespace

extern "C" float zeb_lapack_ps_xslange(const char* norm, const int64_t* m, const int64_t* n,
                                       const float* a, const int64_t* lda, float* work,
                                       int64_t norm_length) noexcept {
  if (slange_kernel kernel = bound_kernel()) return kernel(norm, m, n, a, lda, work, norm_length);
  return 0.0f;
}
