// The table-style dispatchers of the small-SVD kernels.
//
// Each binds on its first call to the family that the processor class
// selects (classes 0 and 1 def, 3 mc3, 5 avx2, 7 avx512); there is no
// reproducible member, so the cnr_def entry repeats def. An unknown class
// prints message 1227 and exits; when an installed exit handler returns
// instead, the call does nothing and nothing is cached.
#include <atomic>

#include "blas/dispatch.h"
#include "lapack/small_svd.h"
#include "service/zeb_service.h"

namespace {

using square_small_routine = decltype(&zeb_lapack_ps_def_sgesvd_square_small);
using slartv_routine = decltype(&zeb_lapack_ps_def_slartv);

#define ZEB_SMALL_SVD_TABLE(op)                                                        \
  {                                                                                    \
    zeb_lapack_ps_def_##op, zeb_lapack_ps_def_##op, zeb_lapack_ps_mc3_##op,            \
        zeb_lapack_ps_avx2_##op, zeb_lapack_ps_avx512_##op                             \
  }

constexpr zeb::dispatch::family_table<square_small_routine> square_small_routines =
    ZEB_SMALL_SVD_TABLE(sgesvd_square_small);
constexpr zeb::dispatch::family_table<slartv_routine> slartv_routines =
    ZEB_SMALL_SVD_TABLE(slartv);

#undef ZEB_SMALL_SVD_TABLE

std::atomic<square_small_routine> square_small_address{nullptr};
std::atomic<slartv_routine> slartv_address{nullptr};

}  // namespace

extern "C" {

void zeb_lapack_ps_sgesvd_square_small(const char* ju, const char* jvt, const int64_t* m,
                                       const int64_t* n, float* a, const int64_t* lda, float* s,
                                       const int64_t* nu, float* u, const int64_t* ldu,
                                       const int64_t* nvt, float* vt, const int64_t* ldvt,
                                       float* work, const int64_t* lwork, int64_t* info,
                                       int64_t ju_length, int64_t jvt_length) noexcept {
  if (auto routine = zeb::dispatch::bind_table(square_small_address, square_small_routines))
    routine(ju, jvt, m, n, a, lda, s, nu, u, ldu, nvt, vt, ldvt, work, lwork, info, ju_length,
            jvt_length);
}

void zeb_lapack_ps_slartv(const int64_t* n, float* x, const int64_t* incx, float* y,
                          const int64_t* incy, const float* c, const float* s,
                          const int64_t* incc) noexcept {
  if (auto routine = zeb::dispatch::bind_table(slartv_address, slartv_routines))
    routine(n, x, incx, y, incy, c, s, incc);
}

}  // extern "C"
