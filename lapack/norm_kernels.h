// The matrix-norm kernels of slange: the dispatcher and one kernel per
// family, all with slange's own calling form.
//
// Declarations only: also included by the family translation units.
#pragma once

#include <stdint.h>

extern "C" {

#define ZEB_SLANGE_KERNEL(name)                                                    \
  float name(const char* norm, const int64_t* m, const int64_t* n, const float* a, \
             const int64_t* lda, float* work, int64_t norm_length) noexcept;

// The dispatcher: binds on its first call to the family that the processor
// class selects.
ZEB_SLANGE_KERNEL(zeb_lapack_ps_xslange)

ZEB_SLANGE_KERNEL(zeb_lapack_ps_def_xslange)
ZEB_SLANGE_KERNEL(zeb_lapack_ps_mc3_xslange)
ZEB_SLANGE_KERNEL(zeb_lapack_ps_avx2_xslange)
ZEB_SLANGE_KERNEL(zeb_lapack_ps_avx512_xslange)

#undef ZEB_SLANGE_KERNEL

}  // extern "C"
