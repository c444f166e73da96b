// SGEMM, C := alpha*op(A)*op(B) + beta*C, under all of its exported names.
//
// SGEMM has an argument check, so its wrapper is the checked one: it
// installs the library's error-handler interface, checks the thirteen
// arguments, and computes only when they are valid; when tracing is on a
// rejected call is traced too.
#include "zeb.h"

#include "blas/forwarding.h"
#include "blas/gemm.h"
#include "interfaces/argument_checks.h"
#include "interfaces/entry.h"
#include "service/zeb_service.h"

namespace {
zeb::entry::trace_word sgemm_trace;

// Hidden length of a one-character option, as the wrapper passes it on.
constexpr int64_t option_length = 1;

using zeb::entry::option_or_blank;
using zeb::entry::value_or_zero;

void write_sgemm_trace(double elapsed, ZEB_GEMM_ARGUMENTS) {
  zeb::entry::write_trace(
      elapsed, "SGEMM(%c,%c,%lli,%lli,%lli,%p,%p,%lli,%p,%lli,%p,%p,%lli)", option_or_blank(transa),
      option_or_blank(transb), value_or_zero(m), value_or_zero(n), value_or_zero(k),
      static_cast<const void*>(alpha), static_cast<const void*>(a), value_or_zero(lda),
      static_cast<const void*>(b), value_or_zero(ldb), static_cast<const void*>(beta),
      static_cast<void*>(c), value_or_zero(ldc));
}

// A valid call while tracing is on: timed, then traced.
void traced_sgemm(ZEB_GEMM_ARGUMENTS) noexcept {
  double start = zeb_serv_iface_dsecnd();
  zeb_blas_sgemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  write_sgemm_trace(zeb_serv_iface_dsecnd() - start, transa, transb, m, n, k, alpha, a, lda, b, ldb,
                    beta, c, ldc);
}

// A rejected call while tracing is on: traced with the time of two clock
// readings, so that a trace shows every call an application made.
void traced_rejection(ZEB_GEMM_ARGUMENTS) noexcept {
  double start = zeb_serv_iface_dsecnd();
  write_sgemm_trace(zeb_serv_iface_dsecnd() - start, transa, transb, m, n, k, alpha, a, lda, b, ldb,
                    beta, c, ldc);
}

// The checked wrapper as a forwarding entry (blas/forwarding.h): the chooser
// installs the error-handler interface, reads the trace word and checks the
// thirteen arguments (a rejected call is reported by the check), and a valid
// call untraced goes on to the internal entry as a tail call.
ZEB_FORWARDING_CHOOSER(zeb_blas__sgemm_choice, zeb_gemm_call);
zeb_forward_target zeb_blas__sgemm_choice(const zeb_gemm_call* call) noexcept {
  const zeb::entry::checked_arguments arguments = zeb::entry::check_arguments(sgemm_trace, [&] {
    return zeb_blas_errchk_sgemm(call->transa, call->transb, call->m, call->n, call->k,
                                 call->alpha, call->a, call->lda, call->b, call->ldb, call->beta,
                                 call->c, call->ldc, option_length, option_length);
  });
  if (arguments.valid)
    return arguments.traced ? zeb_forward_to(traced_sgemm) : zeb_forward_to(zeb_blas_sgemm);
  return arguments.traced ? zeb_forward_to(traced_rejection) : zeb_forward_to(zeb_forward_nothing);
}

}  // namespace

// Every spelling is the one wrapper. The two hidden lengths of the Fortran
// convention are accepted and not read: every character argument is one
// character, and the check and the trace see the length 1.
ZEB_FORWARDING_ENTRY(zeb_blas__sgemm, zeb_blas__sgemm_choice);
ZEB_FORWARDING_ALIAS(sgemm, zeb_blas__sgemm);
ZEB_FORWARDING_ALIAS(sgemm_, zeb_blas__sgemm);
ZEB_FORWARDING_ALIAS(SGEMM, zeb_blas__sgemm);
ZEB_FORWARDING_ALIAS(sgemm_64, zeb_blas__sgemm);
ZEB_FORWARDING_ALIAS(sgemm_64_, zeb_blas__sgemm);
ZEB_FORWARDING_ALIAS(SGEMM_64, zeb_blas__sgemm);
