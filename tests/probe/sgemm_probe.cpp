// A child process for the tests of the matrix-multiply front: it calls the
// public sgemm_ on the shapes named on its command line and reports, for each
// call, which routines the front handed the work to and with which
// arguments, one "call<i>=..." line each.
//
//   zeb_sgemm_probe CASE...
//
// CASE is "TA,TB,m,n,k,lda,ldb,ldc" (TA and TB one letter each), "cblas"
// for a row-major cblas_sgemm with m = 2, n = 3, k = 4, lda = 4, ldb = 3,
// ldc = 3, which also prints its C, or "cblas_bad" for the same call with
// lda = 3, which the CBLAS check rejects. The probe defines the routines the front
// may call (the SGEMV front, the rank-1 front, the general GEMM's
// dispatcher, the vector copy, the scratch allocator and its release); the
// library reaches them through the dynamic linker, so these definitions see
// every call and pass it on to the library's own. Only the front's own calls
// are reported, not the calls those routines make.
//
// It also prints "cbwr=<setting>" so that a test can see the setting the
// process ran under.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "service/zeb_service.h"
#include "zeb.h"

namespace {

// What the current sgemm_ call's operands are, to name pointers in the log.
struct operands {
  const float *a = nullptr, *b = nullptr, *c = nullptr;
  const void* buffer = nullptr;  // the last scratch buffer handed out
} current;

std::string log_text;
int depth = 0;  // > 0 inside one of the routines below
bool recording = false;

const char* name_of(const void* p) {
  if (p == current.a) return "A";
  if (p == current.b) return "B";
  if (p == current.c) return "C";
  if (p != nullptr && p == current.buffer) return "buffer";
  return "?";
}

// Adds one entry to the log when the caller is the front itself.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
  if (!recording || depth > 0) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!log_text.empty()) log_text += ";";
  log_text += text;
}

template <class Function>
Function library(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Runs the library's routine with the log closed to its inner calls.
template <class Call>
void nested(Call call) {
  ++depth;
  call();
  --depth;
}

}  // namespace

extern "C" {

void zeb_blas_sgemv(const char* trans, const int64_t* m, const int64_t* n, const float* alpha,
                    const float* a, const int64_t* lda, const float* x, const int64_t* incx,
                    const float* beta, float* y, const int64_t* incy) noexcept {
  using routine =
      void (*)(const char*, const int64_t*, const int64_t*, const float*, const float*,
               const int64_t*, const float*, const int64_t*, const float*, float*, const int64_t*);
  static routine next = library<routine>("zeb_blas_sgemv");
  note("sgemv(%c,%lld,%lld,%s,%lld,%s,%lld,%s,%lld)", *trans, static_cast<long long>(*m),
       static_cast<long long>(*n), name_of(a), static_cast<long long>(*lda), name_of(x),
       static_cast<long long>(*incx), name_of(y), static_cast<long long>(*incy));
  nested([&] { next(trans, m, n, alpha, a, lda, x, incx, beta, y, incy); });
}

void zeb_blas_sgemmger(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                       const float* alpha, const float* x, const int64_t* incx, const float* y,
                       const int64_t* incy, const float* beta, float* c,
                       const int64_t* ldc) noexcept {
  using routine =
      void (*)(const char*, const char*, const int64_t*, const int64_t*, const float*, const float*,
               const int64_t*, const float*, const int64_t*, const float*, float*, const int64_t*);
  static routine next = library<routine>("zeb_blas_sgemmger");
  note("sgemmger(%lld,%lld,%s,%lld,%s,%lld,%s,%lld)", static_cast<long long>(*m),
       static_cast<long long>(*n), name_of(x), static_cast<long long>(*incx), name_of(y),
       static_cast<long long>(*incy), name_of(c), static_cast<long long>(*ldc));
  nested([&] { next(transa, transb, m, n, alpha, x, incx, y, incy, beta, c, ldc); });
}

void zeb_blas_xsgemm(const char* transa, const char* transb, const int64_t* m, const int64_t* n,
                     const int64_t* k, const float* alpha, const float* a, const int64_t* lda,
                     const float* b, const int64_t* ldb, const float* beta, float* c,
                     const int64_t* ldc) noexcept {
  using routine = void (*)(const char*, const char*, const int64_t*, const int64_t*, const int64_t*,
                           const float*, const float*, const int64_t*, const float*, const int64_t*,
                           const float*, float*, const int64_t*);
  static routine next = library<routine>("zeb_blas_xsgemm");
  note("xsgemm(%c,%c,%lld,%lld,%lld)", *transa, *transb, static_cast<long long>(*m),
       static_cast<long long>(*n), static_cast<long long>(*k));
  nested([&] { next(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc); });
}

void zeb_blas_scopy(const int64_t* n, const float* x, const int64_t* incx, float* y,
                    const int64_t* incy) noexcept {
  using routine = void (*)(const int64_t*, const float*, const int64_t*, float*, const int64_t*);
  static routine next = library<routine>("zeb_blas_scopy");
  note("scopy(%lld,%s,%lld,%s,%lld)", static_cast<long long>(*n), name_of(x),
       static_cast<long long>(*incx), name_of(y), static_cast<long long>(*incy));
  nested([&] { next(n, x, incx, y, incy); });
}

void* zeb_serv_allocate(size_t size, int alignment) noexcept {
  using routine = void* (*)(size_t, int);
  static routine next = library<routine>("zeb_serv_allocate");
  void* buffer = next(size, alignment);
  if (recording && depth == 0) current.buffer = buffer;
  note("allocate(%zu,%d)", size, alignment);
  return buffer;
}

void zeb_serv_deallocate(void* pointer) noexcept {
  using routine = void (*)(void*);
  static routine next = library<routine>("zeb_serv_deallocate");
  note("deallocate(%s)", name_of(pointer));
  next(pointer);
}

}  // extern "C"

namespace {

// The row-major example: A (2 x 4) = [1..8] by rows, B (4 x 3) = [1..12] by
// rows; C (2 x 3) row-major.
void cblas_example(zeb_int lda) {
  const float a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const float b[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  float c[6] = {0, 0, 0, 0, 0, 0};
  current = {a, b, c, nullptr};
  log_text.clear();
  recording = true;
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2, 3, 4, 1.0f, a, lda, b, 3, 0.0f, c, 3);
  recording = false;
  printf("cblas=%s\n", log_text.c_str());
  printf("cblas_c=%g,%g,%g,%g,%g,%g\n", c[0], c[1], c[2], c[3], c[4], c[5]);
}

// Runs one "TA,TB,m,n,k,lda,ldb,ldc" case; false when it does not parse.
bool sgemm_case(int index, const char* text) {
  char transa = 'N', transb = 'N';
  long long m = 0, n = 0, k = 0, lda = 1, ldb = 1, ldc = 1;
  if (sscanf(text, "%c,%c,%lld,%lld,%lld,%lld,%lld,%lld", &transa, &transb, &m, &n, &k, &lda, &ldb,
             &ldc) != 8)
    return false;
  const bool a_as_is = transa == 'N' || transa == 'n';
  const bool b_as_is = transb == 'N' || transb == 'n';
  const long long a_cols = a_as_is ? k : m, b_cols = b_as_is ? n : k;
  std::vector<float> a(static_cast<size_t>(lda * (a_cols > 0 ? a_cols : 1)), 0.5f);
  std::vector<float> b(static_cast<size_t>(ldb * (b_cols > 0 ? b_cols : 1)), 0.25f);
  std::vector<float> c(static_cast<size_t>(ldc * (n > 0 ? n : 1)), 1.0f);
  const zeb_int mm = m, nn = n, kk = k, la = lda, lb = ldb, lc = ldc;
  const float alpha = 2.0f, beta = 0.5f;
  current = {a.data(), b.data(), c.data(), nullptr};
  log_text.clear();
  recording = true;
  sgemm_(&transa, &transb, &mm, &nn, &kk, &alpha, a.data(), &la, b.data(), &lb, &beta, c.data(),
         &lc, 1, 1);
  recording = false;
  printf("call%d=%s\n", index, log_text.empty() ? "none" : log_text.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    if (strcmp(argv[index], "cblas") == 0) {
      cblas_example(4);
    } else if (strcmp(argv[index], "cblas_bad") == 0) {
      cblas_example(3);
    } else if (!sgemm_case(index, argv[index])) {
      fprintf(stderr, "zeb_sgemm_probe: bad case '%s'\n", argv[index]);
      return 2;
    }
  }
  printf("cbwr=%d\n", zeb_serv_cbwr_get(-1));
  return 0;
}
