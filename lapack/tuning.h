// The tuning oracle's own helpers: the parameters of the Hessenberg QR
// iteration, which ilaenv answers for ispec 12 to 16.
//
// Declarations only.
#pragma once

#include <stdint.h>

extern "C" {

// The Hessenberg-QR parameter ispec (12 to 16) for the active block
// ilo..ihi of an order-n matrix; -1 for any other ispec. name and opts are
// taken for the calling form and not read.
int64_t zeb_lapack_iparmq(const int64_t* ispec, const char* name, const char* opts,
                          const int64_t* n, const int64_t* ilo, const int64_t* ihi,
                          const int64_t* lwork, int64_t name_length, int64_t opts_length) noexcept;

}  // extern "C"
