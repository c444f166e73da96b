// The singular value decomposition of a tiny matrix (2 <= min(m, n),
// max(m, n) <= 5): a rectangular matrix is first compressed to its square
// triangular factor by a QR (tall) or LQ (wide) factorisation, whose
// orthogonal factor becomes the starting U or V'; the square part then goes
// to the two-sided Jacobi kernel of the processor's family.
//
// The bidiagonal route of the driver scales a matrix whose largest entry lies
// outside [smlnum, bignum] before it reduces it; the Jacobi rotations need
// the same protection (their sums overflow for entries near the overflow
// threshold, and their convergence threshold stops at the underflow
// threshold), so this route scales in the same way and scales the singular
// values back.
//
// The route takes m + n floats of workspace and, like the driver's tiny-matrix
// path, does not reject a shorter one; it then works in scratch of its own
// instead of writing past the caller's array.

#include <math.h>

#include "lapack/lapack.h"
#include "lapack/small_svd.h"
#include "service/memory.h"
#include "service/numeric.h"
#include "service/zeb_service.h"

extern "C" void zeb_lapack_sgesvd_small(const char* jobu, const char* jobvt, const int64_t* m,
                                        const int64_t* n, float* a, const int64_t* lda, float* s,
                                        float* u, const int64_t* ldu, float* vt,
                                        const int64_t* ldvt, float* work, const int64_t* lwork,
                                        int64_t* info, int64_t, int64_t) noexcept {
  const int64_t rows = *m, cols = *n;
  const int64_t minmn = rows < cols ? rows : cols;
  *info = 0;
  const int64_t nu = zeb_serv_lsame(jobu, "A") ? rows : zeb_serv_lsame(jobu, "S") ? minmn : 0;
  const int64_t nvt = zeb_serv_lsame(jobvt, "A") ? cols : zeb_serv_lsame(jobvt, "S") ? minmn : 0;
  if (*lwork == -1) {
    const int64_t optimal = rows + cols > 1 ? rows + cols : 1;
    work[0] = zeb_serv_int2f_ceil(&optimal);
    return;
  }
  if (minmn <= 0) return;

  // Scratch for a workspace shorter than m + n floats.
  constexpr int64_t local_capacity = 16;  // m + n of every tiny matrix fits
  float local[local_capacity];
  float* allocated = nullptr;
  if (*lwork < rows + cols) {
    if (rows + cols <= local_capacity) {
      work = local;
    } else {
      allocated = static_cast<float*>(
          zeb_serv_malloc(static_cast<size_t>(rows + cols) * sizeof(float), 64));
      if (allocated == nullptr) {
        *info = -13;
        return;
      }
      work = allocated;
    }
  }
  const char* ju = nu > 0 ? "Y" : "N";
  const char* jvt = nvt > 0 ? "Y" : "N";

  // Bring the largest entry into [smlnum, bignum], as the driver does.
  const float smlnum = sqrtf(zeb_lapack_slamch("S", 1)) / zeb_lapack_slamch("P", 1);
  const float bignum = 1.0f / smlnum;
  float unused = 0.0f;  // the largest-magnitude norm needs no workspace
  const float anrm = zeb_lapack_slange("M", m, n, a, lda, &unused, 1);
  const float* scaled_to = nullptr;
  if (anrm > 0.0f && anrm < smlnum)
    scaled_to = &smlnum;
  else if (anrm > bignum)
    scaled_to = &bignum;
  const int64_t zero = 0;
  int64_t status = 0;
  if (scaled_to != nullptr)
    zeb_lapack_slascl("G", &zero, &zero, &anrm, scaled_to, m, n, a, lda, &status, 1);

  const float zero_value = 0.0f;
  const int64_t below = minmn - 1;
  float* tau = work;
  float* rest = work + minmn;
  if (rows > cols) {
    const int64_t room = cols > nu ? cols : nu;
    zeb_lapack_sgeqrf(m, n, a, lda, tau, rest, &room, &status);
    if (nu > 0) {
      zeb_lapack_slacpy("L", m, n, a, lda, u, ldu, 1);
      zeb_lapack_sorgqr(m, &nu, &minmn, u, ldu, tau, rest, &room, &status);
      ju = "U";
    }
    if (below > 0) zeb_lapack_slaset("L", &below, &below, &zero_value, &zero_value, a + 1, lda, 1);
  } else if (rows < cols) {
    const int64_t room = cols > nvt ? cols : nvt;
    zeb_lapack_sgelqf(m, n, a, lda, tau, rest, &room, &status);
    if (nvt > 0) {
      zeb_lapack_slacpy("U", m, n, a, lda, vt, ldvt, 1);
      zeb_lapack_sorglq(&nvt, n, &minmn, vt, ldvt, tau, rest, &room, &status);
      jvt = "U";
    }
    if (below > 0)
      zeb_lapack_slaset("U", &below, &below, &zero_value, &zero_value, a + *lda, lda, 1);
  }

  zeb_lapack_ps_sgesvd_square_small(ju, jvt, m, n, a, lda, s, &nu, u, ldu, &nvt, vt, ldvt, work,
                                    lwork, info, 1, 1);
  zeb_serv_free(allocated);

  if (scaled_to != nullptr) {
    const int64_t one = 1;
    zeb_lapack_slascl("G", &zero, &zero, scaled_to, &anrm, &minmn, &one, s, &minmn, &status, 1);
  }
}
