// The products with 16-bit inputs, C := alpha*op(A)*op(B) + beta*C with A
// and B in bfloat16 (GEMM_BF16BF16F32) or half precision (GEMM_F16F16F32),
// under all of their exported names.
//
// Both routines have SGEMM's thirteen arguments and its check, so their
// wrapper is the checked one: the error-handler interface is installed, the
// arguments are checked, and a rejected call is still traced when tracing is
// on. The hidden lengths are accepted and not read; the check sees 1.
#include "zeb.h"

#include "blas/gemm16.h"
#include "interfaces/argument_checks.h"
#include "interfaces/entry.h"
#include "service/zeb_service.h"

namespace {
zeb::entry::trace_word bf16_trace;
zeb::entry::trace_word f16_trace;

// Hidden length of a one-character option, as the wrapper passes it on.
constexpr int64_t option_length = 1;

long long value_or_zero(const int64_t* p) { return p != nullptr ? *p : 0; }

// A null option is reported by the check (position 1 or 2) and still traced.
char option_or_blank(const char* option) { return option != nullptr ? *option : ' '; }

using gemm16_check = int (*)(const char*, const char*, const int64_t*, const int64_t*,
                             const int64_t*, const float*, const uint16_t*, const int64_t*,
                             const uint16_t*, const int64_t*, const float*, const float*,
                             const int64_t*, int64_t, int64_t) noexcept;
using gemm16_entry = void (*)(const char*, const char*, const int64_t*, const int64_t*,
                              const int64_t*, const float*, const uint16_t*, const int64_t*,
                              const uint16_t*, const int64_t*, const float*, float*,
                              const int64_t*) noexcept;

// The checked wrapper of one of the two routines; they differ only in the
// check, the internal entry and the trace format.
void checked_gemm16(zeb::entry::trace_word& trace, gemm16_check check, gemm16_entry entry,
                    const char* format, const char* transa, const char* transb, const int64_t* m,
                    const int64_t* n, const int64_t* k, const float* alpha, const uint16_t* a,
                    const int64_t* lda, const uint16_t* b, const int64_t* ldb, const float* beta,
                    float* c, const int64_t* ldc) {
  zeb::entry::checked_call(
      trace,
      [&] {
        return check(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, option_length,
                     option_length);
      },
      [&] { entry(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc); },
      [&](double elapsed) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        zeb::entry::write_trace(
            elapsed, format, option_or_blank(transa), option_or_blank(transb), value_or_zero(m),
            value_or_zero(n), value_or_zero(k), static_cast<const void*>(alpha),
            static_cast<const void*>(a), value_or_zero(lda), static_cast<const void*>(b),
            value_or_zero(ldb), static_cast<const void*>(beta), static_cast<void*>(c),
            value_or_zero(ldc));
#pragma GCC diagnostic pop
      });
}

}  // namespace

extern "C" {

void zeb_blas__gemm_bf16bf16f32(const char* transa, const char* transb, const int64_t* m,
                                const int64_t* n, const int64_t* k, const float* alpha,
                                const zeb_bf16* a, const int64_t* lda, const zeb_bf16* b,
                                const int64_t* ldb, const float* beta, float* c,
                                const int64_t* ldc, int64_t, int64_t) noexcept {
  checked_gemm16(bf16_trace, zeb_blas_errchk_gemm_bf16bf16f32, zeb_blas_gemm_bf16bf16f32,
                 "GEMM_BF16BF16F32(%c,%c,%lli,%lli,%lli,%p,%p,%lli,%p,%lli,%p,%p,%lli)", transa,
                 transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void zeb_blas__gemm_f16f16f32(const char* transa, const char* transb, const int64_t* m,
                              const int64_t* n, const int64_t* k, const float* alpha,
                              const zeb_f16* a, const int64_t* lda, const zeb_f16* b,
                              const int64_t* ldb, const float* beta, float* c, const int64_t* ldc,
                              int64_t, int64_t) noexcept {
  checked_gemm16(f16_trace, zeb_blas_errchk_gemm_f16f16f32, zeb_blas_gemm_f16f16f32,
                 "GEMM_F16F16F32(%c,%c,%lli,%lli,%lli,%p,%p,%lli,%p,%lli,%p,%p,%lli)", transa,
                 transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

#define ZEB_GEMM16_ALIAS(name, target)                                                         \
  void name(const char* transa, const char* transb, const int64_t* m, const int64_t* n,        \
            const int64_t* k, const float* alpha, const uint16_t* a, const int64_t* lda,       \
            const uint16_t* b, const int64_t* ldb, const float* beta, float* c,                \
            const int64_t* ldc, int64_t transa_length, int64_t transb_length) noexcept         \
      __attribute__((alias(#target)));

ZEB_GEMM16_ALIAS(gemm_bf16bf16f32, zeb_blas__gemm_bf16bf16f32)
ZEB_GEMM16_ALIAS(gemm_bf16bf16f32_, zeb_blas__gemm_bf16bf16f32)
ZEB_GEMM16_ALIAS(GEMM_BF16BF16F32, zeb_blas__gemm_bf16bf16f32)
ZEB_GEMM16_ALIAS(gemm_bf16bf16f32_64, zeb_blas__gemm_bf16bf16f32)
ZEB_GEMM16_ALIAS(gemm_bf16bf16f32_64_, zeb_blas__gemm_bf16bf16f32)
ZEB_GEMM16_ALIAS(GEMM_BF16BF16F32_64, zeb_blas__gemm_bf16bf16f32)
ZEB_GEMM16_ALIAS(gemm_f16f16f32, zeb_blas__gemm_f16f16f32)
ZEB_GEMM16_ALIAS(gemm_f16f16f32_, zeb_blas__gemm_f16f16f32)
ZEB_GEMM16_ALIAS(GEMM_F16F16F32, zeb_blas__gemm_f16f16f32)
ZEB_GEMM16_ALIAS(gemm_f16f16f32_64, zeb_blas__gemm_f16f16f32)
ZEB_GEMM16_ALIAS(gemm_f16f16f32_64_, zeb_blas__gemm_f16f16f32)
ZEB_GEMM16_ALIAS(GEMM_F16F16F32_64, zeb_blas__gemm_f16f16f32)

#undef ZEB_GEMM16_ALIAS

}  // extern "C"
