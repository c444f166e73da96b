/*
 * zeb: single-precision dense linear algebra for x86-64 Linux.
 *
 * Every integer argument is a signed 64-bit integer (ILP64), whichever
 * spelling is called: `saxpby` and `saxpby_64` are the same entry point.
 * Fortran-style routines take every argument by address; a character
 * argument is followed, after all visible arguments, by a hidden length.
 *
 * The header is plain C and may be included from C and C++ alike.
 */
#ifndef ZEB_H
#define ZEB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define ZEB_NOEXCEPT noexcept
#else
#define ZEB_NOEXCEPT
#endif

/* The integer type of every dimension, increment and info argument. */
typedef int64_t zeb_int;

/* ------------------------------------------------------------------ */
/* SAXPBY: y := alpha * x + beta * y                                   */
/* ------------------------------------------------------------------ */
void saxpby(const zeb_int *n, const float *alpha, const float *x, const zeb_int *incx,
            const float *beta, float *y, const zeb_int *incy) ZEB_NOEXCEPT;
void saxpby_(const zeb_int *n, const float *alpha, const float *x, const zeb_int *incx,
             const float *beta, float *y, const zeb_int *incy) ZEB_NOEXCEPT;
void SAXPBY(const zeb_int *n, const float *alpha, const float *x, const zeb_int *incx,
            const float *beta, float *y, const zeb_int *incy) ZEB_NOEXCEPT;
void saxpby_64(const zeb_int *n, const float *alpha, const float *x, const zeb_int *incx,
               const float *beta, float *y, const zeb_int *incy) ZEB_NOEXCEPT;
void saxpby_64_(const zeb_int *n, const float *alpha, const float *x, const zeb_int *incx,
                const float *beta, float *y, const zeb_int *incy) ZEB_NOEXCEPT;
void SAXPBY_64(const zeb_int *n, const float *alpha, const float *x, const zeb_int *incx,
               const float *beta, float *y, const zeb_int *incy) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Error handler and option letters                                    */
/* ------------------------------------------------------------------ */

/* An error handler: the routine's name (not terminated), the address of the
 * 1-based position of the bad argument (or a reserved code), the name's
 * length. Define your own xerbla (or xerbla_, XERBLA_, XERBLA) to receive
 * the reports, or install one with zeb_set_xerbla_interface before your
 * first call; without either, the report is printed on standard output. */
typedef void (*zeb_xerbla_function)(const char *name, const zeb_int *info, zeb_int length);
void xerbla(const char *name, const zeb_int *info, zeb_int length) ZEB_NOEXCEPT;
void xerbla_(const char *name, const zeb_int *info, zeb_int length) ZEB_NOEXCEPT;
void XERBLA_(const char *name, const zeb_int *info, zeb_int length) ZEB_NOEXCEPT;
void XERBLA(const char *name, const zeb_int *info, zeb_int length) ZEB_NOEXCEPT;
void cdecl_xerbla(const char *name, const zeb_int *info, zeb_int length) ZEB_NOEXCEPT;
/* Installs the handler only when none is installed yet: the first wins. */
void zeb_set_xerbla_interface(zeb_xerbla_function handler) ZEB_NOEXCEPT;

/* 1 when the first characters of a and b are equal regardless of ASCII
 * case, else 0. The lengths (Fortran's hidden lengths) are ignored. */
zeb_int lsame(const char *a, const char *b, zeb_int length_a, zeb_int length_b) ZEB_NOEXCEPT;
zeb_int lsame_(const char *a, const char *b, zeb_int length_a, zeb_int length_b) ZEB_NOEXCEPT;
zeb_int LSAME(const char *a, const char *b, zeb_int length_a, zeb_int length_b) ZEB_NOEXCEPT;
zeb_int lsame_64(const char *a, const char *b, zeb_int length_a, zeb_int length_b) ZEB_NOEXCEPT;
zeb_int lsame_64_(const char *a, const char *b, zeb_int length_a, zeb_int length_b) ZEB_NOEXCEPT;
zeb_int LSAME_64(const char *a, const char *b, zeb_int length_a, zeb_int length_b) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Processor and kernel family                                         */
/* ------------------------------------------------------------------ */

/* The processor class the process runs with: 0 (generic SSE2), 3 (SSE4.2),
 * 5 (AVX2), 7 (AVX-512) or 17 (AVX10.2). Resolved once, on first use. */
int zeb_serv_cpu_detect(void) ZEB_NOEXCEPT;

/* The name of the kernel family that the BLAS routines run: "def",
 * "cnr_def", "mc3", "avx2" or "avx512". */
const char *zeb_serv_kernel_family(void) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Threads                                                             */
/* ------------------------------------------------------------------ */

/* The most threads the library uses for one call: always 1, since the
 * library is sequential, whatever ZEB_NUM_THREADS or OMP_NUM_THREADS say.
 * All four names are one function. */
int zeb_get_max_threads(void) ZEB_NOEXCEPT;
int zeb_get_max_threads_(void) ZEB_NOEXCEPT;
int ZEB_GET_MAX_THREADS(void) ZEB_NOEXCEPT;
int ZEB_Get_Max_Threads(void) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* Memory: cached buffers and allocator hooks                          */
/* ------------------------------------------------------------------ */
#include <stddef.h>

/* The library keeps the packing buffers of its routines cached per thread,
 * so that repeated calls do not go back to the system allocator. These
 * release every cached buffer that is not in use at the moment, in every
 * thread. All four names are one function. */
void zeb_free_buffers(void) ZEB_NOEXCEPT;
void zeb_free_buffers_(void) ZEB_NOEXCEPT;
void ZEB_FREE_BUFFERS(void) ZEB_NOEXCEPT;
void ZEB_Free_Buffers(void) ZEB_NOEXCEPT;

/* The allocator the library takes its memory from: the C library's malloc,
 * calloc, realloc and free at start. Point them at your own functions before
 * your first call into the library to have it allocate through them; later
 * changes are not seen. */
extern void *(*i_malloc)(size_t size);
extern void *(*i_calloc)(size_t count, size_t size);
extern void *(*i_realloc)(void *pointer, size_t size);
extern void (*i_free)(void *pointer);

/* ------------------------------------------------------------------ */
/* Matrix copy and transposition                                       */
/* ------------------------------------------------------------------ */
#include <stddef.h>

/* B := alpha * op(A) into a separate matrix B (A and B must not overlap).
 * ordering 'R' or 'C' (either case): row- or column-major storage of both.
 * trans 'N' or 'R': B is alpha*A, rows x cols; 'T' or 'C': B is alpha*A^T,
 * cols x rows. lda and ldb are nonzero and at least the length of a line
 * (a row when row-major, a column when column-major) of their matrix.
 * Elements of B beyond the result are never written. A bad argument is
 * reported through the error handler as "zeb_somatcopy" with its position:
 * ordering 1, trans 2, lda 7, ldb 9.
 * The mixed-case form takes its arguments by value; the three others are
 * one Fortran-style function taking everything by address, followed by the
 * hidden lengths of the two characters. The Fortran-style form also
 * reports a negative rows (3), cols (4), lda (7) or ldb (9). */
void ZEB_Somatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha,
                   const float *a, size_t lda, float *b, size_t ldb) ZEB_NOEXCEPT;
void ZEB_SOMATCOPY(const char *ordering, const char *trans, const zeb_int *rows,
                   const zeb_int *cols, const float *alpha, const float *a, const zeb_int *lda,
                   float *b, const zeb_int *ldb, zeb_int ordering_length,
                   zeb_int trans_length) ZEB_NOEXCEPT;
void zeb_somatcopy(const char *ordering, const char *trans, const zeb_int *rows,
                   const zeb_int *cols, const float *alpha, const float *a, const zeb_int *lda,
                   float *b, const zeb_int *ldb, zeb_int ordering_length,
                   zeb_int trans_length) ZEB_NOEXCEPT;
void zeb_somatcopy_(const char *ordering, const char *trans, const zeb_int *rows,
                    const zeb_int *cols, const float *alpha, const float *a, const zeb_int *lda,
                    float *b, const zeb_int *ldb, zeb_int ordering_length,
                    zeb_int trans_length) ZEB_NOEXCEPT;

/* AB := alpha * op(AB) in place, the leading dimension changing from lda to
 * ldb; no workspace is used. The buffer must hold both layouts; padding
 * between the result's lines may keep stale values. Arguments and checks
 * as for ZEB_Somatcopy, reported as "zeb_simatcopy", with ldb at position 8. */
void ZEB_Simatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha, float *ab,
                   size_t lda, size_t ldb) ZEB_NOEXCEPT;
void ZEB_SIMATCOPY(const char *ordering, const char *trans, const zeb_int *rows,
                   const zeb_int *cols, const float *alpha, float *ab, const zeb_int *lda,
                   const zeb_int *ldb, zeb_int ordering_length, zeb_int trans_length) ZEB_NOEXCEPT;
void zeb_simatcopy(const char *ordering, const char *trans, const zeb_int *rows,
                   const zeb_int *cols, const float *alpha, float *ab, const zeb_int *lda,
                   const zeb_int *ldb, zeb_int ordering_length, zeb_int trans_length) ZEB_NOEXCEPT;
void zeb_simatcopy_(const char *ordering, const char *trans, const zeb_int *rows,
                    const zeb_int *cols, const float *alpha, float *ab, const zeb_int *lda,
                    const zeb_int *ldb, zeb_int ordering_length, zeb_int trans_length) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* SGEMM: C := alpha * op(A) * op(B) + beta * C, and its CBLAS form     */
/* ------------------------------------------------------------------ */

/* Column-major, everything by address. transa and transb are 'N' (op(X) =
 * X), 'T' or 'C' (op(X) = X^T), in either case; op(A) is m x k, op(B) k x n
 * and C m x n. After the visible arguments come the hidden lengths of the
 * two letters (Fortran's convention): pass 1, 1. A bad argument is reported
 * through the error handler as "SGEMM " with its position (transa 1, transb
 * 2, m 3, n 4, k 5, lda 8, ldb 10, ldc 13) and C is left untouched. beta = 0
 * never reads C, so C may hold anything then. All six names are one
 * function. */
void sgemm(const char *transa, const char *transb, const zeb_int *m, const zeb_int *n,
           const zeb_int *k, const float *alpha, const float *a, const zeb_int *lda,
           const float *b, const zeb_int *ldb, const float *beta, float *c, const zeb_int *ldc,
           zeb_int transa_length, zeb_int transb_length) ZEB_NOEXCEPT;
void sgemm_(const char *transa, const char *transb, const zeb_int *m, const zeb_int *n,
            const zeb_int *k, const float *alpha, const float *a, const zeb_int *lda,
            const float *b, const zeb_int *ldb, const float *beta, float *c, const zeb_int *ldc,
            zeb_int transa_length, zeb_int transb_length) ZEB_NOEXCEPT;
void SGEMM(const char *transa, const char *transb, const zeb_int *m, const zeb_int *n,
           const zeb_int *k, const float *alpha, const float *a, const zeb_int *lda,
           const float *b, const zeb_int *ldb, const float *beta, float *c, const zeb_int *ldc,
           zeb_int transa_length, zeb_int transb_length) ZEB_NOEXCEPT;
void sgemm_64(const char *transa, const char *transb, const zeb_int *m, const zeb_int *n,
              const zeb_int *k, const float *alpha, const float *a, const zeb_int *lda,
              const float *b, const zeb_int *ldb, const float *beta, float *c,
              const zeb_int *ldc, zeb_int transa_length, zeb_int transb_length) ZEB_NOEXCEPT;
void sgemm_64_(const char *transa, const char *transb, const zeb_int *m, const zeb_int *n,
               const zeb_int *k, const float *alpha, const float *a, const zeb_int *lda,
               const float *b, const zeb_int *ldb, const float *beta, float *c,
               const zeb_int *ldc, zeb_int transa_length, zeb_int transb_length) ZEB_NOEXCEPT;
void SGEMM_64(const char *transa, const char *transb, const zeb_int *m, const zeb_int *n,
              const zeb_int *k, const float *alpha, const float *a, const zeb_int *lda,
              const float *b, const zeb_int *ldb, const float *beta, float *c,
              const zeb_int *ldc, zeb_int transa_length, zeb_int transb_length) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* 16-bit inputs, single-precision results                             */
/* ------------------------------------------------------------------ */

/* A bfloat16 number: the upper 16 bits of an IEEE single. */
typedef uint16_t zeb_bf16;
/* An IEEE binary16 (half-precision) number. */
typedef uint16_t zeb_f16;

/* C := alpha * op(A) * op(B) + beta * C with A and B in bfloat16
 * (gemm_bf16bf16f32) or half precision (gemm_f16f16f32), alpha, beta and C
 * in single precision. The arguments, their checks (reported as
 * "GEMM_BF16BF16F32 " and "GEMM_F16F16F32 " with SGEMM's positions) and the
 * meaning of beta = 0 are those of sgemm. Every input is widened to single
 * precision exactly and the products are accumulated in single precision.
 * All seven names of each routine are one function. */
#define ZEB_GEMM16_DECLARATION(name, element)                                                   \
  void name(const char *transa, const char *transb, const zeb_int *m, const zeb_int *n,         \
            const zeb_int *k, const float *alpha, const element *a, const zeb_int *lda,         \
            const element *b, const zeb_int *ldb, const float *beta, float *c,                  \
            const zeb_int *ldc, zeb_int transa_length, zeb_int transb_length) ZEB_NOEXCEPT;
ZEB_GEMM16_DECLARATION(gemm_bf16bf16f32, zeb_bf16)
ZEB_GEMM16_DECLARATION(gemm_bf16bf16f32_, zeb_bf16)
ZEB_GEMM16_DECLARATION(GEMM_BF16BF16F32, zeb_bf16)
ZEB_GEMM16_DECLARATION(gemm_bf16bf16f32_64, zeb_bf16)
ZEB_GEMM16_DECLARATION(gemm_bf16bf16f32_64_, zeb_bf16)
ZEB_GEMM16_DECLARATION(GEMM_BF16BF16F32_64, zeb_bf16)
ZEB_GEMM16_DECLARATION(zeb_blas__gemm_bf16bf16f32, zeb_bf16)
ZEB_GEMM16_DECLARATION(gemm_f16f16f32, zeb_f16)
ZEB_GEMM16_DECLARATION(gemm_f16f16f32_, zeb_f16)
ZEB_GEMM16_DECLARATION(GEMM_F16F16F32, zeb_f16)
ZEB_GEMM16_DECLARATION(gemm_f16f16f32_64, zeb_f16)
ZEB_GEMM16_DECLARATION(gemm_f16f16f32_64_, zeb_f16)
ZEB_GEMM16_DECLARATION(GEMM_F16F16F32_64, zeb_f16)
ZEB_GEMM16_DECLARATION(zeb_blas__gemm_f16f16f32, zeb_f16)
#undef ZEB_GEMM16_DECLARATION

/* The CBLAS storage orders and transposition codes. */
typedef enum CBLAS_LAYOUT { CblasRowMajor = 101, CblasColMajor = 102 } CBLAS_LAYOUT;
typedef enum CBLAS_TRANSPOSE {
  CblasNoTrans = 111,
  CblasTrans = 112,
  CblasConjTrans = 113
} CBLAS_TRANSPOSE;

/* SGEMM in the CBLAS convention: integers and scalars by value, row-major
 * (CblasRowMajor: element (i, j) of a matrix at i*ld + j) or column-major
 * storage. CblasConjTrans means transposition for real data. A bad argument
 * is reported through the error handler (xerbla, above; never through the
 * cblas_xerbla symbol, which a program may define with the standard CBLAS
 * argument list) as "cblas_sgemm" with its position in this argument list:
 * layout 1, transa 2, transb 3, m 4, n 5, k 6, lda 9, ldb 11, ldc 14; C is
 * then left untouched. */
void cblas_sgemm(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE transa, CBLAS_TRANSPOSE transb, zeb_int m,
                 zeb_int n, zeb_int k, float alpha, const float *a, zeb_int lda, const float *b,
                 zeb_int ldb, float beta, float *c, zeb_int ldc) ZEB_NOEXCEPT;

/* The 16-bit products in the CBLAS convention, with cblas_sgemm's checks
 * and positions, reported as "cblas_gemm_bf16bf16f32" and
 * "cblas_gemm_f16f16f32". */
void cblas_gemm_bf16bf16f32(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE transa, CBLAS_TRANSPOSE transb,
                            zeb_int m, zeb_int n, zeb_int k, float alpha, const zeb_bf16 *a,
                            zeb_int lda, const zeb_bf16 *b, zeb_int ldb, float beta, float *c,
                            zeb_int ldc) ZEB_NOEXCEPT;
void cblas_gemm_f16f16f32(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE transa, CBLAS_TRANSPOSE transb,
                          zeb_int m, zeb_int n, zeb_int k, float alpha, const zeb_f16 *a,
                          zeb_int lda, const zeb_f16 *b, zeb_int ldb, float beta, float *c,
                          zeb_int ldc) ZEB_NOEXCEPT;

/* SAXPBY in the CBLAS convention: y := alpha * x + beta * y. */
void cblas_saxpby(zeb_int n, float alpha, const float *x, zeb_int incx, float beta, float *y,
                  zeb_int incy) ZEB_NOEXCEPT;

/* Reports a bad argument of a CBLAS routine: name (a terminated string) and
 * the 1-based position, through the error handler. */
void cblas_xerbla(const char *name, int position) ZEB_NOEXCEPT;
/* Reports that a CBLAS routine could not get its work memory. */
void cblas_xerbla_malloc_error(const char *name) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* SGESVD: the singular value decomposition A = U * S * V^T           */
/* ------------------------------------------------------------------ */

/* Column-major, everything by address, followed by the hidden lengths of the
 * two job letters (pass 1, 1). A is m x n; s receives the min(m, n) singular
 * values in decreasing order. jobu: 'A' all m columns of U into u, 'S' the
 * first min(m, n) into u, 'O' the first min(m, n) over A, 'N' none; jobvt
 * likewise for the rows of V^T in vt ('A' n rows, 'S' min(m, n)). jobu and
 * jobvt are not both 'O'. lwork = -1 asks for the optimal workspace, which
 * is returned in work[0]. On exit info is 0, minus the position of a bad
 * argument (also reported through the error handler as "SGESVD": jobu 1,
 * jobvt 2, m 3, n 4, lda 6, ldu 9, ldvt 11, lwork 13), or the number of
 * superdiagonals of an intermediate bidiagonal form that did not converge,
 * which are then left in work[1..min(m, n)-1]. All six names are one
 * function. */
void sgesvd(const char *jobu, const char *jobvt, const zeb_int *m, const zeb_int *n, float *a,
            const zeb_int *lda, float *s, float *u, const zeb_int *ldu, float *vt,
            const zeb_int *ldvt, float *work, const zeb_int *lwork, zeb_int *info,
            zeb_int jobu_length, zeb_int jobvt_length) ZEB_NOEXCEPT;
void sgesvd_(const char *jobu, const char *jobvt, const zeb_int *m, const zeb_int *n, float *a,
             const zeb_int *lda, float *s, float *u, const zeb_int *ldu, float *vt,
             const zeb_int *ldvt, float *work, const zeb_int *lwork, zeb_int *info,
             zeb_int jobu_length, zeb_int jobvt_length) ZEB_NOEXCEPT;
void SGESVD(const char *jobu, const char *jobvt, const zeb_int *m, const zeb_int *n, float *a,
            const zeb_int *lda, float *s, float *u, const zeb_int *ldu, float *vt,
            const zeb_int *ldvt, float *work, const zeb_int *lwork, zeb_int *info,
            zeb_int jobu_length, zeb_int jobvt_length) ZEB_NOEXCEPT;
void sgesvd_64(const char *jobu, const char *jobvt, const zeb_int *m, const zeb_int *n, float *a,
               const zeb_int *lda, float *s, float *u, const zeb_int *ldu, float *vt,
               const zeb_int *ldvt, float *work, const zeb_int *lwork, zeb_int *info,
               zeb_int jobu_length, zeb_int jobvt_length) ZEB_NOEXCEPT;
void sgesvd_64_(const char *jobu, const char *jobvt, const zeb_int *m, const zeb_int *n, float *a,
                const zeb_int *lda, float *s, float *u, const zeb_int *ldu, float *vt,
                const zeb_int *ldvt, float *work, const zeb_int *lwork, zeb_int *info,
                zeb_int jobu_length, zeb_int jobvt_length) ZEB_NOEXCEPT;
void SGESVD_64(const char *jobu, const char *jobvt, const zeb_int *m, const zeb_int *n, float *a,
               const zeb_int *lda, float *s, float *u, const zeb_int *ldu, float *vt,
               const zeb_int *ldvt, float *work, const zeb_int *lwork, zeb_int *info,
               zeb_int jobu_length, zeb_int jobvt_length) ZEB_NOEXCEPT;

/* ------------------------------------------------------------------ */
/* LAPACKE: SGESVD in the C convention                                 */
/* ------------------------------------------------------------------ */

/* The storage orders: row-major (element (i, j) at i*ld + j) and
 * column-major (at i + j*ld). */
#define LAPACK_ROW_MAJOR 101
#define LAPACK_COL_MAJOR 102

/* The SVD with integers and options by value, in either storage order. It
 * allocates its own workspace and leaves the superdiagonals that did not
 * converge (when the result is positive) in superb[0..min(m, n)-2]. Results:
 * 0; -1 bad layout; -6 a NaN in A (when the NaN check is on); -7, -10, -12
 * lda, ldu, ldvt too small for a row-major matrix; -1010 no memory for the
 * work array; otherwise sgesvd's info, a negative one decreased by one so
 * that it counts the layout argument. Every call reaches sgesvd and is
 * traced there. */
zeb_int LAPACKE_sgesvd(int matrix_layout, char jobu, char jobvt, zeb_int m, zeb_int n, float *a,
                       zeb_int lda, float *s, float *u, zeb_int ldu, float *vt, zeb_int ldvt,
                       float *superb) ZEB_NOEXCEPT;
/* The same with the caller's workspace; lwork = -1 asks for its size in
 * work[0]. -1011: no memory to transpose a row-major matrix. */
zeb_int LAPACKE_sgesvd_work(int matrix_layout, char jobu, char jobvt, zeb_int m, zeb_int n,
                            float *a, zeb_int lda, float *s, float *u, zeb_int ldu, float *vt,
                            zeb_int ldvt, float *work, zeb_int lwork) ZEB_NOEXCEPT;

/* 1 when an element of the m x n matrix is NaN, else 0 (also for null). */
zeb_int LAPACKE_sge_nancheck(int matrix_layout, zeb_int m, zeb_int n, const float *a,
                             zeb_int lda) ZEB_NOEXCEPT;
/* The switch of the NaN check of LAPACKE_sgesvd: set to (flag != 0), which
 * is returned. Until it is set, it is read once from the environment
 * variable LAPACKE_NANCHECK: on when unset, empty or a nonzero number; off
 * for 0 or anything that is not a number. */
int LAPACKE_set_nancheck(int flag) ZEB_NOEXCEPT;
int LAPACKE_get_nancheck(void) ZEB_NOEXCEPT;
/* out := in^T for an m x n matrix in the given layout (out in the other). */
void LAPACKE_sge_trans(int matrix_layout, zeb_int m, zeb_int n, const float *in, zeb_int ldin,
                       float *out, zeb_int ldout) ZEB_NOEXCEPT;
/* Prints the message for a negative info of the routine `name`. */
void LAPACKE_xerbla(const char *name, zeb_int info) ZEB_NOEXCEPT;
/* 1 when the two letters are equal regardless of case, else 0. */
zeb_int LAPACKE_lsame(char ca, char cb) ZEB_NOEXCEPT;

#ifdef __cplusplus
}
#endif
#undef ZEB_NOEXCEPT

#endif /* ZEB_H */
