// The first m rows of Q = H(k)*...*H(1) from an LQ factorisation, formed in
// place, blocked (see form_q.cpp).
#include "lapack/lapack.h"
#include "lapack/orthogonal_factors.h"

extern "C" void zeb_lapack_sorglq(const int64_t* m, const int64_t* n, const int64_t* k, float* a,
                                  const int64_t* lda, const float* tau, float* work,
                                  const int64_t* lwork, int64_t* info) noexcept {
  zeb::lapack::form_q(true, m, n, k, a, lda, tau, work, lwork, info);
}
