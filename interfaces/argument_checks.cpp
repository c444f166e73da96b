// Argument checks of the public matrix routines, made before any work in the
// usual BLAS and LAPACK way: the first failing test decides the position
// reported, and later tests are not made.
#include "interfaces/argument_checks.h"

#include "service/zeb_service.h"

namespace {

int64_t at_least_one(int64_t value) { return value > 1 ? value : 1; }

// The option letter in upper case (the comparison of zeb_serv_lsame, ASCII
// only), or 0 for a null option. The matrix products check two letters on
// every call, so the letter is classified here once instead of by several
// calls of the comparison.
char option_letter(const char* option) {
  if (option == nullptr) return 0;
  const char c = *option;
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool is_transposition(char letter) { return letter == 'N' || letter == 'C' || letter == 'T'; }

// The first bad argument of a general matrix product, or 0.
int64_t gemm_bad_position(const char* transa, const char* transb, int64_t m, int64_t n, int64_t k,
                          int64_t lda, int64_t ldb, int64_t ldc) {
  const char a_letter = option_letter(transa), b_letter = option_letter(transb);
  if (!is_transposition(a_letter)) return 1;
  if (!is_transposition(b_letter)) return 2;
  if (m < 0) return 3;
  if (n < 0) return 4;
  if (k < 0) return 5;
  int64_t rows_a = a_letter == 'N' ? m : k;
  if (lda < at_least_one(rows_a)) return 8;
  int64_t rows_b = b_letter == 'N' ? k : n;
  if (ldb < at_least_one(rows_b)) return 10;
  if (ldc < at_least_one(m)) return 13;
  return 0;
}

// Reports a bad position under a routine's name; the names carry their
// trailing blanks, so the lengths are given, not measured.
int report(int64_t position, const char* name, int64_t name_length) {
  if (position == 0) return 0;
  int64_t info = position;
  zeb_serv_iface_xerbla(name, &info, name_length);
  return 1;
}

}  // namespace

extern "C" {

int zeb_blas_errchk_sgemm(const char* transa, const char* transb, const int64_t* m,
                          const int64_t* n, const int64_t* k, const float*, const float*,
                          const int64_t* lda, const float*, const int64_t* ldb, const float*,
                          const float*, const int64_t* ldc, int64_t, int64_t) noexcept {
  return report(gemm_bad_position(transa, transb, *m, *n, *k, *lda, *ldb, *ldc), "SGEMM ", 6);
}

int zeb_blas_errchk_gemm_f16f16f32(const char* transa, const char* transb, const int64_t* m,
                                   const int64_t* n, const int64_t* k, const float*,
                                   const uint16_t*, const int64_t* lda, const uint16_t*,
                                   const int64_t* ldb, const float*, const float*,
                                   const int64_t* ldc, int64_t, int64_t) noexcept {
  return report(gemm_bad_position(transa, transb, *m, *n, *k, *lda, *ldb, *ldc),
                "GEMM_F16F16F32 ", 15);
}

int zeb_blas_errchk_gemm_bf16bf16f32(const char* transa, const char* transb, const int64_t* m,
                                     const int64_t* n, const int64_t* k, const float*,
                                     const uint16_t*, const int64_t* lda, const uint16_t*,
                                     const int64_t* ldb, const float*, const float*,
                                     const int64_t* ldc, int64_t, int64_t) noexcept {
  return report(gemm_bad_position(transa, transb, *m, *n, *k, *lda, *ldb, *ldc),
                "GEMM_BF16BF16F32 ", 17);
}

int zeb_lapack_errchk_sgesvd(const char* jobu, const char* jobvt, const int64_t* m,
                             const int64_t* n, const float*, const int64_t* lda, const float*,
                             const float*, const int64_t* ldu, const float*, const int64_t* ldvt,
                             const float*, const int64_t*, int64_t* info, int64_t,
                             int64_t) noexcept {
  auto is_job = [](const char* job) {
    return zeb_serv_lsame(job, "A") || zeb_serv_lsame(job, "S") || zeb_serv_lsame(job, "O") ||
           zeb_serv_lsame(job, "N");
  };
  *info = 0;
  bool u_wanted = zeb_serv_lsame(jobu, "A") || zeb_serv_lsame(jobu, "S");
  int64_t smaller = *m < *n ? *m : *n;
  if (!is_job(jobu))
    *info = -1;
  else if (!is_job(jobvt) || (zeb_serv_lsame(jobu, "O") && zeb_serv_lsame(jobvt, "O")))
    *info = -2;
  else if (*m < 0)
    *info = -3;
  else if (*n < 0)
    *info = -4;
  else if (*lda < at_least_one(*m))
    *info = -6;
  else if (*ldu < 1 || (u_wanted && *ldu < *m))
    *info = -9;
  else if (*ldvt < 1 || (zeb_serv_lsame(jobvt, "A") && *ldvt < *n) ||
           (zeb_serv_lsame(jobvt, "S") && *ldvt < smaller))
    *info = -11;
  return report(-*info, "SGESVD", 6);
}

}  // extern "C"
