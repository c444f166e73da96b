// slasq1: the singular values of the n x n bidiagonal matrix with diagonal
// d and off-diagonal e, to high relative accuracy, sorted decreasingly into
// d. The matrix is scaled so that its largest entry becomes
// sqrt(eps/safmin), which lets the squares of all entries stay finite and
// the small ones stay above underflow as far as possible; the squares form
// the qd array whose eigenvalues slasq2 computes.
//
// info: 0 success; -1 for n < 0; 2 when a block did not converge, in which
// case d and e hold a bidiagonal with the same singular values for the
// caller to continue with; other positive values from slasq2 as they are.
// work holds 4*n floats.
#include <algorithm>
#include <cmath>

#include "lapack/dqds.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_slasq1(const int64_t* n_, float* d, float* e, float* work,
                                  int64_t* info) noexcept {
  const int64_t n = *n_;
  *info = 0;
  if (n < 0) {
    *info = -1;
    const int64_t position = 1;
    zeb_serv_xerbla("SLASQ1", &position, 6);
    return;
  }
  if (n == 0) return;
  if (n == 1) {
    d[0] = std::fabs(d[0]);
    return;
  }
  if (n == 2) {
    float smaller, larger;
    zeb_lapack_slas2(&d[0], &e[0], &d[1], &smaller, &larger);
    d[0] = larger;
    d[1] = smaller;
    return;
  }

  // The absolute values, and the largest off-diagonal entry.
  float largest = 0.0f;
  for (int64_t i = 0; i < n - 1; ++i) {
    d[i] = std::fabs(d[i]);
    largest = std::max(largest, std::fabs(e[i]));
  }
  d[n - 1] = std::fabs(d[n - 1]);
  int64_t local_info = 0;
  if (largest == 0.0f) {
    // Already diagonal.
    zeb_lapack_slasrt("D", &n, d, &local_info, 1);
    return;
  }
  for (int64_t i = 0; i < n; ++i) largest = std::max(largest, d[i]);

  // Interleave d and e, scale the largest entry to sqrt(eps/safmin) and
  // square: the qd array of the scaled matrix.
  const float eps = zeb_lapack_slamch("Precision", 1);
  const float safmin = zeb_lapack_slamch("Safe minimum", 1);
  const float scale = std::sqrt(eps / safmin);
  for (int64_t i = 0; i < n - 1; ++i) {
    work[2 * i] = d[i];
    work[2 * i + 1] = e[i];
  }
  work[2 * n - 2] = d[n - 1];
  const int64_t zero = 0, one = 1, length = 2 * n - 1;
  zeb_lapack_slascl("G", &zero, &zero, &largest, &scale, &length, &one, work, &length, &local_info,
                    1);
  for (int64_t i = 0; i < length; ++i) work[i] = work[i] * work[i];
  work[2 * n - 1] = 0.0f;

  zeb_lapack_slasq2(&n, work, info);

  if (*info == 0) {
    for (int64_t i = 0; i < n; ++i) d[i] = std::sqrt(work[i]);
    zeb_lapack_slascl("G", &zero, &zero, &scale, &largest, &n, &one, d, &n, &local_info, 1);
  } else if (*info == 2) {
    // Not converged: hand back the bidiagonal of the qd array left, which
    // has the same singular values.
    for (int64_t i = 0; i < n; ++i) d[i] = std::sqrt(work[2 * i]);
    for (int64_t i = 0; i < n - 1; ++i) e[i] = std::sqrt(work[2 * i + 1]);
    const int64_t off_diagonal = n - 1;
    zeb_lapack_slascl("G", &zero, &zero, &scale, &largest, &n, &one, d, &n, &local_info, 1);
    zeb_lapack_slascl("G", &zero, &zero, &scale, &largest, &off_diagonal, &one, e, &off_diagonal,
                      &local_info, 1);
  }
}
