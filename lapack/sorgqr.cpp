// The first n columns of Q = H(1)*...*H(k) from a QR factorisation, formed
// in place, blocked (see form_q.cpp).
#include "lapack/lapack.h"
#include "lapack/orthogonal_factors.h"

extern "C" void zeb_lapack_sorgqr(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                                  const int64_t* lda, const float* tau, float* work,
                                  const int64_t* lwork, int64_t* info) noexcept {
  zeb::lapack::form_q(false, m, n, k, a, lda, tau, work, lwork, info);
}
