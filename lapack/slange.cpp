// slange: the max-abs ('M'), one ('O', '1'), infinity ('I') or Frobenius
// ('F', 'E') norm of an m-by-n matrix; any other letter gives 0. The work is
// done by the family kernel that the dispatcher binds; work(1..m) is used
// by the infinity norm only.
#include "lapack/lapack.h"
#include "lapack/norm_kernels.h"

extern "C" float zeb_lapack_slange(const char* norm, const int64_t* m, const int64_t* n,
                                   const float* a, const int64_t* lda, float* work,
                                   int64_t norm_length) noexcept {
  return zeb_lapack_ps_xslange(norm, m, n, a, lda, work, norm_length);
}
