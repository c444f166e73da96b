// The triangular factor T of a block reflector H = I - V*T*V', for k
// reflectors of order n, forward (H = H(1)*...*H(k), T upper triangular) or
// backward (H = H(k)*...*H(1), T lower triangular), stored columnwise or
// rowwise.
//
// Theory of operation. T is built in groups of nb reflectors (nb from
// ilaenv). With T1 the finished part for the reflectors V1 already done and
// V2 the group, the group's coupling block is -T1*(V1'*V2)*T2. Its bulk,
// the products over the rows that lie beyond the unit elements of every
// vector of the group, is one SGEMM; a column loop adds the rows where the
// group's vectors end in their unit element and scales each column by
// -tau; one STRMM multiplies by T1. The group's own triangle then follows
// the column recurrence, and each of its columns also adds the coupling
// block's share of the earlier columns of the group (the T2 of the
// formula). A reflector with tau = 0 gets a zero column.
#include "blas/strmm.h"
#include "lapack/lapack.h"
#include "lapack/reflector_vectors.h"
#include "service/zeb_service.h"

namespace {

using zeb::lapack::reflector_vectors;

void scale(int64_t count, float factor, float* x) {
  const int64_t unit = 1;
  zeb_blas_sscal(&count, &factor, x, &unit);
}

// Forward order: reflector i has its unit element in row i and zeros above.
void forward_factor(const reflector_vectors& v, int64_t n, int64_t k, int64_t nb,
                    const float* tau, float* t, int64_t ldt) {
  const float one = 1.0f;
  const int64_t unit = 1;
  auto T = [&](int64_t i, int64_t j) { return t + i + j * ldt; };
  for (int64_t j0 = 0; j0 < k; j0 += nb) {
    const int64_t j1 = j0 + nb < k ? j0 + nb : k, group = j1 - j0;
    if (j0 > 0) {
      // Coupling block T(0:j0, j0:j1) := T1 * (-tau * V1' * V2).
      v.cross(n - j1, j1, 0, j0, j0, group, T(0, j0), ldt);
      for (int64_t i = j0; i < j1; ++i) {
        v.row(i, 0, j0, T(0, i), true);
        v.cross_add(j1 - i - 1, i + 1, 0, j0, i, T(0, i));
        scale(j0, -tau[i], T(0, i));
      }
      zeb_blas_strmm("L", "U", "N", "N", &j0, &group, &one, t, &ldt, T(0, j0), &ldt);
    }
    for (int64_t i = j0; i < j1; ++i) {
      const int64_t count = i - j0;
      if (count > 0) {
        float* w = T(j0, i);
        v.row(i, j0, count, w, false);
        v.cross_add(n - i - 1, i + 1, j0, count, i, w);
        scale(count, -tau[i], w);
        if (j0 > 0)
          zeb_blas_sgemv("N", &j0, &count, &one, T(0, j0), &ldt, w, &unit, &one, T(0, i), &unit);
        zeb_blas_strmv("U", "N", "N", &count, T(j0, j0), &ldt, w, &unit);
      }
      *T(i, i) = tau[i];
      if (tau[i] == 0.0f)
        for (int64_t r = 0; r <= i; ++r) *T(r, i) = 0.0f;
    }
  }
}

// Backward order: reflector i has its unit element in row n-k+i and zeros
// below; groups are taken from the last reflector back.
void backward_factor(const reflector_vectors& v, int64_t n, int64_t k, int64_t nb,
                     const float* tau, float* t, int64_t ldt) {
  const float one = 1.0f;
  const int64_t unit = 1;
  auto T = [&](int64_t i, int64_t j) { return t + i + j * ldt; };
  for (int64_t j1 = k; j1 > 0; j1 -= nb) {
    const int64_t j0 = j1 - nb > 0 ? j1 - nb : 0, group = j1 - j0, later = k - j1;
    if (later > 0) {
      // Coupling block T(j1:k, j0:j1) := T1 * (-tau * V1' * V2), V1 the
      // later reflectors; the rows above the group's first unit element
      // are shared by every vector of the group.
      const int64_t top = n - k + j0;
      v.cross(top, 0, j1, later, j0, group, T(j1, j0), ldt);
      for (int64_t i = j0; i < j1; ++i) {
        const int64_t unit_row = n - k + i;
        v.row(unit_row, j1, later, T(j1, i), true);
        v.cross_add(unit_row - top, top, j1, later, i, T(j1, i));
        scale(later, -tau[i], T(j1, i));
      }
      zeb_blas_strmm("L", "L", "N", "N", &later, &group, &one, T(j1, j1), &ldt, T(j1, j0), &ldt);
    }
    for (int64_t i = j1 - 1; i >= j0; --i) {
      const int64_t count = j1 - i - 1, unit_row = n - k + i;
      if (count > 0) {
        float* w = T(i + 1, i);
        v.row(unit_row, i + 1, count, w, false);
        v.cross_add(unit_row, 0, i + 1, count, i, w);
        scale(count, -tau[i], w);
        if (later > 0)
          zeb_blas_sgemv("N", &later, &count, &one, T(j1, i + 1), &ldt, w, &unit, &one, T(j1, i),
                         &unit);
        zeb_blas_strmv("L", "N", "N", &count, T(i + 1, i + 1), &ldt, w, &unit);
      }
      *T(i, i) = tau[i];
      if (tau[i] == 0.0f)
        for (int64_t r = i; r < k; ++r) *T(r, i) = 0.0f;
    }
  }
}

}  // namespace

extern "C" void zeb_lapack_slarft(const char* direct, const char* storev, const int64_t* n,
                                  const int64_t* k, const float* v, const int64_t* ldv,
                                  const float* tau, float* t, const int64_t* ldt, int64_t,
                                  int64_t) noexcept {
  if (*n <= 0 || *k <= 0) return;
  const int64_t ispec = 1, minus_one = -1;
  int64_t nb = zeb_lapack_ilaenv(&ispec, "SLARFT", " ", n, k, &minus_one, &minus_one, 6, 1);
  if (nb < 1) nb = 1;
  const reflector_vectors vectors{v, *ldv, zeb_serv_lsame(storev, "R") != 0};
  if (zeb_serv_lsame(direct, "F") != 0)
    forward_factor(vectors, *n, *k, nb, tau, t, *ldt);
  else
    backward_factor(vectors, *n, *k, nb, tau, t, *ldt);
}
