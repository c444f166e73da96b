// LSAME, the case-insensitive comparison of option letters, under all of
// its exported names. It returns a 64-bit LOGICAL, since Fortran callers of
// an ILP64 library test the whole register; hidden lengths are ignored.
#include "service/zeb_service.h"
#include "zeb.h"

extern "C" {

zeb_int zeb_lapack__lsame_(const char* a, const char* b, zeb_int length_a,
                           zeb_int length_b) noexcept {
  (void)length_a;
  (void)length_b;
  return zeb_serv_lsame(a, b);
}

#define ZEB_LSAME_ALIAS(name)                                                         \
  zeb_int name(const char* a, const char* b, zeb_int length_a, zeb_int length_b) noexcept \
      __attribute__((alias("zeb_lapack__lsame_")));

ZEB_LSAME_ALIAS(lsame)
ZEB_LSAME_ALIAS(lsame_)
ZEB_LSAME_ALIAS(LSAME)
ZEB_LSAME_ALIAS(lsame_64)
ZEB_LSAME_ALIAS(lsame_64_)
ZEB_LSAME_ALIAS(LSAME_64)

#undef ZEB_LSAME_ALIAS

}  // extern "C"
