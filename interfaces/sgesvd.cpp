// SGESVD, the singular value decomposition A = U*S*V', under all of its
// exported names.
//
// The wrapper is the checked one: it installs the library's error-handler
// interface, checks the job letters, the dimensions and the leading
// dimensions, and computes only when they are valid; the workspace size is
// the driver's own check. The trace line shows info as it stands after the
// call, so a rejected call shows the negative position the check stored.
#include "interfaces/argument_checks.h"
#include "interfaces/entry.h"
#include "interfaces/lapack_entries.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {
zeb::entry::trace_word sgesvd_trace;

// Hidden length of a one-character option, as the wrapper passes it on.
constexpr int64_t option_length = 1;

using zeb::entry::option_or_blank;
using zeb::entry::value_or_zero;
}  // namespace

extern "C" {

void zeb_lapack__sgesvd_(const char* jobu, const char* jobvt, const int64_t* m, const int64_t* n,
                         float* a, const int64_t* lda, float* s, float* u, const int64_t* ldu,
                         float* vt, const int64_t* ldvt, float* work, const int64_t* lwork,
                         int64_t* info, int64_t, int64_t) noexcept {
  zeb::entry::checked_call(
      sgesvd_trace,
      [&] {
        return zeb_lapack_errchk_sgesvd(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork,
                                        info, option_length, option_length);
      },
      [&] {
        zeb_lapack_sgesvd(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info,
                          option_length, option_length);
      },
      [&](double elapsed) {
        zeb::entry::write_trace(
            elapsed, "SGESVD(%c,%c,%lli,%lli,%p,%lli,%p,%p,%lli,%p,%lli,%p,%lli,%lli)",
            option_or_blank(jobu), option_or_blank(jobvt), value_or_zero(m), value_or_zero(n),
            static_cast<void*>(a), value_or_zero(lda), static_cast<void*>(s), static_cast<void*>(u),
            value_or_zero(ldu), static_cast<void*>(vt), value_or_zero(ldvt),
            static_cast<void*>(work), value_or_zero(lwork), value_or_zero(info));
      });
}

#define ZEB_SGESVD_ALIAS(name)                                                                 \
  void name(const char* jobu, const char* jobvt, const int64_t* m, const int64_t* n, float* a, \
            const int64_t* lda, float* s, float* u, const int64_t* ldu, float* vt,             \
            const int64_t* ldvt, float* work, const int64_t* lwork, int64_t* info,             \
            int64_t jobu_length, int64_t jobvt_length) noexcept                                \
      __attribute__((alias("zeb_lapack__sgesvd_")));

ZEB_SGESVD_ALIAS(sgesvd)
ZEB_SGESVD_ALIAS(sgesvd_)
ZEB_SGESVD_ALIAS(SGESVD)
ZEB_SGESVD_ALIAS(sgesvd_64)
ZEB_SGESVD_ALIAS(sgesvd_64_)
ZEB_SGESVD_ALIAS(SGESVD_64)
ZEB_SGESVD_ALIAS(zeb_lapack__sgesvd_64_)

#undef ZEB_SGESVD_ALIAS

}  // extern "C"
