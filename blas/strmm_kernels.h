// The kernel families of the triangular matrix multiply: the family entries
// that the dispatcher binds to and the no-buffer routine of each family.
//
// Every routine takes the arguments of zeb_blas_strmm (blas/strmm.h), all by
// address. Declarations only: included by the family translation units.
#pragma once

#include <stdint.h>

#include "blas/strmm.h"

extern "C" {

// zeb_blas_<family>_xstrmm: the family's whole STRMM. _strmm_pst: the
// column-by-column scheme that needs no scratch memory.
#define ZEB_STRMM_FAMILY(family)                                     \
  void zeb_blas_##family##_xstrmm(ZEB_STRMM_ARGUMENTS) noexcept;     \
  void zeb_blas_##family##_strmm_pst(ZEB_STRMM_ARGUMENTS) noexcept;

ZEB_STRMM_FAMILY(def)
ZEB_STRMM_FAMILY(cnr_def)
ZEB_STRMM_FAMILY(mc3)
ZEB_STRMM_FAMILY(avx2)
ZEB_STRMM_FAMILY(avx512)

#undef ZEB_STRMM_FAMILY

}  // extern "C"
