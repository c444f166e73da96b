// SGEMM, C := alpha*op(A)*op(B) + beta*C, under all of its exported names.
//
// SGEMM has an argument check, so its wrapper is the checked one: it
// installs the library's error-handler interface, checks the thirteen
// arguments, and computes only when they are valid; when tracing is on a
// rejected call is traced too. The two hidden lengths of the Fortran
// convention are accepted and not read: every character argument is one
// character, and the check and the trace see the length 1.
#include "zeb.h"

#include "blas/gemm.h"
#include "interfaces/argument_checks.h"
#include "interfaces/entry.h"
#include "service/zeb_service.h"

namespace {
zeb::entry::trace_word sgemm_trace;

// Hidden length of a one-character option, as the wrapper passes it on.
constexpr int64_t option_length = 1;

long long value_or_zero(const int64_t* p) { return p != nullptr ? *p : 0; }

// A null option is reported by the check (position 1 or 2) and still traced.
char option_or_blank(const char* option) { return option != nullptr ? *option : ' '; }
}  // namespace

extern "C" {

void zeb_blas__sgemm(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                     const int64_t* k, const float* alpha, const float* a, const int64_t* lda,
                     const float* b, const int64_t* ldb, const float* beta, float* c,
                     const int64_t* ldc, int64_t, int64_t) noexcept {
  zeb::entry::checked_call(
      sgemm_trace,
      [&] {
        return zeb_blas_errchk_sgemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,
                                     option_length, option_length);
      },
      [&] { zeb_blas_sgemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc); },
      [&](double elapsed) {
        zeb::entry::write_trace(
            elapsed, "SGEMM(%c,%c,%lli,%lli,%lli,%p,%p,%lli,%p,%lli,%p,%p,%lli)",
            option_or_blank(transa), option_or_blank(transb), value_or_zero(m), value_or_zero(n),
            value_or_zero(k), static_cast<const void*>(alpha), static_cast<const void*>(a),
            value_or_zero(lda), static_cast<const void*>(b), value_or_zero(ldb),
            static_cast<const void*>(beta), static_cast<void*>(c), value_or_zero(ldc));
      });
}

#define ZEB_SGEMM_ALIAS(name)                                                                    \
  void name(const char* transa, const char* transb, const int64_t* m, const int64_t* n,          \
            const int64_t* k, const float* alpha, const float* a, const int64_t* lda,            \
            const float* b, const int64_t* ldb, const float* beta, float* c, const int64_t* ldc, \
            int64_t transa_length, int64_t transb_length) noexcept                               \
      __attribute__((alias("zeb_blas__sgemm")));

ZEB_SGEMM_ALIAS(sgemm)
ZEB_SGEMM_ALIAS(sgemm_)
ZEB_SGEMM_ALIAS(SGEMM)
ZEB_SGEMM_ALIAS(sgemm_64)
ZEB_SGEMM_ALIAS(sgemm_64_)
ZEB_SGEMM_ALIAS(SGEMM_64)

#undef ZEB_SGEMM_ALIAS

}  // extern "C"
