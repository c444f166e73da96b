/*
 * A first program against zeb, on built-in data, through the Fortran-style
 * entry points (every argument by address, every integer 64 bits wide):
 *
 *   - SAXPBY, y := alpha*x + beta*y, on a short vector;
 *   - SGEMM, C := alpha*A*B + beta*C, on square matrices, timed, with the
 *     GFLOP/s it reached and a check of sampled elements;
 *   - SGESVD, A = U*S*V^T, of a small built-in matrix, with its singular
 *     values and how closely U*S*V^T reproduces A.
 *
 *   zeb_demo [SAXPBY_LENGTH [MATRIX_SIZE]]     (defaults 8 and 1000)
 *
 *   cc demo.c -I<prefix>/include -L<prefix>/lib -lzeb
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "zeb.h"

static int saxpby_demo(zeb_int n) {
  float *x = malloc(sizeof(float) * (size_t)n);
  float *y = malloc(sizeof(float) * (size_t)n);
  if (x == NULL || y == NULL) return 1;
  for (zeb_int i = 0; i < n; ++i) {
    x[i] = (float)(i + 1);
    y[i] = 10.0f * (float)(i + 1);
  }
  const float alpha = 2.0f, beta = 0.5f;
  const zeb_int inc = 1;

  printf("SAXPBY with n = %lld, alpha = %g, beta = %g: y := alpha*x + beta*y\n", (long long)n,
         alpha, beta);
  saxpby_(&n, &alpha, x, &inc, &beta, y, &inc);

  zeb_int shown = n < 8 ? n : 8;
  for (zeb_int i = 0; i < shown; ++i)
    printf("  x[%lld] = %6g   y[%lld] = %6g\n", (long long)i, x[i], (long long)i, y[i]);
  if (shown < n) printf("  ... (%lld more)\n", (long long)(n - shown));

  /* With x[i] = i+1 and y[i] = 10(i+1) every result is 7(i+1). */
  int wrong = 0;
  for (zeb_int i = 0; i < n; ++i) wrong += y[i] != 7.0f * (float)(i + 1);
  printf("%s\n", wrong ? "MISMATCH" : "all results equal 7*(i+1), as expected");
  free(x);
  free(y);
  return wrong != 0;
}

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
}

/* A deterministic value in [-1, 1) for element (i, j) of matrix `which`. */
static float entry(int which, zeb_int i, zeb_int j) {
  unsigned long long h = (unsigned long long)(which * 7919 + i * 104729 + j * 1299709);
  h ^= h >> 13;
  h *= 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return (float)(h % 2000001) / 1000000.0f - 1.0f;
}

static int sgemm_demo(zeb_int n) {
  const size_t count = (size_t)n * (size_t)n;
  float *a = malloc(sizeof(float) * count);
  float *b = malloc(sizeof(float) * count);
  float *c = malloc(sizeof(float) * count);
  if (a == NULL || b == NULL || c == NULL) return 1;
  for (zeb_int j = 0; j < n; ++j)
    for (zeb_int i = 0; i < n; ++i) {
      a[i + j * n] = entry(1, i, j);
      b[i + j * n] = entry(2, i, j);
    }
  const float alpha = 1.0f, beta = 0.0f;

  printf("SGEMM with m = n = k = %lld: C := A*B (column-major, single thread)\n", (long long)n);
  /* The first call also takes the library's packing buffers; time the
   * best of a few calls, each starting from scratch (beta = 0). */
  double best = 0.0;
  const int calls = 3;
  for (int call = 0; call < calls; ++call) {
    const double start = seconds();
    sgemm_("N", "N", &n, &n, &n, &alpha, a, &n, b, &n, &beta, c, &n, 1, 1);
    const double elapsed = seconds() - start;
    if (call == 0 || elapsed < best) best = elapsed;
  }
  const double flops = 2.0 * (double)n * (double)n * (double)n;
  printf("  best of %d calls: %.4f s, %.1f GFLOP/s\n", calls, best, flops / best / 1e9);

  /* Sampled elements against dot products in double precision. */
  int wrong = 0;
  for (int s = 0; s < 16; ++s) {
    const zeb_int i = (s * 7919) % n, j = (s * 104729) % n;
    double sum = 0.0, size = 0.0;
    for (zeb_int p = 0; p < n; ++p) {
      sum += (double)a[i + p * n] * (double)b[p + j * n];
      size += fabs((double)a[i + p * n] * (double)b[p + j * n]);
    }
    wrong += fabs((double)c[i + j * n] - sum) > 2.0 * (double)(n + 2) * 0x1p-24 * size;
  }
  printf("%s\n", wrong ? "MISMATCH" : "16 sampled elements agree with double-precision sums");
  free(a);
  free(b);
  free(c);
  return wrong != 0;
}

/* A 6 x 4 matrix with known singular values: its columns are orthogonal,
 * 4, 3, 2 and 1 times the vectors (1,1,1,1,1,1), (1,-1,1,-1,1,-1),
 * (1,1,-1,-1,0,0) and (1,-1,-1,1,0,0), so the singular values are the
 * column lengths 4*sqrt(6), 3*sqrt(6), 4 and 2. */
static int sgesvd_demo(void) {
  enum { rows = 6, cols = 4 };
  static const float pattern[cols][rows] = {
      {4, 4, 4, 4, 4, 4}, {3, -3, 3, -3, 3, -3}, {2, 2, -2, -2, 0, 0}, {1, -1, -1, 1, 0, 0}};
  const double expected[cols] = {4 * sqrt(6.0), 3 * sqrt(6.0), 4, 2};
  float a[rows * cols], original[rows * cols], s[cols], u[rows * cols], vt[cols * cols];
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) a[i + j * rows] = original[i + j * rows] = pattern[j][i];
  const zeb_int m = rows, n = cols, lda = rows, ldu = rows, ldvt = cols;
  zeb_int lwork = -1, info = 0;
  float query = 0.0f;

  printf("SGESVD of a %d x %d matrix: A = U*S*V^T, the leading vectors ('S', 'S')\n", rows, cols);
  sgesvd_("S", "S", &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
  lwork = (zeb_int)query;
  float *work = malloc(sizeof(float) * (size_t)lwork);
  if (work == NULL) return 1;
  sgesvd_("S", "S", &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, &info, 1, 1);
  free(work);
  if (info != 0) {
    printf("  info = %lld\n", (long long)info);
    return 1;
  }
  printf("  singular values:");
  for (int i = 0; i < cols; ++i) printf(" %.5f", s[i]);
  printf("\n  expected:        ");
  for (int i = 0; i < cols; ++i) printf(" %.5f", expected[i]);
  printf("\n");

  /* max |A - U*S*V^T| relative to max |A|, in double. */
  double error = 0.0, largest = 0.0;
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      double sum = 0.0;
      for (int p = 0; p < cols; ++p) sum += (double)u[i + p * rows] * s[p] * vt[p + j * cols];
      error = fmax(error, fabs(sum - original[i + j * rows]));
      largest = fmax(largest, fabs((double)original[i + j * rows]));
    }
  printf("  reconstruction error max|A - U*S*V^T| / max|A| = %.2e\n", error / largest);
  int wrong = error > 1e-5 * largest;
  for (int i = 0; i < cols; ++i)
    wrong |= fabs(s[i] - expected[i]) > 1e-5 * expected[0];
  printf("%s\n", wrong ? "MISMATCH" : "the decomposition reproduces A");
  return wrong;
}

int main(int argc, char **argv) {
  zeb_int length = argc > 1 ? atoll(argv[1]) : 8;
  if (length < 1) length = 8;
  zeb_int size = argc > 2 ? atoll(argv[2]) : 1000;
  if (size < 1) size = 1000;

  printf("zeb demo: processor class %d, kernel family %s\n", zeb_serv_cpu_detect(),
         zeb_serv_kernel_family());
  int failed = saxpby_demo(length);
  printf("\n");
  failed |= sgemm_demo(size);
  printf("\n");
  failed |= sgesvd_demo();
  return failed;
}
