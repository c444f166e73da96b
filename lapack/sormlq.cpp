// C := op(Q)*C or C*op(Q) for the orthogonal Q of an LQ factorisation,
// blocked (see apply_q.cpp).
#include "lapack/orthogonal_factors.h"
#include "lapack/lapack.h"

extern "C" void zeb_lapack_sormlq(const char* side, const char* trans, const int64_t* m,
                                  const int64_t* n, const int64_t* k, const float* a,
                                  const int64_t* lda, const float* tau, float* c,
                                  const int64_t* ldc, float* work, const int64_t* lwork,
                                  int64_t* info, int64_t, int64_t) noexcept {
  zeb::lapack::apply_q(true, side, trans, m, n, k, a, lda, tau, c, ldc, work, lwork, info);
}
