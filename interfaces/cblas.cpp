// The CBLAS layer: the C calling convention for the matrix multiply and
// SAXPBY, with integers and scalars by value, a storage-order argument and
// transposition codes instead of letters.
//
// Each routine checks its arguments the CBLAS way, counting positions in
// the CBLAS argument list (the storage order is argument 1), reports a bad
// one through the library's error-handler chain, and otherwise calls the
// Fortran-style entry, so
// that a call is traced and computed exactly as a Fortran call would be. A
// row-major product is the column-major product of the transposes,
// C^T = op(B)^T * op(A)^T: the operands and their codes change places and so
// do m and n. A call rejected here never reaches the Fortran entry, so it is
// not traced.
#include <string.h>

#include "service/zeb_service.h"
#include "zeb.h"

extern "C" void zeb_blas__saxpby(const int64_t* n, const float* alpha, const float* x,
                                 const int64_t* incx, const float* beta, float* y,
                                 const int64_t* incy) noexcept;
extern "C" void zeb_blas__sgemm(const char* transa, const char* transb, const int64_t* m,
                                const int64_t* n, const int64_t* k, const float* alpha,
                                const float* a, const int64_t* lda, const float* b,
                                const int64_t* ldb, const float* beta, float* c, const int64_t* ldc,
                                int64_t transa_length, int64_t transb_length) noexcept;

namespace {

// Positions of the matrix multiply's arguments in the CBLAS argument list.
constexpr int position_layout = 1;
constexpr int position_transa = 2;
constexpr int position_transb = 3;
constexpr int position_m = 4;
constexpr int position_n = 5;
constexpr int position_k = 6;
constexpr int position_lda = 9;
constexpr int position_ldb = 11;
constexpr int position_ldc = 14;

// Longest routine name measured for a report.
constexpr size_t longest_name = 4096;

// The Fortran letter of each transposition code, indexed by code - 111.
constexpr const char* fortran_transposition[] = {"N", "T", "C"};

// Hidden length of a one-letter option.
constexpr int64_t option_length = 1;

bool valid_transposition(int code) {
  return code == CblasNoTrans || code == CblasTrans || code == CblasConjTrans;
}

int64_t at_least_one(int64_t value) { return value > 1 ? value : 1; }

// Reports a bad argument of a CBLAS routine under its terminated name. The
// routines come here directly rather than through the exported cblas_xerbla:
// a program that wants to see CBLAS errors commonly defines its own
// cblas_xerbla with a different argument list (position first, then the
// name and a format), and a call through the interposable symbol would hand
// that function our name where it reads a position.
void report_bad_argument(const char* name, int position) {
  zeb_set_xerbla_interface(cdecl_xerbla);
  const int64_t info = position;
  const int64_t length = name != nullptr ? static_cast<int64_t>(strnlen(name, longest_name)) : 0;
  zeb_serv_iface_xerbla(name, &info, length);
}

// The Fortran-style entry a matrix-multiply routine translates into; the
// element type of A and B is all that differs between such routines.
template <class Element>
using gemm_entry = void (*)(const char*, const char*, const int64_t*, const int64_t*,
                            const int64_t*, const float*, const Element*, const int64_t*,
                            const Element*, const int64_t*, const float*, float*, const int64_t*,
                            int64_t, int64_t);

// The first bad argument of a CBLAS matrix multiply, or 0. The leading
// dimensions are checked against the storage the layout implies.
int gemm_bad_position(int layout, int transa, int transb, int64_t m, int64_t n, int64_t k,
                      int64_t lda, int64_t ldb, int64_t ldc) {
  if (!valid_transposition(transa)) return position_transa;
  if (!valid_transposition(transb)) return position_transb;
  if (m < 0) return position_m;
  if (n < 0) return position_n;
  if (k < 0) return position_k;
  const bool a_as_is = transa == CblasNoTrans, b_as_is = transb == CblasNoTrans;
  if (layout == CblasColMajor) {
    if (lda < at_least_one(a_as_is ? m : k)) return position_lda;
    if (ldb < at_least_one(b_as_is ? k : n)) return position_ldb;
    if (ldc < at_least_one(m)) return position_ldc;
    return 0;
  }
  if (layout == CblasRowMajor) {
    if (lda < at_least_one(a_as_is ? k : m)) return position_lda;
    if (ldb < at_least_one(b_as_is ? n : k)) return position_ldb;
    if (ldc < at_least_one(n)) return position_ldc;
    return 0;
  }
  return position_layout;
}

template <class Element>
void cblas_gemm(const char* name, gemm_entry<Element> entry, CBLAS_LAYOUT layout,
                CBLAS_TRANSPOSE transa, CBLAS_TRANSPOSE transb, int64_t m, int64_t n, int64_t k,
                float alpha, const Element* a, int64_t lda, const Element* b, int64_t ldb,
                float beta, float* c, int64_t ldc) {
  const int layout_code = static_cast<int>(layout);
  const int transa_code = static_cast<int>(transa), transb_code = static_cast<int>(transb);
  const int position =
      gemm_bad_position(layout_code, transa_code, transb_code, m, n, k, lda, ldb, ldc);
  if (position != 0) {
    report_bad_argument(name, position);
    return;
  }
  const char* letter_a = fortran_transposition[transa_code - CblasNoTrans];
  const char* letter_b = fortran_transposition[transb_code - CblasNoTrans];
  if (layout_code == CblasColMajor)
    entry(letter_a, letter_b, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, option_length,
          option_length);
  else
    entry(letter_b, letter_a, &n, &m, &k, &alpha, b, &ldb, a, &lda, &beta, c, &ldc, option_length,
          option_length);
}

}  // namespace

extern "C" {

void cblas_sgemm(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE transa, CBLAS_TRANSPOSE transb, zeb_int m,
                 zeb_int n, zeb_int k, float alpha, const float* a, zeb_int lda, const float* b,
                 zeb_int ldb, float beta, float* c, zeb_int ldc) noexcept {
  cblas_gemm<float>("cblas_sgemm", zeb_blas__sgemm, layout, transa, transb, m, n, k, alpha, a, lda,
                    b, ldb, beta, c, ldc);
}

void cblas_gemm_bf16bf16f32(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE transa, CBLAS_TRANSPOSE transb,
                            zeb_int m, zeb_int n, zeb_int k, float alpha, const zeb_bf16* a,
                            zeb_int lda, const zeb_bf16* b, zeb_int ldb, float beta, float* c,
                            zeb_int ldc) noexcept {
  cblas_gemm<zeb_bf16>("cblas_gemm_bf16bf16f32", zeb_blas__gemm_bf16bf16f32, layout, transa,
                       transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void cblas_gemm_f16f16f32(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE transa, CBLAS_TRANSPOSE transb,
                          zeb_int m, zeb_int n, zeb_int k, float alpha, const zeb_f16* a,
                          zeb_int lda, const zeb_f16* b, zeb_int ldb, float beta, float* c,
                          zeb_int ldc) noexcept {
  cblas_gemm<zeb_f16>("cblas_gemm_f16f16f32", zeb_blas__gemm_f16f16f32, layout, transa, transb,
                      m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void cblas_saxpby(zeb_int n, float alpha, const float* x, zeb_int incx, float beta, float* y,
                  zeb_int incy) noexcept {
  zeb_blas__saxpby(&n, &alpha, x, &incx, &beta, y, &incy);
}

void cblas_xerbla(const char* name, int position) noexcept { report_bad_argument(name, position); }

void cblas_xerbla_malloc_error(const char* name) noexcept {
  // The reserved code of an allocation that failed.
  constexpr int insufficient_workspace = 1000;
  report_bad_argument(name, insufficient_workspace);
}

}  // extern "C"
