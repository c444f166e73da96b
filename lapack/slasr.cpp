// Applies one sequence of plane rotations to a matrix: A := P*A (side 'L')
// or A := A*P' (side 'R'), P the product of the rotations in the plane the
// pivot names, taken forward (P = P(z-1)*...*P(1)) or backward
// (P = P(1)*...*P(z-1)).
//
// From the left the rows a rotation mixes are strided in memory, so that
// side goes to the per-family kernels, which carry one row in registers
// down a group of columns. From the right a rotation mixes two columns,
// which are contiguous: plain loops over the rows, rounded separately.
// Identity rotations are applied like any other, on both sides, so that
// the arithmetic never depends on the values of c and s.
#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace {

// Columns first and second of A (m rows) := (c*first + s*second,
// c*second - s*first).
inline void rotate_columns(int64_t m, float c, float s, float* first, float* second) {
  for (int64_t i = 0; i < m; ++i) {
    const float x = first[i], y = second[i];
    first[i] = c * x + s * y;
    second[i] = c * y - s * x;
  }
}

void rotate_right(char pivot, bool forward, int64_t m, int64_t n, const float* c, const float* s,
                  float* a, int64_t lda) {
  // Rotation j (0-based) and the columns it mixes.
  auto apply = [&](int64_t j) {
    float* column_a;
    float* column_b;
    if (pivot == 'V') {
      column_a = a + j * lda;
      column_b = a + (j + 1) * lda;
    } else if (pivot == 'T') {
      column_a = a;
      column_b = a + (j + 1) * lda;
    } else {
      column_a = a + j * lda;
      column_b = a + (n - 1) * lda;
    }
    rotate_columns(m, c[j], s[j], column_a, column_b);
  };
  if (forward) {
    for (int64_t j = 0; j < n - 1; ++j) apply(j);
  } else {
    for (int64_t j = n - 2; j >= 0; --j) apply(j);
  }
}

}  // namespace

extern "C" void zeb_lapack_slasr(const char* side, const char* pivot, const char* direct,
                                 const int64_t* m, const int64_t* n, const float* c,
                                 const float* s, float* a, const int64_t* lda, int64_t,
                                 int64_t, int64_t) noexcept {
  const bool left = zeb_serv_lsame(side, "L");
  const char pivot_kind = zeb_serv_lsame(pivot, "V")   ? 'V'
                          : zeb_serv_lsame(pivot, "T") ? 'T'
                          : zeb_serv_lsame(pivot, "B") ? 'B'
                                                       : 0;
  const bool forward = zeb_serv_lsame(direct, "F");
  int64_t info = 0;
  if (!left && !zeb_serv_lsame(side, "R"))
    info = 1;
  else if (pivot_kind == 0)
    info = 2;
  else if (!forward && !zeb_serv_lsame(direct, "B"))
    info = 3;
  else if (*m < 0)
    info = 4;
  else if (*n < 0)
    info = 5;
  else if (*lda < (*m > 1 ? *m : 1))
    info = 9;
  if (info != 0) {
    zeb_serv_xerbla("SLASR", &info, 5);
    return;
  }
  if (*m == 0 || *n == 0) return;
  if (!left) {
    rotate_right(pivot_kind, forward, *m, *n, c, s, a, *lda);
    return;
  }
  if (pivot_kind == 'V')
    (forward ? zeb_lapack_ps_slasr_lvf : zeb_lapack_ps_slasr_lvb)(m, n, c, s, a, lda);
  else if (pivot_kind == 'T')
    (forward ? zeb_lapack_ps_slasr_ltf : zeb_lapack_ps_slasr_ltb)(m, n, c, s, a, lda);
  else
    (forward ? zeb_lapack_ps_slasr_lbf : zeb_lapack_ps_slasr_lbb)(m, n, c, s, a, lda);
}
