// The Givens-rotation reduction of a general band matrix to upper
// bidiagonal form, B = Q'*A*P, on band storage.
//
// Theory of operation. Column i is cleared below the diagonal from the
// bottom up, each entry by a rotation of two adjacent rows; the rotation
// pushes one entry just outside the upper edge of the band, which a rotation
// of two adjacent columns removes, pushing one just outside the lower edge,
// and so on down the band until the entry falls off the matrix. Row i is
// then cleared right of the superdiagonal from the right, each entry chased
// in the same way. At any time at most one entry lies outside the band, so
// it is held in a scalar. With no superdiagonal in the band (ku = 0) the
// superdiagonal of B is kept in work. A wide matrix (m < n) finally has its
// entry (m, m+1) chased up the last column by rotations from the right.
// Rotations of rows and columns inside the band go through slartv.

#include "lapack/band_arguments.h"
#include "lapack/band_reduction.h"
#include "lapack/lapack.h"
#include "lapack/small_svd.h"
#include "service/zeb_service.h"

namespace {

int64_t smaller(int64_t x, int64_t y) { return x < y ? x : y; }
int64_t bigger(int64_t x, int64_t y) { return x < y ? y : x; }

struct givens_band {
  float* ab;
  int64_t ldab, kl, ku, upper;  // upper = max(ku, 1), the bandwidth kept above
  int64_t rows, cols;
  float* superdiagonal;  // entries (i, i+1) when ku = 0
  bool want_q, want_pt;
  float* q;
  int64_t ldq;
  float* pt;
  int64_t ldpt;
  float* c;
  int64_t ldc, ncc;

  float& at(int64_t i, int64_t j) const {
    if (ku == 0 && j == i + 1) return superdiagonal[i];
    return ab[ku + i - j + j * ldab];
  }

  static void rotate(int64_t count, float* x, int64_t incx, float* y, int64_t incy, float cosine,
                     float sine) {
    const int64_t same = 0;
    zeb_lapack_ps_slartv(&count, x, &incx, y, &incy, &cosine, &sine, &same);
  }

  // Rows p and p+1 over columns first..last, all inside the kept band.
  void rotate_rows(int64_t p, int64_t first, int64_t last, float cosine, float sine) const {
    if (first > last) return;
    if (ku > 0) {
      rotate(last - first + 1, &at(p, first), ldab - 1, &at(p + 1, first), ldab - 1, cosine, sine);
      return;
    }
    for (int64_t j = first; j <= last; ++j) {
      const float x = at(p, j), y = at(p + 1, j);
      at(p, j) = cosine * x + sine * y;
      at(p + 1, j) = cosine * y - sine * x;
    }
  }

  // Columns f-1 and f over rows first..last, all inside the kept band.
  void rotate_columns(int64_t f, int64_t first, int64_t last, float cosine, float sine) const {
    if (first > last) return;
    if (ku > 0) {
      rotate(last - first + 1, &at(first, f - 1), 1, &at(first, f), 1, cosine, sine);
      return;
    }
    for (int64_t i = first; i <= last; ++i) {
      const float x = at(i, f - 1), y = at(i, f);
      at(i, f - 1) = cosine * x + sine * y;
      at(i, f) = cosine * y - sine * x;
    }
  }

  // A rotation of rows p, p+1 from the left: Q := Q*G', C := G*C.
  void left_rotation_recorded(int64_t p, float cosine, float sine) const {
    if (want_q) rotate(rows, q + p * ldq, 1, q + (p + 1) * ldq, 1, cosine, sine);
    if (ncc > 0) rotate(ncc, c + p, ldc, c + p + 1, ldc, cosine, sine);
  }

  // A rotation of columns x, y from the right: P' := R'*P'.
  void right_rotation_recorded(int64_t x, int64_t y, float cosine, float sine) const {
    if (want_pt) rotate(cols, pt + x, ldpt, pt + y, ldpt, cosine, sine);
  }

  // Removes the entry `fill` at (p, f), f = p + upper + 1, just above the
  // band, and every entry that its removal pushes further down.
  void chase_from_above(int64_t p, int64_t f, float fill) const {
    for (;;) {
      float cosine, sine, r;
      zeb_lapack_slartg(&at(p, f - 1), &fill, &cosine, &sine, &r);
      at(p, f - 1) = r;
      rotate_columns(f, p + 1, smaller(rows - 1, f - 1 + kl), cosine, sine);
      right_rotation_recorded(f - 1, f, cosine, sine);
      const int64_t g = f + kl;
      if (g > rows - 1) return;
      fill = sine * at(g, f);
      at(g, f) = cosine * at(g, f);
      // Now (g, f-1), just below the band.
      if (!chase_step_below(g, f - 1, fill, &p, &f)) return;
    }
  }

  // One step on the entry `fill` at (g, column), g = column + kl + 1: a row
  // rotation removes it; false when the entry it pushes above the band falls
  // off the matrix, else that entry's position in (p, f) and value in fill.
  bool chase_step_below(int64_t g, int64_t column, float& fill, int64_t* p, int64_t* f) const {
    float cosine, sine, r;
    zeb_lapack_slartg(&at(g - 1, column), &fill, &cosine, &sine, &r);
    at(g - 1, column) = r;
    rotate_rows(g - 1, column + 1, smaller(cols - 1, g - 1 + upper), cosine, sine);
    left_rotation_recorded(g - 1, cosine, sine);
    const int64_t next = g + upper;
    if (next > cols - 1) return false;
    fill = sine * at(g, next);
    at(g, next) = cosine * at(g, next);
    *p = g - 1;
    *f = next;
    return true;
  }

  void chase_from_below(int64_t g, int64_t column, float fill) const {
    int64_t p = 0, f = 0;
    if (chase_step_below(g, column, fill, &p, &f)) chase_from_above(p, f, fill);
  }

  void run() const {
    const int64_t k = smaller(rows, cols);
    for (int64_t i = 0; i < k; ++i) {
      // Column i, from the bottom up.
      for (int64_t t = smaller(kl, rows - 1 - i); t >= 1; --t) {
        const int64_t p = i + t - 1;
        float cosine, sine, r;
        zeb_lapack_slartg(&at(p, i), &at(p + 1, i), &cosine, &sine, &r);
        at(p, i) = r;
        at(p + 1, i) = 0.0f;
        rotate_rows(p, i + 1, smaller(cols - 1, p + upper), cosine, sine);
        left_rotation_recorded(p, cosine, sine);
        const int64_t f = p + 1 + upper;
        if (f <= cols - 1) {
          const float fill = sine * at(p + 1, f);
          at(p + 1, f) = cosine * at(p + 1, f);
          chase_from_above(p, f, fill);
        }
      }
      // Row i, from the right, down to the superdiagonal.
      for (int64_t j = smaller(i + upper, cols - 1); j >= i + 2; --j) {
        float cosine, sine, r;
        zeb_lapack_slartg(&at(i, j - 1), &at(i, j), &cosine, &sine, &r);
        at(i, j - 1) = r;
        at(i, j) = 0.0f;
        rotate_columns(j, i + 1, smaller(rows - 1, j - 1 + kl), cosine, sine);
        right_rotation_recorded(j - 1, j, cosine, sine);
        const int64_t g = j + kl;
        if (g <= rows - 1) {
          const float fill = sine * at(g, j);
          at(g, j) = cosine * at(g, j);
          chase_from_below(g, j - 1, fill);
        }
      }
    }
  }

  // m < n: the entry (m-1, m) (0-based) is chased up column m by rotations
  // of columns (i, m) from the right, each pushing one into row i-1.
  void clear_last_column() const {
    const int64_t last = rows;
    float fill = at(last - 1, last);
    at(last - 1, last) = 0.0f;
    for (int64_t i = last - 1; i >= 0 && fill != 0.0f; --i) {
      float cosine, sine, r;
      zeb_lapack_slartg(&at(i, i), &fill, &cosine, &sine, &r);
      at(i, i) = r;
      right_rotation_recorded(i, last, cosine, sine);
      if (i > 0) {
        const float above = at(i - 1, i);
        fill = -sine * above;
        at(i - 1, i) = cosine * above;
      }
    }
  }
};

}  // namespace

extern "C" void zeb_lapack_sgbbrd(const char* vect, const int64_t* m, const int64_t* n,
                                  const int64_t* ncc, const int64_t* kl, const int64_t* ku,
                                  float* ab, const int64_t* ldab, float* d, float* e, float* q,
                                  const int64_t* ldq, float* pt, const int64_t* ldpt, float* c,
                                  const int64_t* ldc, float* work, int64_t* info,
                                  int64_t) noexcept {
  const zeb::lapack::band_factors_wanted wanted = zeb::lapack::band_factors(vect);
  const bool want_q = wanted.q, want_pt = wanted.pt;
  const int64_t rows = *m, cols = *n;
  *info = zeb::lapack::band_argument_error(vect, rows, cols, *ncc, *kl, *ku,
                                           *ldab < *kl + *ku + 1, *ldq, *ldpt, *ldc,
                                           {12, 14, 16});
  if (*info < 0) {
    const int64_t position = -*info;
    zeb_serv_xerbla("SGBBRD", &position, 6);
    return;
  }
  zeb::lapack::start_band_factors(wanted, m, n, q, ldq, pt, ldpt);
  const int64_t k = smaller(rows, cols);
  if (k == 0) return;

  givens_band band{ab,  *ldab,   *kl,     *ku, bigger(*ku, 1), rows, cols, work,
                   want_q, want_pt, q,     *ldq, pt,           *ldpt, c,   *ldc,
                   *ncc};
  if (*ku == 0)
    for (int64_t i = 0; i < k; ++i) work[i] = 0.0f;
  band.run();
  if (rows < cols) band.clear_last_column();
  for (int64_t i = 0; i < k; ++i) d[i] = band.at(i, i);
  for (int64_t i = 0; i + 1 < k; ++i) e[i] = band.at(i, i + 1);
}
