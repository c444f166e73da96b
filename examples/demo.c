/*
 * A first program against zeb: SAXPBY, y := alpha*x + beta*y, on built-in
 * data, through the Fortran-style entry point. Every argument goes by
 * address and every integer is 64 bits wide.
 *
 *   cc demo.c -I<prefix>/include -L<prefix>/lib -lzeb
 */
#include <stdio.h>
#include <stdlib.h>

#include "zeb.h"

int main(int argc, char **argv) {
  zeb_int n = argc > 1 ? atoll(argv[1]) : 8;
  if (n < 1) n = 8;
  float *x = malloc(sizeof(float) * (size_t)n);
  float *y = malloc(sizeof(float) * (size_t)n);
  if (x == NULL || y == NULL) return 1;
  for (zeb_int i = 0; i < n; ++i) {
    x[i] = (float)(i + 1);
    y[i] = 10.0f * (float)(i + 1);
  }
  const float alpha = 2.0f, beta = 0.5f;
  const zeb_int inc = 1;

  printf("zeb demo: processor class %d, kernel family %s\n", zeb_serv_cpu_detect(),
         zeb_serv_kernel_family());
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
