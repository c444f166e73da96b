// A program that, like every CBLAS-conforming program that wants to see
// CBLAS errors, defines its own cblas_xerbla with the standard argument list
// (the position first, then the routine's name and a format). It makes one
// rejected cblas_sgemm call: the library must report it through its own
// handler chain (here the default handler) and never call this function,
// which would read the library's arguments in the wrong places.
//
// The library's header declares cblas_xerbla with its own argument list,
// so this program declares the one routine it calls itself.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {

void cblas_sgemm(int layout, int transa, int transb, int64_t m, int64_t n, int64_t k, float alpha,
                 const float* a, int64_t lda, const float* b, int64_t ldb, float beta, float* c,
                 int64_t ldc);

void cblas_xerbla(int64_t position, const char* routine, const char* form, ...) {
  printf("application cblas_xerbla: position %lld in %s\n", static_cast<long long>(position),
         routine);
  va_list arguments;
  va_start(arguments, form);
  vprintf(form, arguments);
  va_end(arguments);
}

}  // extern "C"

int main() {
  // The storage-order and transposition codes of the CBLAS standard.
  constexpr int row_major = 101, no_transposition = 111;
  float a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4}, c[4] = {-1, -1, -1, -1};
  // Row-major with lda = 1 < k = 2: position 9.
  cblas_sgemm(row_major, no_transposition, no_transposition, 2, 2, 2, 1.0f, a, 1, b, 2, 0.0f, c, 2);
  printf("returned; C %s\n", c[0] == -1 && c[1] == -1 && c[2] == -1 && c[3] == -1
                                 ? "untouched"
                                 : "changed");
  return 0;
}
