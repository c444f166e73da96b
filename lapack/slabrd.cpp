// One panel step of the blocked bidiagonal reduction: reduces the first nb
// rows and columns of the m x n matrix A and returns the matrices X (m x nb)
// and Y (n x nb) with which the caller updates the rest,
// A := A - V*Y' - X*U', V and U being the reflector vectors of the panel.
// Every product runs through SGEMV; the diagonal and off-diagonal entries of
// the panel are left holding 1 (the caller restores them from d and e).

#include "blas/level2.h"
#include "blas/vector_kernels.h"
#include "lapack/lapack.h"

namespace {

// y := alpha*op(A)*x + beta*y with the dimensions as values.
void gemv(const char* trans, int64_t m, int64_t n, float alpha, const float* a, int64_t lda,
          const float* x, int64_t incx, float beta, float* y, int64_t incy) {
  zeb_blas_sgemv(trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy);
}

void scale(int64_t n, float alpha, float* x) {
  const int64_t one = 1;
  zeb_blas_sscal(&n, &alpha, x, &one);
}

}  // namespace

extern "C" void zeb_lapack_slabrd(const int64_t* m, const int64_t* n, const int64_t* nb, float* a,
                                  const int64_t* lda, float* d, float* e, float* tauq,
                                  float* taup, float* x, const int64_t* ldx, float* y,
                                  const int64_t* ldy) noexcept {
  const int64_t rows = *m, cols = *n, panel = *nb, ld = *lda, lx = *ldx, ly = *ldy;
  if (rows <= 0 || cols <= 0) return;
  auto A = [a, ld](int64_t i, int64_t j) { return a + i + j * ld; };
  auto X = [x, lx](int64_t i, int64_t j) { return x + i + j * lx; };
  auto Y = [y, ly](int64_t i, int64_t j) { return y + i + j * ly; };
  const int64_t one = 1;

  if (rows >= cols) {
    // Upper bidiagonal: a column reflector, then a row reflector.
    for (int64_t i = 0; i < panel; ++i) {
      gemv("N", rows - i, i, -1.0f, A(i, 0), ld, Y(i, 0), ly, 1.0f, A(i, i), 1);
      gemv("N", rows - i, i, -1.0f, X(i, 0), lx, A(0, i), 1, 1.0f, A(i, i), 1);
      const int64_t column_length = rows - i;
      zeb_lapack_slarfg(&column_length, A(i, i), A(i + 1 < rows ? i + 1 : i, i), &one, &tauq[i]);
      d[i] = *A(i, i);
      if (i + 1 >= cols) continue;
      *A(i, i) = 1.0f;
      const int64_t right = cols - i - 1, below = rows - i - 1;

      // Y(i+1:n, i) = tauq * (current A(i:m, i+1:n))' * v.
      gemv("T", rows - i, right, 1.0f, A(i, i + 1), ld, A(i, i), 1, 0.0f, Y(i + 1, i), 1);
      gemv("T", rows - i, i, 1.0f, A(i, 0), ld, A(i, i), 1, 0.0f, Y(0, i), 1);
      gemv("N", right, i, -1.0f, Y(i + 1, 0), ly, Y(0, i), 1, 1.0f, Y(i + 1, i), 1);
      gemv("T", rows - i, i, 1.0f, X(i, 0), lx, A(i, i), 1, 0.0f, Y(0, i), 1);
      gemv("T", i, right, -1.0f, A(0, i + 1), ld, Y(0, i), 1, 1.0f, Y(i + 1, i), 1);
      scale(right, tauq[i], Y(i + 1, i));

      // Row i, then the reflector that annihilates A(i, i+2:n).
      gemv("N", right, i + 1, -1.0f, Y(i + 1, 0), ly, A(i, 0), ld, 1.0f, A(i, i + 1), ld);
      gemv("T", i, right, -1.0f, A(0, i + 1), ld, X(i, 0), lx, 1.0f, A(i, i + 1), ld);
      zeb_lapack_slarfg(&right, A(i, i + 1), A(i, i + 2 < cols ? i + 2 : i + 1), lda, &taup[i]);
      e[i] = *A(i, i + 1);
      *A(i, i + 1) = 1.0f;

      // X(i+1:m, i) = taup * (current A(i+1:m, i+1:n)) * u.
      gemv("N", below, right, 1.0f, A(i + 1, i + 1), ld, A(i, i + 1), ld, 0.0f, X(i + 1, i), 1);
      gemv("T", right, i + 1, 1.0f, Y(i + 1, 0), ly, A(i, i + 1), ld, 0.0f, X(0, i), 1);
      gemv("N", below, i + 1, -1.0f, A(i + 1, 0), ld, X(0, i), 1, 1.0f, X(i + 1, i), 1);
      gemv("N", i, right, 1.0f, A(0, i + 1), ld, A(i, i + 1), ld, 0.0f, X(0, i), 1);
      gemv("N", below, i, -1.0f, X(i + 1, 0), lx, X(0, i), 1, 1.0f, X(i + 1, i), 1);
      scale(below, taup[i], X(i + 1, i));
    }
    return;
  }

  // Lower bidiagonal: a row reflector, then a column reflector.
  for (int64_t i = 0; i < panel; ++i) {
    gemv("N", cols - i, i, -1.0f, Y(i, 0), ly, A(i, 0), ld, 1.0f, A(i, i), ld);
    gemv("T", i, cols - i, -1.0f, A(0, i), ld, X(i, 0), lx, 1.0f, A(i, i), ld);
    const int64_t row_length = cols - i;
    zeb_lapack_slarfg(&row_length, A(i, i), A(i, i + 1 < cols ? i + 1 : i), lda, &taup[i]);
    d[i] = *A(i, i);
    if (i + 1 >= rows) continue;
    *A(i, i) = 1.0f;
    const int64_t right = cols - i - 1, below = rows - i - 1;

    // X(i+1:m, i) = taup * (current A(i+1:m, i:n)) * u.
    gemv("N", below, cols - i, 1.0f, A(i + 1, i), ld, A(i, i), ld, 0.0f, X(i + 1, i), 1);
    gemv("T", cols - i, i, 1.0f, Y(i, 0), ly, A(i, i), ld, 0.0f, X(0, i), 1);
    gemv("N", below, i, -1.0f, A(i + 1, 0), ld, X(0, i), 1, 1.0f, X(i + 1, i), 1);
    gemv("N", i, cols - i, 1.0f, A(0, i), ld, A(i, i), ld, 0.0f, X(0, i), 1);
    gemv("N", below, i, -1.0f, X(i + 1, 0), lx, X(0, i), 1, 1.0f, X(i + 1, i), 1);
    scale(below, taup[i], X(i + 1, i));

    // Column i, then the reflector that annihilates A(i+2:m, i).
    gemv("N", below, i, -1.0f, A(i + 1, 0), ld, Y(i, 0), ly, 1.0f, A(i + 1, i), 1);
    gemv("N", below, i + 1, -1.0f, X(i + 1, 0), lx, A(0, i), 1, 1.0f, A(i + 1, i), 1);
    zeb_lapack_slarfg(&below, A(i + 1, i), A(i + 2 < rows ? i + 2 : i + 1, i), &one, &tauq[i]);
    e[i] = *A(i + 1, i);
    *A(i + 1, i) = 1.0f;

    // Y(i+1:n, i) = tauq * (current A(i+1:m, i+1:n))' * v.
    gemv("T", below, right, 1.0f, A(i + 1, i + 1), ld, A(i + 1, i), 1, 0.0f, Y(i + 1, i), 1);
    gemv("T", below, i, 1.0f, A(i + 1, 0), ld, A(i + 1, i), 1, 0.0f, Y(0, i), 1);
    gemv("N", right, i, -1.0f, Y(i + 1, 0), ly, Y(0, i), 1, 1.0f, Y(i + 1, i), 1);
    gemv("T", below, i + 1, 1.0f, X(i + 1, 0), lx, A(i + 1, i), 1, 0.0f, Y(0, i), 1);
    gemv("T", i + 1, right, -1.0f, A(0, i + 1), ld, Y(0, i), 1, 1.0f, Y(i + 1, i), 1);
    scale(right, tauq[i], Y(i + 1, i));
  }
}
