// The bodies that the QR and LQ forms of the routines forming and applying
// Q share.
#pragma once

#include <stdint.h>

namespace zeb::lapack {

// C := op(Q)*C or C*op(Q), Q from a QR (lq false) or an LQ factorisation;
// the arguments and checks of sormqr and sormlq, reported under their names.
void apply_q(bool lq, const char* side, const char* trans, const int64_t* m, const int64_t* n,
             const int64_t* k, const float* a, const int64_t* lda, const float* tau, float* c,
             const int64_t* ldc, float* work, const int64_t* lwork, int64_t* info);

// The first n columns of Q (QR, lq false) or its first m rows (LQ), formed
// in place: the arguments of sorgqr and sorglq.
void form_q(bool lq, const int64_t* m, const int64_t* n, const int64_t* k, float* a,
            const int64_t* lda, const float* tau, float* work, const int64_t* lwork,
            int64_t* info);

}  // namespace zeb::lapack
