// The Fortran-style LAPACK entry points that the C interfaces call by their
// internal spelling, so that an application's own routine of the standard
// name cannot stand in for them.
#pragma once

#include <stdint.h>

extern "C" {

void zeb_lapack__sgesvd_(const char* jobu, const char* jobvt, const int64_t* m, const int64_t* n,
                         float* a, const int64_t* lda, float* s, float* u, const int64_t* ldu,
                         float* vt, const int64_t* ldvt, float* work, const int64_t* lwork,
                         int64_t* info, int64_t jobu_length, int64_t jobvt_length) noexcept;

}  // extern "C"
