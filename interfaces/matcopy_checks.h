// Argument checks of the matrix copy routines. Each returns 0 when the
// arguments are valid; otherwise it reports the first bad argument through
// the error handler, under the routine's name ("zeb_somatcopy",
// "zeb_simatcopy") and the argument's 1-based position, and returns 1.
//
// The sizes are compared as unsigned 64-bit numbers, in the order ordering
// (1), leading dimension of the source (7), trans (2), leading dimension of
// the result (9 out of place, 8 in place).
#pragma once

#include <stddef.h>

extern "C" {

int zeb_trans_errchk_zeb_somatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha,
                                   const float* a, size_t lda, const float* b, size_t ldb) noexcept;
int zeb_trans_errchk_zeb_simatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha,
                                   const float* ab, size_t lda, size_t ldb) noexcept;

}  // extern "C"
