// What the two band reductions (sgbbrdm and sgbbrd) share: their argument
// checks (the same first six arguments and the same rules for the leading
// dimensions of Q, P' and C, which stand at different positions in their
// argument lists) and the start of their orthogonal factors.
#pragma once

#include <stdint.h>

#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace zeb::lapack {

struct band_factors_wanted {
  bool q, pt;
};

inline band_factors_wanted band_factors(const char* vect) {
  const bool both = zeb_serv_lsame(vect, "B") != 0;
  return {both || zeb_serv_lsame(vect, "Q") != 0, both || zeb_serv_lsame(vect, "P") != 0};
}

// The positions of ldq, ldpt and ldc in a routine's argument list.
struct band_positions {
  int64_t ldq, ldpt, ldc;
};

// 0, or minus the position of the first bad argument; ldab (position 8) is
// judged by the caller through ldab_short.
inline int64_t band_argument_error(const char* vect, int64_t m, int64_t n, int64_t ncc,
                                   int64_t kl, int64_t ku, bool ldab_short, int64_t ldq,
                                   int64_t ldpt, int64_t ldc, band_positions positions) {
  const band_factors_wanted wanted = band_factors(vect);
  const int64_t rows = m > 1 ? m : 1, cols = n > 1 ? n : 1;
  if (!wanted.q && !wanted.pt && !zeb_serv_lsame(vect, "N")) return -1;
  if (m < 0) return -2;
  if (n < 0) return -3;
  if (ncc < 0) return -4;
  if (kl < 0) return -5;
  if (ku < 0) return -6;
  if (ldab_short) return -8;
  if (ldq < 1 || (wanted.q && ldq < rows)) return -positions.ldq;
  if (ldpt < 1 || (wanted.pt && ldpt < cols)) return -positions.ldpt;
  if (ldc < 1 || (ncc > 0 && ldc < rows)) return -positions.ldc;
  return 0;
}

// Q (m x m) and P' (n x n) start as the identity when they are wanted.
inline void start_band_factors(band_factors_wanted wanted, const int64_t* m, const int64_t* n,
                               float* q, const int64_t* ldq, float* pt, const int64_t* ldpt) {
  const float zero = 0.0f, one = 1.0f;
  if (wanted.q) zeb_lapack_slaset("F", m, m, &zero, &one, q, ldq, 1);
  if (wanted.pt) zeb_lapack_slaset("F", n, n, &zero, &one, pt, ldpt, 1);
}

}  // namespace zeb::lapack
