// SGESVD: the singular value decomposition A = U*S*V' of a general real
// m x n matrix, with the singular values in decreasing order and, on
// request, all or the leading min(m, n) left and right singular vectors,
// in U and VT or over A.
//
// Theory of operation. A matrix much taller than wide (m at least the
// crossover of the tuning oracle) is first compressed to its n x n
// triangular factor R by a QR factorisation; a matrix much wider than tall
// to its m x m factor L by an LQ factorisation. The square factor, or the
// whole matrix when the shape is close to square, is reduced to bidiagonal
// form, the transforms of the reduction are formed or applied where vectors
// are wanted, and the bidiagonal QR iteration finds the singular values and
// rotates the vectors. Which of the twenty ways through this is taken
// depends on the two jobs and on how much workspace the caller gave: with
// room for an n x n (m x m) copy the small factor is worked on in the
// workspace and multiplied back with SGEMM, without it the orthogonal
// factor is formed first and the reflectors of the reduction are applied to
// it. Three front rules come before all that: matrices of at most 5 x 5
// with vectors go to a Jacobi kernel, large problems without vectors use a
// two-stage bidiagonal reduction, and thin matrices get a workspace rule of
// their own.
//
// Workspace offsets (itau, ie, itauq, itaup, iwork, iu, ir) are 1-based
// positions in work, as in the algorithm's usual statement, and every
// leading-dimension choice compares lwork with the room the path needs.
#include <math.h>

#include <algorithm>

#include "blas/gemm.h"
#include "lapack/lapack.h"
#include "service/numeric.h"
#include "service/zeb_service.h"

namespace {

// Hidden length of a one-character option.
constexpr int64_t option_length = 1;

// lwork of a workspace query.
constexpr int64_t workspace_query = -1;

// Largest order of the tiny matrices that the Jacobi kernel takes whole.
constexpr int64_t tiny_order = 5;

// Smallest min(m, n) for the two-stage reduction: above this for m >= n,
// at or above the second for m < n.
constexpr int64_t two_stage_tall = 2500;
constexpr int64_t two_stage_wide = 3500;

// Thin matrices (n + 12m or m + 12n below this) take the simple workspace
// rule without asking the routines beneath for their block sizes.
constexpr int64_t thin_bound = 160;
constexpr int64_t thin_factor = 12;

// ---------------------------------------------------------------------------
// The routines beneath, in value-taking form, so that each path reads like
// the algorithm it follows.
// ---------------------------------------------------------------------------

void geqrf(int64_t m, int64_t n, float* a, int64_t lda, float* tau, float* work, int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sgeqrf(&m, &n, a, &lda, tau, work, &lwork, &info);
}

void gelqf(int64_t m, int64_t n, float* a, int64_t lda, float* tau, float* work, int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sgelqf(&m, &n, a, &lda, tau, work, &lwork, &info);
}

void orgqr(int64_t m, int64_t n, int64_t k, float* a, int64_t lda, const float* tau, float* work,
           int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sorgqr(&m, &n, &k, a, &lda, tau, work, &lwork, &info);
}

void orglq(int64_t m, int64_t n, int64_t k, float* a, int64_t lda, const float* tau, float* work,
           int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sorglq(&m, &n, &k, a, &lda, tau, work, &lwork, &info);
}

void ormqr(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* tau, float* c,
           int64_t ldc, float* work, int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sormqr("L", "N", &m, &n, &k, a, &lda, tau, c, &ldc, work, &lwork, &info, option_length,
                    option_length);
}

void gebrd(int64_t m, int64_t n, float* a, int64_t lda, float* d, float* e, float* tauq,
           float* taup, float* work, int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sgebrd(&m, &n, a, &lda, d, e, tauq, taup, work, &lwork, &info);
}

void gerdb(int64_t m, int64_t n, int64_t nb, float* a, int64_t lda, float* d, float* e, float* tauq,
           float* taup, float* u, int64_t ldu, float* vt, int64_t ldvt, float* work,
           int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sgerdb("N", "N", &m, &n, &nb, a, &lda, d, e, tauq, taup, u, &ldu, vt, &ldvt, work,
                    &lwork, &info, option_length, option_length);
}

void orgbr(const char* vect, int64_t m, int64_t n, int64_t k, float* a, int64_t lda,
           const float* tau, float* work, int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sorgbr(vect, &m, &n, &k, a, &lda, tau, work, &lwork, &info, option_length);
}

// C := C*Q for the Q of a bidiagonal reduction (vect "Q", side "R", "N"), or
// C := P'*C (vect "P", side "L", "T").
void ormbr(const char* vect, const char* side, const char* trans, int64_t m, int64_t n, int64_t k,
           const float* a, int64_t lda, const float* tau, float* c, int64_t ldc, float* work,
           int64_t lwork) {
  int64_t info = 0;
  zeb_lapack_sormbr(vect, side, trans, &m, &n, &k, a, &lda, tau, c, &ldc, work, &lwork, &info,
                    option_length, option_length, option_length);
}

void lacpy(const char* uplo, int64_t m, int64_t n, const float* a, int64_t lda, float* b,
           int64_t ldb) {
  zeb_lapack_slacpy(uplo, &m, &n, a, &lda, b, &ldb, option_length);
}

void clear(const char* uplo, int64_t m, int64_t n, float* a, int64_t lda) {
  const float zero = 0.0f;
  zeb_lapack_slaset(uplo, &m, &n, &zero, &zero, a, &lda, option_length);
}

// Zeroes what lies below the diagonal of an order-n square (above it for
// the upper form), leaving a triangular factor.
void clear_strict_lower(int64_t n, float* a, int64_t lda) {
  if (n > 1) clear("L", n - 1, n - 1, a + 1, lda);
}
void clear_strict_upper(int64_t n, float* a, int64_t lda) {
  if (n > 1) clear("U", n - 1, n - 1, a + lda, lda);
}

// C := A*B with A m x k and B k x n.
void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb,
          float* c, int64_t ldc) {
  const float one = 1.0f, zero = 0.0f;
  zeb_blas_sgemm("N", "N", &m, &n, &k, &one, a, &lda, b, &ldb, &zero, c, &ldc);
}

// The bidiagonal QR iteration; an unwanted matrix is passed as a 1 x 1
// dummy with leading dimension 1. Returns its failure count.
int64_t bdsqr(const char* uplo, int64_t n, int64_t ncvt, int64_t nru, float* d, float* e, float* vt,
              int64_t ldvt, float* u, int64_t ldu, float* work) {
  float dummy[1] = {0.0f};
  int64_t ncc = 0, ldc = 1, info = 0;
  if (ncvt == 0) {
    vt = dummy;
    ldvt = 1;
  }
  if (nru == 0) {
    u = dummy;
    ldu = 1;
  }
  zeb_lapack_sbdsqr(uplo, &n, &ncvt, &nru, &ncc, d, e, vt, &ldvt, u, &ldu, dummy, &ldc, work, &info,
                    option_length);
  return info;
}

// The answer of a workspace query, as the integer it stands for.
template <class Query>
int64_t asked(Query query) {
  float answer = 0.0f;
  query(&answer);
  return static_cast<int64_t>(answer);
}

// ---------------------------------------------------------------------------
// The call
// ---------------------------------------------------------------------------

struct svd_jobs {
  bool ua, us, uas, uo, un;  // jobu: all, leading, either of those, over A, none
  bool va, vs, vas, vo, vn;  // the same for jobvt
};

svd_jobs read_jobs(const char* jobu, const char* jobvt) {
  svd_jobs job;
  job.ua = zeb_serv_lsame(jobu, "A");
  job.us = zeb_serv_lsame(jobu, "S");
  job.uas = job.ua || job.us;
  job.uo = zeb_serv_lsame(jobu, "O");
  job.un = zeb_serv_lsame(jobu, "N");
  job.va = zeb_serv_lsame(jobvt, "A");
  job.vs = zeb_serv_lsame(jobvt, "S");
  job.vas = job.va || job.vs;
  job.vo = zeb_serv_lsame(jobvt, "O");
  job.vn = zeb_serv_lsame(jobvt, "N");
  return job;
}

struct svd_call {
  svd_jobs job;
  int64_t m, n;
  float* a;
  int64_t lda;
  float* s;
  float* u;
  int64_t ldu;
  float* vt;
  int64_t ldvt;
  float* work;
  int64_t lwork;
  int64_t wrkbl;     // the room a path needs beside its square work matrices
  int64_t bdspac;    // the room of the bidiagonal iteration, e included
  bool two_stage;    // the two-stage reduction may replace SGEBRD
  int64_t nb2, lw2;  // its bandwidth and workspace answer
  int64_t ie = 1;    // where the superdiagonal of the iteration lies

  float* w(int64_t offset) const { return work + (offset - 1); }
  int64_t left(int64_t offset) const { return lwork - offset + 1; }
  float* a_at(int64_t row, int64_t column) const { return a + (row - 1) + (column - 1) * lda; }
};

// Reduces the leading rows x columns of A to bidiagonal form: two-stage when
// that is allowed and its workspace fits, else SGEBRD. Only used where no
// reflectors are needed afterwards in the two-stage case.
void reduce_to_bidiagonal(svd_call& p, int64_t rows, int64_t columns, int64_t ie, int64_t itauq,
                          int64_t itaup, int64_t iwork) {
  if (p.two_stage && p.left(iwork) >= p.lw2)
    gerdb(rows, columns, p.nb2, p.a, p.lda, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.u, p.ldu, p.vt,
          p.ldvt, p.w(iwork), p.left(iwork));
  else
    gebrd(rows, columns, p.a, p.lda, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork),
          p.left(iwork));
}

// A := A*W in row chunks of `chunk` rows through the scratch matrix at iu
// (leading dimension chunk), W n x n.
void multiply_rows_in_chunks(svd_call& p, const float* w, int64_t ldw, int64_t iu, int64_t chunk) {
  for (int64_t i = 1; i <= p.m; i += chunk) {
    int64_t rows = std::min(p.m - i + 1, chunk);
    gemm(rows, p.n, p.n, p.a_at(i, 1), p.lda, w, ldw, p.w(iu), chunk);
    lacpy("F", rows, p.n, p.w(iu), chunk, p.a_at(i, 1), p.lda);
  }
}

// A := W*A in column chunks of `chunk` columns through the scratch matrix at
// iu (leading dimension ldwrku), W m x m.
void multiply_columns_in_chunks(svd_call& p, const float* w, int64_t ldw, int64_t iu,
                                int64_t ldwrku, int64_t chunk) {
  for (int64_t i = 1; i <= p.n; i += chunk) {
    int64_t columns = std::min(p.n - i + 1, chunk);
    gemm(p.m, columns, p.m, w, ldw, p.a_at(1, i), p.lda, p.w(iu), ldwrku);
    lacpy("F", p.m, columns, p.w(iu), ldwrku, p.a_at(1, i), p.lda);
  }
}

// Where the square work matrices of a path go: the first at iu = 1, a
// second (when the path needs one) at ir, the tau of the factorisation at
// itau after them. Each takes the caller's lda as its leading dimension
// when the workspace holds it beside `room` floats, else the order itself.
struct work_matrices {
  int64_t iu = 1, ldwrku = 0, ir = 0, ldwrkr = 0, itau = 0;
};

work_matrices place_work_matrices(const svd_call& p, int64_t order, bool two, int64_t room) {
  const int64_t lda = p.lda, lwork = p.lwork;
  work_matrices w;
  if (two) {
    if (lwork >= room + 2 * lda * order) {
      w.ldwrku = lda;
      w.ldwrkr = lda;
    } else if (lwork >= room + (lda + order) * order) {
      w.ldwrku = lda;
      w.ldwrkr = order;
    } else {
      w.ldwrku = order;
      w.ldwrkr = order;
    }
    w.ir = w.iu + w.ldwrku * order;
    w.itau = w.ir + w.ldwrkr * order;
  } else {
    w.ldwrku = lwork >= room + lda * order ? lda : order;
    w.itau = w.iu + w.ldwrku * order;
  }
  return w;
}

// ---------------------------------------------------------------------------
// m >= n
// ---------------------------------------------------------------------------

// Path 1 (m much larger than n, no left vectors): QR, then the SVD of R
// in A.
int64_t tall_without_left_vectors(svd_call& p) {
  const int64_t m = p.m, n = p.n;
  int64_t itau = 1, iwork = itau + n;
  geqrf(m, n, p.a, p.lda, p.w(itau), p.w(iwork), p.left(iwork));
  clear_strict_lower(n, p.a, p.lda);
  int64_t ie = 1, itauq = ie + n, itaup = itauq + n;
  iwork = itaup + n;
  reduce_to_bidiagonal(p, n, n, ie, itauq, itaup, iwork);
  int64_t ncvt = 0;
  if (!p.job.vn) {
    orgbr("P", n, n, n, p.a, p.lda, p.w(itaup), p.w(iwork), p.left(iwork));
    ncvt = n;
  }
  p.ie = ie;
  int64_t info = bdsqr("U", n, ncvt, 0, p.s, p.w(ie), p.a, p.lda, nullptr, 0, p.w(ie + n));
  if (p.job.vas) lacpy("F", n, n, p.a, p.lda, p.vt, p.ldvt);
  return info;
}

// Paths 2 and 3 with room for an n x n work matrix: the left vectors of R
// are found in the workspace, Q is formed in A, and A := Q*(left vectors)
// in row chunks. Path 3 keeps R and its right vectors in VT.
int64_t tall_left_over_a_fast(svd_call& p) {
  const int64_t m = p.m, n = p.n, lda = p.lda, lwork = p.lwork;
  int64_t ir = 1, ldwrku, ldwrkr;
  int64_t room = std::max(p.wrkbl, lda * n + n);
  if (lwork >= room + lda * n) {
    ldwrku = lda;
    ldwrkr = lda;
  } else if (lwork >= room + n * n) {
    ldwrku = lda;
    ldwrkr = n;
  } else {
    ldwrku = (lwork - n * n - n) / n;
    ldwrkr = n;
  }
  int64_t itau = ir + ldwrkr * n, iwork = itau + n;
  geqrf(m, n, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  float* r = p.job.vas ? p.vt : p.w(ir);
  int64_t ldr = p.job.vas ? p.ldvt : ldwrkr;
  lacpy("U", n, n, p.a, lda, r, ldr);
  clear_strict_lower(n, r, ldr);
  orgqr(m, n, n, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  int64_t ie = itau, itauq = ie + n, itaup = itauq + n;
  iwork = itaup + n;
  gebrd(n, n, r, ldr, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  if (p.job.vas) lacpy("L", n, n, p.vt, p.ldvt, p.w(ir), ldwrkr);
  orgbr("Q", n, n, n, p.w(ir), ldwrkr, p.w(itauq), p.w(iwork), p.left(iwork));
  if (p.job.vas) orgbr("P", n, n, n, p.vt, p.ldvt, p.w(itaup), p.w(iwork), p.left(iwork));
  p.ie = ie;
  int64_t info =
      bdsqr("U", n, p.job.vas ? n : 0, n, p.s, p.w(ie), p.vt, p.ldvt, p.w(ir), ldwrkr, p.w(ie + n));
  multiply_rows_in_chunks(p, p.w(ir), ldwrkr, ie + n, ldwrku);
  return info;
}

// Path 2 without that room: the bidiagonal reduction of A itself.
int64_t tall_left_over_a_direct(svd_call& p) {
  const int64_t m = p.m, n = p.n;
  int64_t ie = 1, itauq = ie + n, itaup = itauq + n, iwork = itaup + n;
  gebrd(m, n, p.a, p.lda, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  orgbr("Q", m, n, n, p.a, p.lda, p.w(itauq), p.w(iwork), p.left(iwork));
  p.ie = ie;
  return bdsqr("U", n, 0, m, p.s, p.w(ie), nullptr, 0, p.a, p.lda, p.w(ie + n));
}

// Paths 4, 5 and 6 (the leading n left vectors into U) with room for the
// work matrices: Q is never formed. The left vectors of R go into U's top
// n rows, the rest of U is cleared, and SORMQR applies the reflectors of
// the QR factorisation, which stay in A with their tau beside the work
// matrices. Path 5 finds the right vectors in a second work matrix and
// copies them over A at the end, after the reflectors have been used.
int64_t tall_leading_left_by_reflectors(svd_call& p) {
  const int64_t m = p.m, n = p.n, lda = p.lda;
  // The tau of the QR factorisation lives through the whole path, so the
  // room beside the work matrices is the path's own plus n.
  const work_matrices layout = place_work_matrices(p, n, p.job.vo, p.wrkbl + n);
  const int64_t iu = layout.iu, ldwrku = layout.ldwrku, ir = layout.ir, ldwrkr = layout.ldwrkr;
  const int64_t itau = layout.itau;
  int64_t iwork = itau + n;
  geqrf(m, n, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  lacpy("U", n, n, p.a, lda, p.w(iu), ldwrku);
  clear_strict_lower(n, p.w(iu), ldwrku);
  int64_t ie = itau + n, itauq = ie + n, itaup = itauq + n;
  iwork = itaup + n;
  gebrd(n, n, p.w(iu), ldwrku, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  // The right vectors: none, a second work matrix (path 5) or VT (path 6).
  float* right = p.job.vo ? p.w(ir) : p.vt;
  int64_t ldright = p.job.vo ? ldwrkr : p.ldvt;
  if (!p.job.vn) lacpy("U", n, n, p.w(iu), ldwrku, right, ldright);
  orgbr("Q", n, n, n, p.w(iu), ldwrku, p.w(itauq), p.w(iwork), p.left(iwork));
  if (!p.job.vn) orgbr("P", n, n, n, right, ldright, p.w(itaup), p.w(iwork), p.left(iwork));
  p.ie = ie;
  int64_t info = bdsqr("U", n, p.job.vn ? 0 : n, n, p.s, p.w(ie), right, ldright, p.w(iu), ldwrku,
                       p.w(ie + n));
  lacpy("F", n, n, p.w(iu), ldwrku, p.u, p.ldu);
  clear("F", m - n, n, p.u + n, p.ldu);
  ormqr(m, n, n, p.a, lda, p.w(itau), p.u, p.ldu, p.w(iwork), p.left(iwork));
  if (p.job.vo) lacpy("F", n, n, p.w(ir), ldwrkr, p.a, lda);
  return info;
}

// Paths 7, 8 and 9 (all m left vectors) with room for the work matrices:
// the full Q is formed in U, the left vectors of R are found in the
// workspace, and U := Q*(left vectors) through A.
int64_t tall_all_left_fast(svd_call& p) {
  const int64_t m = p.m, n = p.n, lda = p.lda;
  const work_matrices layout = place_work_matrices(p, n, p.job.vo, p.wrkbl);
  const int64_t iu = layout.iu, ldwrku = layout.ldwrku, ir = layout.ir, ldwrkr = layout.ldwrkr;
  const int64_t itau = layout.itau;
  int64_t iwork = itau + n;
  geqrf(m, n, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  lacpy("L", m, n, p.a, lda, p.u, p.ldu);
  orgqr(m, m, n, p.u, p.ldu, p.w(itau), p.w(iwork), p.left(iwork));
  lacpy("U", n, n, p.a, lda, p.w(iu), ldwrku);
  clear_strict_lower(n, p.w(iu), ldwrku);
  int64_t ie = itau, itauq = ie + n, itaup = itauq + n;
  iwork = itaup + n;
  gebrd(n, n, p.w(iu), ldwrku, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  float* right = p.job.vo ? p.w(ir) : p.vt;
  int64_t ldright = p.job.vo ? ldwrkr : p.ldvt;
  if (!p.job.vn) lacpy("U", n, n, p.w(iu), ldwrku, right, ldright);
  orgbr("Q", n, n, n, p.w(iu), ldwrku, p.w(itauq), p.w(iwork), p.left(iwork));
  if (!p.job.vn) orgbr("P", n, n, n, right, ldright, p.w(itaup), p.w(iwork), p.left(iwork));
  p.ie = ie;
  int64_t info = bdsqr("U", n, p.job.vn ? 0 : n, n, p.s, p.w(ie), right, ldright, p.w(iu), ldwrku,
                       p.w(ie + n));
  gemm(m, n, n, p.u, p.ldu, p.w(iu), ldwrku, p.a, lda);
  lacpy("F", m, n, p.a, lda, p.u, p.ldu);
  if (p.job.vo) lacpy("F", n, n, p.w(ir), ldwrkr, p.a, lda);
  return info;
}

// Paths 3 to 9 without room for the work matrices: Q (its first
// q_columns columns) is formed in `q` (A for path 3, else U), R is reduced
// in VT when right vectors go there and in A otherwise, and the reflectors
// of that reduction are applied to Q from the right.
int64_t tall_formed_q(svd_call& p, float* q, int64_t ldq, int64_t q_columns) {
  const int64_t m = p.m, n = p.n;
  int64_t itau = 1, iwork = itau + n;
  geqrf(m, n, p.a, p.lda, p.w(itau), p.w(iwork), p.left(iwork));
  float* r = p.job.vas ? p.vt : p.a;
  int64_t ldr = p.job.vas ? p.ldvt : p.lda;
  if (p.job.vas) lacpy("U", n, n, p.a, p.lda, p.vt, p.ldvt);
  if (q != p.a) lacpy("L", m, n, p.a, p.lda, q, ldq);
  orgqr(m, q_columns, n, q, ldq, p.w(itau), p.w(iwork), p.left(iwork));
  clear_strict_lower(n, r, ldr);
  int64_t ie = itau, itauq = ie + n, itaup = itauq + n;
  iwork = itaup + n;
  gebrd(n, n, r, ldr, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  ormbr("Q", "R", "N", m, n, n, r, ldr, p.w(itauq), q, ldq, p.w(iwork), p.left(iwork));
  if (!p.job.vn) orgbr("P", n, n, n, r, ldr, p.w(itaup), p.w(iwork), p.left(iwork));
  p.ie = ie;
  return bdsqr("U", n, p.job.vn ? 0 : n, m, p.s, p.w(ie), r, ldr, q, ldq, p.w(ie + n));
}

// Path 10 (m >= n, not much taller than wide): the bidiagonal reduction of
// A itself, with Q and P' formed where they are wanted.
int64_t tall_direct(svd_call& p) {
  const int64_t m = p.m, n = p.n;
  const svd_jobs& job = p.job;
  int64_t ie = 1, itauq = ie + n, itaup = itauq + n, iwork = itaup + n;
  reduce_to_bidiagonal(p, m, n, ie, itauq, itaup, iwork);
  if (job.uas) {
    lacpy("L", m, n, p.a, p.lda, p.u, p.ldu);
    orgbr("Q", m, job.us ? n : m, n, p.u, p.ldu, p.w(itauq), p.w(iwork), p.left(iwork));
  }
  if (job.vas) {
    lacpy("U", n, n, p.a, p.lda, p.vt, p.ldvt);
    orgbr("P", n, n, n, p.vt, p.ldvt, p.w(itaup), p.w(iwork), p.left(iwork));
  }
  if (job.uo) orgbr("Q", m, n, n, p.a, p.lda, p.w(itauq), p.w(iwork), p.left(iwork));
  if (job.vo) orgbr("P", n, n, n, p.a, p.lda, p.w(itaup), p.w(iwork), p.left(iwork));
  p.ie = ie;
  int64_t nru = job.un ? 0 : m, ncvt = job.vn ? 0 : n;
  float* left = job.uo ? p.a : p.u;
  int64_t ldleft = job.uo ? p.lda : p.ldu;
  float* right = job.vo ? p.a : p.vt;
  int64_t ldright = job.vo ? p.lda : p.ldvt;
  return bdsqr("U", n, ncvt, nru, p.s, p.w(ie), right, ldright, left, ldleft, p.w(ie + n));
}

int64_t tall_paths(svd_call& p, int64_t mnthr) {
  const int64_t m = p.m, n = p.n, lwork = p.lwork;
  const svd_jobs& job = p.job;
  if (m < mnthr) return tall_direct(p);
  if (job.un) return tall_without_left_vectors(p);
  const int64_t squares = job.vo ? 2 * n * n : n * n;
  if (job.uo) {
    if (lwork >= n * n + std::max(4 * n, p.bdspac)) return tall_left_over_a_fast(p);
    return job.vn ? tall_left_over_a_direct(p) : tall_formed_q(p, p.a, p.lda, n);
  }
  if (job.us) {
    if (lwork >= squares + n + std::max(5 * n, p.bdspac)) return tall_leading_left_by_reflectors(p);
    return tall_formed_q(p, p.u, p.ldu, n);
  }
  if (lwork >= squares + std::max({n + m, 4 * n, p.bdspac})) return tall_all_left_fast(p);
  return tall_formed_q(p, p.u, p.ldu, m);
}

// ---------------------------------------------------------------------------
// m < n: the mirror images, with LQ for QR and rows for columns
// ---------------------------------------------------------------------------

// Path 1t (n much larger than m, no right vectors): LQ, then the SVD of L
// in A.
int64_t wide_without_right_vectors(svd_call& p) {
  const int64_t m = p.m, n = p.n;
  int64_t itau = 1, iwork = itau + m;
  gelqf(m, n, p.a, p.lda, p.w(itau), p.w(iwork), p.left(iwork));
  clear_strict_upper(m, p.a, p.lda);
  int64_t ie = 1, itauq = ie + m, itaup = itauq + m;
  iwork = itaup + m;
  reduce_to_bidiagonal(p, m, m, ie, itauq, itaup, iwork);
  int64_t nru = 0;
  if (!p.job.un) {
    orgbr("Q", m, m, m, p.a, p.lda, p.w(itauq), p.w(iwork), p.left(iwork));
    nru = m;
  }
  p.ie = ie;
  int64_t info = bdsqr("U", m, 0, nru, p.s, p.w(ie), nullptr, 0, p.a, p.lda, p.w(ie + m));
  if (p.job.uas) lacpy("F", m, m, p.a, p.lda, p.u, p.ldu);
  return info;
}

// Paths 2t and 3t with room for an m x m work matrix: the right vectors of
// L are found in the workspace, Q is formed in A, and A := (right
// vectors)*Q in column chunks. Path 3t keeps L and its left vectors in U.
int64_t wide_right_over_a_fast(svd_call& p) {
  const int64_t m = p.m, n = p.n, lda = p.lda, lwork = p.lwork;
  int64_t ir = 1, ldwrku, chunk, ldwrkr;
  int64_t room = std::max(p.wrkbl, lda * n + m);
  if (lwork >= room + lda * m) {
    ldwrku = lda;
    chunk = n;
    ldwrkr = lda;
  } else if (lwork >= room + m * m) {
    ldwrku = lda;
    chunk = n;
    ldwrkr = m;
  } else {
    ldwrku = m;
    chunk = (lwork - m * m - m) / m;
    ldwrkr = m;
  }
  int64_t itau = ir + ldwrkr * m, iwork = itau + m;
  gelqf(m, n, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  float* l = p.job.uas ? p.u : p.w(ir);
  int64_t ldl = p.job.uas ? p.ldu : ldwrkr;
  lacpy("L", m, m, p.a, lda, l, ldl);
  clear_strict_upper(m, l, ldl);
  orglq(m, n, m, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  int64_t ie = itau, itauq = ie + m, itaup = itauq + m;
  iwork = itaup + m;
  gebrd(m, m, l, ldl, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  if (p.job.uas) lacpy("U", m, m, p.u, p.ldu, p.w(ir), ldwrkr);
  orgbr("P", m, m, m, p.w(ir), ldwrkr, p.w(itaup), p.w(iwork), p.left(iwork));
  if (p.job.uas) orgbr("Q", m, m, m, p.u, p.ldu, p.w(itauq), p.w(iwork), p.left(iwork));
  p.ie = ie;
  int64_t info =
      bdsqr("U", m, m, p.job.uas ? m : 0, p.s, p.w(ie), p.w(ir), ldwrkr, p.u, p.ldu, p.w(ie + m));
  multiply_columns_in_chunks(p, p.w(ir), ldwrkr, ie + m, ldwrku, chunk);
  return info;
}

// Path 2t without that room: the bidiagonal reduction of A itself.
int64_t wide_right_over_a_direct(svd_call& p) {
  const int64_t m = p.m, n = p.n;
  int64_t ie = 1, itauq = ie + m, itaup = itauq + m, iwork = itaup + m;
  gebrd(m, n, p.a, p.lda, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  orgbr("P", m, n, m, p.a, p.lda, p.w(itaup), p.w(iwork), p.left(iwork));
  p.ie = ie;
  return bdsqr("L", m, n, 0, p.s, p.w(ie), p.a, p.lda, nullptr, 0, p.w(ie + m));
}

// Paths 4t to 9t (right vectors into VT) with room for the work matrices:
// the right vectors of L are found in the workspace and multiplied by Q,
// formed in A (leading m rows, paths 4t to 6t) or in VT (all n rows, paths
// 7t to 9t, the product then going through A). Paths 5t and 8t find the
// left vectors in a second work matrix and copy them over A at the end.
int64_t wide_right_fast(svd_call& p) {
  const int64_t m = p.m, n = p.n, lda = p.lda;
  const work_matrices layout = place_work_matrices(p, m, p.job.uo, p.wrkbl);
  const int64_t iu = layout.iu, ldwrku = layout.ldwrku, ir = layout.ir, ldwrkr = layout.ldwrkr;
  const int64_t itau = layout.itau;
  int64_t iwork = itau + m;
  gelqf(m, n, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  lacpy("L", m, m, p.a, lda, p.w(iu), ldwrku);
  clear_strict_upper(m, p.w(iu), ldwrku);
  if (p.job.vs) {
    orglq(m, n, m, p.a, lda, p.w(itau), p.w(iwork), p.left(iwork));
  } else {
    lacpy("U", m, n, p.a, lda, p.vt, p.ldvt);
    orglq(n, n, m, p.vt, p.ldvt, p.w(itau), p.w(iwork), p.left(iwork));
  }
  int64_t ie = itau, itauq = ie + m, itaup = itauq + m;
  iwork = itaup + m;
  gebrd(m, m, p.w(iu), ldwrku, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  // The left vectors: none, a second work matrix (5t, 8t) or U.
  float* left = p.job.uo ? p.w(ir) : p.u;
  int64_t ldleft = p.job.uo ? ldwrkr : p.ldu;
  if (!p.job.un) lacpy("L", m, m, p.w(iu), ldwrku, left, ldleft);
  orgbr("P", m, m, m, p.w(iu), ldwrku, p.w(itaup), p.w(iwork), p.left(iwork));
  if (!p.job.un) orgbr("Q", m, m, m, left, ldleft, p.w(itauq), p.w(iwork), p.left(iwork));
  p.ie = ie;
  int64_t info =
      bdsqr("U", m, m, p.job.un ? 0 : m, p.s, p.w(ie), p.w(iu), ldwrku, left, ldleft, p.w(ie + m));
  if (p.job.vs) {
    gemm(m, n, m, p.w(iu), ldwrku, p.a, lda, p.vt, p.ldvt);
  } else {
    gemm(m, n, m, p.w(iu), ldwrku, p.vt, p.ldvt, p.a, lda);
    lacpy("F", m, n, p.a, lda, p.vt, p.ldvt);
  }
  if (p.job.uo) lacpy("F", m, m, p.w(ir), ldwrkr, p.a, lda);
  return info;
}

// Paths 3t to 9t without room for the work matrices: Q (its first q_rows
// rows) is formed in `q` (A for path 3t, else VT), L is reduced in U when
// left vectors go there and in A otherwise, and the reflectors of that
// reduction are applied to Q from the left.
int64_t wide_formed_q(svd_call& p, float* q, int64_t ldq, int64_t q_rows) {
  const int64_t m = p.m, n = p.n;
  int64_t itau = 1, iwork = itau + m;
  gelqf(m, n, p.a, p.lda, p.w(itau), p.w(iwork), p.left(iwork));
  float* l = p.job.uas ? p.u : p.a;
  int64_t ldl = p.job.uas ? p.ldu : p.lda;
  if (p.job.uas) lacpy("L", m, m, p.a, p.lda, p.u, p.ldu);
  if (q != p.a) lacpy("U", m, n, p.a, p.lda, q, ldq);
  orglq(q_rows, n, m, q, ldq, p.w(itau), p.w(iwork), p.left(iwork));
  clear_strict_upper(m, l, ldl);
  int64_t ie = itau, itauq = ie + m, itaup = itauq + m;
  iwork = itaup + m;
  gebrd(m, m, l, ldl, p.s, p.w(ie), p.w(itauq), p.w(itaup), p.w(iwork), p.left(iwork));
  ormbr("P", "L", "T", m, n, m, l, ldl, p.w(itaup), q, ldq, p.w(iwork), p.left(iwork));
  if (!p.job.un) orgbr("Q", m, m, m, l, ldl, p.w(itauq), p.w(iwork), p.left(iwork));
  p.ie = ie;
  return bdsqr("U", m, n, p.job.un ? 0 : m, p.s, p.w(ie), q, ldq, l, ldl, p.w(ie + m));
}

// Path 10t (m < n, not much wider than tall): the bidiagonal reduction of
// A itself, whose bidiagonal is then lower.
int64_t wide_direct(svd_call& p) {
  const int64_t m = p.m, n = p.n;
  const svd_jobs& job = p.job;
  int64_t ie = 1, itauq = ie + m, itaup = itauq + m, iwork = itaup + m;
  reduce_to_bidiagonal(p, m, n, ie, itauq, itaup, iwork);
  if (job.uas) {
    lacpy("L", m, m, p.a, p.lda, p.u, p.ldu);
    orgbr("Q", m, m, n, p.u, p.ldu, p.w(itauq), p.w(iwork), p.left(iwork));
  }
  if (job.vas) {
    lacpy("U", m, n, p.a, p.lda, p.vt, p.ldvt);
    orgbr("P", job.va ? n : m, n, m, p.vt, p.ldvt, p.w(itaup), p.w(iwork), p.left(iwork));
  }
  if (job.uo) orgbr("Q", m, m, n, p.a, p.lda, p.w(itauq), p.w(iwork), p.left(iwork));
  if (job.vo) orgbr("P", m, n, m, p.a, p.lda, p.w(itaup), p.w(iwork), p.left(iwork));
  p.ie = ie;
  int64_t nru = job.un ? 0 : m, ncvt = job.vn ? 0 : n;
  float* left = job.uo ? p.a : p.u;
  int64_t ldleft = job.uo ? p.lda : p.ldu;
  float* right = job.vo ? p.a : p.vt;
  int64_t ldright = job.vo ? p.lda : p.ldvt;
  return bdsqr("L", m, ncvt, nru, p.s, p.w(ie), right, ldright, left, ldleft, p.w(ie + m));
}

int64_t wide_paths(svd_call& p, int64_t mnthr) {
  const int64_t m = p.m, n = p.n, lwork = p.lwork;
  const svd_jobs& job = p.job;
  if (n < mnthr) return wide_direct(p);
  if (job.vn) return wide_without_right_vectors(p);
  if (job.vo) {
    if (lwork >= m * m + std::max(4 * m, p.bdspac)) return wide_right_over_a_fast(p);
    return job.un ? wide_right_over_a_direct(p) : wide_formed_q(p, p.a, p.lda, m);
  }
  const int64_t squares = job.uo ? 2 * m * m : m * m;
  const int64_t beside = job.vs ? std::max(4 * m, p.bdspac) : std::max({n + m, 4 * m, p.bdspac});
  if (lwork >= squares + beside) return wide_right_fast(p);
  return wide_formed_q(p, p.vt, p.ldvt, job.vs ? m : n);
}

// ---------------------------------------------------------------------------
// Workspace
// ---------------------------------------------------------------------------

struct workspace_plan {
  int64_t minwrk = 1, maxwrk = 1, wrkbl = 0;
};

// The sizes for m >= n >= 1, from the answers of the routines each path
// calls on its own dimensions.
workspace_plan plan_tall(const svd_call& p, int64_t mnthr, bool use2) {
  const int64_t m = p.m, n = p.n, bdspac = p.bdspac;
  float* a = p.a;
  const int64_t lda = p.lda;
  float dummy[1] = {0.0f};
  const svd_jobs& job = p.job;
  workspace_plan plan;
  const int64_t lw_p =
      asked([&](float* w) { orgbr("P", n, n, n, a, lda, dummy, w, workspace_query); });
  if (m >= mnthr) {
    const int64_t lw_brd = use2 ? p.lw2 : asked([&](float* w) {
      gebrd(n, n, a, lda, dummy, dummy, dummy, dummy, w, workspace_query);
    });
    const int64_t lw_q =
        asked([&](float* w) { orgbr("Q", n, n, n, a, lda, dummy, w, workspace_query); });
    const int64_t lw_qrf = asked([&](float* w) { geqrf(m, n, a, lda, dummy, w, workspace_query); });
    if (job.un) {  // path 1
      plan.maxwrk = std::max(n + lw_qrf, 3 * n + lw_brd);
      if (!job.vn) plan.maxwrk = std::max(plan.maxwrk, 3 * n + lw_p);
      plan.maxwrk = std::max(plan.maxwrk, bdspac);
      plan.minwrk = std::max(4 * n, bdspac);
      return plan;
    }
    plan.minwrk = std::max(3 * n + m, bdspac);
    const int64_t squares = job.vo ? 2 * n * n : n * n;
    if (job.uo) {  // paths 2 and 3
      const int64_t lw_orgn =
          std::max(n, asked([&](float* w) { orgqr(m, n, n, a, lda, dummy, w, workspace_query); }));
      plan.wrkbl = std::max({n + std::max(lw_qrf, lw_orgn), 3 * n + lw_brd, 3 * n + lw_q, bdspac});
      if (job.vas) plan.wrkbl = std::max(plan.wrkbl, 3 * n + lw_p);
      plan.maxwrk = std::max(n * n + plan.wrkbl, n * n + m * n + n);
    } else if (job.us) {  // paths 4, 5 and 6
      const int64_t lw_ormqr = std::max(
          m, asked([&](float* w) { ormqr(m, n, n, a, lda, dummy, dummy, m, w, workspace_query); }));
      plan.wrkbl = std::max({3 * n + lw_brd, n + std::max(lw_qrf, lw_ormqr), 3 * n + lw_q, bdspac});
      if (!job.vn) plan.wrkbl = std::max(plan.wrkbl, 3 * n + lw_p);
      plan.maxwrk = plan.wrkbl + squares + n;
    } else {  // paths 7, 8 and 9
      const int64_t lw_orgm = std::max(
          m, asked([&](float* w) { orgqr(m, m, n, dummy, m, dummy, w, workspace_query); }));
      plan.wrkbl = std::max({n + std::max(lw_qrf, lw_orgm), 3 * n + lw_brd, 3 * n + lw_q, bdspac});
      if (!job.vn) plan.wrkbl = std::max(plan.wrkbl, 3 * n + lw_p);
      plan.maxwrk = squares + plan.wrkbl;
    }
    return plan;
  }
  // Path 10.
  const int64_t lw_brd = use2 ? p.lw2 : asked([&](float* w) {
    gebrd(m, n, a, lda, dummy, dummy, dummy, dummy, w, workspace_query);
  });
  plan.maxwrk = 3 * n + lw_brd;
  if (job.us || job.uo)
    plan.maxwrk = std::max(plan.maxwrk, 3 * n + asked([&](float* w) {
                                          orgbr("Q", m, n, n, a, lda, dummy, w, workspace_query);
                                        }));
  if (job.ua)
    plan.maxwrk = std::max(plan.maxwrk, 3 * n + asked([&](float* w) {
                                          orgbr("Q", m, m, n, a, lda, dummy, w, workspace_query);
                                        }));
  if (!job.vn) plan.maxwrk = std::max(plan.maxwrk, 3 * n + lw_p);
  plan.maxwrk = std::max(plan.maxwrk, bdspac);
  plan.minwrk = std::max(3 * n + m, bdspac);
  return plan;
}

// The sizes for n > m >= 1.
workspace_plan plan_wide(const svd_call& p, int64_t mnthr, bool use2) {
  const int64_t m = p.m, n = p.n, bdspac = p.bdspac;
  float* a = p.a;
  const int64_t lda = p.lda;
  float dummy[1] = {0.0f};
  const svd_jobs& job = p.job;
  workspace_plan plan;
  const int64_t lw_q =
      asked([&](float* w) { orgbr("Q", m, m, m, a, lda, dummy, w, workspace_query); });
  if (n >= mnthr) {
    const int64_t lw_brd = use2 ? p.lw2 : asked([&](float* w) {
      gebrd(m, m, a, lda, dummy, dummy, dummy, dummy, w, workspace_query);
    });
    const int64_t lw_p =
        asked([&](float* w) { orgbr("P", m, m, m, a, lda, dummy, w, workspace_query); });
    const int64_t lw_lqf = asked([&](float* w) { gelqf(m, n, a, lda, dummy, w, workspace_query); });
    if (job.vn) {  // path 1t
      plan.maxwrk = std::max(m + lw_lqf, 3 * m + lw_brd);
      if (!job.un) plan.maxwrk = std::max(plan.maxwrk, 3 * m + lw_q);
      plan.maxwrk = std::max(plan.maxwrk, bdspac);
      plan.minwrk = std::max(4 * m, bdspac);
      return plan;
    }
    plan.minwrk = std::max(3 * m + n, bdspac);
    // Q has m rows on paths 2t to 6t, all n on paths 7t to 9t.
    const int64_t q_rows = job.va ? n : m;
    const int64_t lw_orglq = asked([&](float* w) {
      orglq(q_rows, n, m, q_rows == m ? a : dummy, q_rows == m ? lda : n, dummy, w,
            workspace_query);
    });
    plan.wrkbl = std::max({m + lw_lqf, m + lw_orglq, 3 * m + lw_brd, 3 * m + lw_p, bdspac});
    const int64_t squares = job.uo ? 2 * m * m : m * m;
    if (job.vo) {  // paths 2t and 3t
      if (job.uas) plan.wrkbl = std::max(plan.wrkbl, 3 * m + lw_q);
      plan.maxwrk = std::max(m * m + plan.wrkbl, m * m + m * n + m);
    } else {  // paths 4t to 9t
      if (!job.un) plan.wrkbl = std::max(plan.wrkbl, 3 * m + lw_q);
      plan.maxwrk = squares + plan.wrkbl;
    }
    return plan;
  }
  // Path 10t.
  const int64_t lw_brd = use2 ? p.lw2 : asked([&](float* w) {
    gebrd(m, n, a, lda, dummy, dummy, dummy, dummy, w, workspace_query);
  });
  plan.maxwrk = 3 * m + lw_brd;
  if (job.vs || job.vo)
    plan.maxwrk = std::max(plan.maxwrk, 3 * m + asked([&](float* w) {
                                          orgbr("P", m, n, m, a, lda, dummy, w, workspace_query);
                                        }));
  if (job.va)
    plan.maxwrk = std::max(plan.maxwrk, 3 * m + asked([&](float* w) {
                                          orgbr("P", n, n, m, dummy, n, dummy, w, workspace_query);
                                        }));
  if (!job.un) plan.maxwrk = std::max(plan.maxwrk, 3 * m + lw_q);
  plan.maxwrk = std::max(plan.maxwrk, bdspac);
  plan.minwrk = std::max(3 * m + n, bdspac);
  return plan;
}

float workspace_answer(int64_t size) { return zeb_serv_int2f_ceil(&size); }

void report_workspace_too_small(int64_t* info) {
  *info = -13;
  int64_t position = 13;
  zeb_serv_xerbla("SGESVD", &position, 6);
}

}  // namespace

extern "C" void zeb_lapack_sgesvd(const char* jobu, const char* jobvt, const int64_t* m_arg,
                                  const int64_t* n_arg, float* a, const int64_t* lda, float* s,
                                  float* u, const int64_t* ldu, float* vt, const int64_t* ldvt,
                                  float* work, const int64_t* lwork, int64_t* info, int64_t,
                                  int64_t) noexcept {
  const int64_t m = *m_arg, n = *n_arg;
  const int64_t minmn = std::min(m, n), maxmn = std::max(m, n);
  const bool lquery = *lwork == workspace_query;
  const svd_jobs job = read_jobs(jobu, jobvt);
  *info = 0;

  // Tiny matrices with vectors: the Jacobi kernel, whose workspace answer
  // is m + n. It uses that much without asking, so a smaller lwork is
  // refused here rather than overrun.
  if (!job.uo && !job.vo && minmn >= 2 && maxmn <= tiny_order && !(job.un && job.vn)) {
    if (!lquery && *lwork < m + n) return report_workspace_too_small(info);
    zeb_lapack_sgesvd_small(jobu, jobvt, m_arg, n_arg, a, lda, s, u, ldu, vt, ldvt, work, lwork,
                            info, option_length, option_length);
    return;
  }

  // Large problems without vectors take the two-stage reduction, and
  // compress by QR (LQ) only when three times taller than wide.
  const bool use2 = job.un && job.vn &&
                    ((m >= n && minmn > two_stage_tall) || (m < n && minmn >= two_stage_wide));
  const char options[2] = {*jobu, *jobvt};
  const int64_t crossover_spec = 6, unused = 0;
  int64_t mnthr =
      zeb_lapack_ilaenv(&crossover_spec, "SGESVD", options, m_arg, n_arg, &unused, &unused, 6, 2);
  if (use2) mnthr = 3 * minmn;

  svd_call p{job, m, n, a, *lda, s, u, *ldu, vt, *ldvt, work, *lwork, 0, 5 * minmn, false, 0, 0};
  workspace_plan plan;
  const bool thin = n + thin_factor * m < thin_bound || m + thin_factor * n < thin_bound;
  if (thin) {
    // One simple rule; every test below for room for a full-leading-
    // dimension copy fails, so the work matrices take the small leading
    // dimension.
    plan.minwrk = plan.maxwrk = minmn == 0 ? 1 : std::max(5 * minmn, maxmn + 3 * minmn);
    if (lquery) {
      work[0] = workspace_answer(plan.maxwrk);
      return;
    }
    if (*lwork < plan.minwrk) return report_workspace_too_small(info);
    plan.wrkbl = *lwork + 1;
    work[0] = workspace_answer(plan.maxwrk);
  } else {
    if (use2) {
      const int64_t block_size_spec = 1;
      p.nb2 =
          zeb_lapack_ilaenv(&block_size_spec, "SGESVD", "", m_arg, n_arg, &unused, &unused, 6, 0);
      float dummy[1] = {0.0f};
      p.lw2 = asked([&](float* w) {
        int64_t gerdb_info = 0;
        zeb_lapack_sgerdb(jobu, jobvt, m_arg, n_arg, &p.nb2, a, lda, dummy, dummy, dummy, dummy, u,
                          ldu, vt, ldvt, w, &workspace_query, &gerdb_info, option_length,
                          option_length);
      });
    }
    if (minmn > 0) plan = m >= n ? plan_tall(p, mnthr, use2) : plan_wide(p, mnthr, use2);
    plan.maxwrk = std::max(plan.maxwrk, plan.minwrk);
    work[0] = workspace_answer(plan.maxwrk);
    if (*lwork < plan.minwrk && !lquery) return report_workspace_too_small(info);
  }
  if (lquery || m == 0 || n == 0) return;
  p.wrkbl = plan.wrkbl;

  // Scale A into the range where the reduction neither overflows nor
  // loses the small singular values to underflow.
  const float eps = zeb_lapack_slamch("P", option_length);
  const float smlnum = sqrtf(zeb_lapack_slamch("S", option_length)) / eps;
  const float bignum = 1.0f / smlnum;
  float dummy[1] = {0.0f};
  float anrm = zeb_lapack_slange("M", m_arg, n_arg, a, lda, dummy, option_length);
  const int64_t no_band = 0, one_column = 1;
  int64_t scale_info = 0;
  bool scaled = false;
  if (anrm > 0.0f && anrm < smlnum) {
    zeb_lapack_slascl("G", &no_band, &no_band, &anrm, &smlnum, m_arg, n_arg, a, lda, &scale_info,
                      option_length);
    scaled = true;
  } else if (anrm > bignum) {
    zeb_lapack_slascl("G", &no_band, &no_band, &anrm, &bignum, m_arg, n_arg, a, lda, &scale_info,
                      option_length);
    scaled = true;
  }
  p.two_stage = use2 && !scaled;
  p.lw2 = use2 ? p.lw2 : 0;

  *info = m >= n ? tall_paths(p, mnthr) : wide_paths(p, mnthr);

  // The unconverged superdiagonal goes to work(2..minmn).
  if (*info != 0) {
    if (p.ie > 2) {
      for (int64_t i = 1; i <= minmn - 1; ++i) work[i] = work[i + p.ie - 2];
    } else if (p.ie < 2) {
      for (int64_t i = minmn - 1; i >= 1; --i) work[i] = work[i + p.ie - 2];
    }
  }
  if (scaled) {
    const float scaled_to = anrm > bignum ? bignum : smlnum;
    zeb_lapack_slascl("G", &no_band, &no_band, &scaled_to, &anrm, &minmn, &one_column, s, &minmn,
                      &scale_info, option_length);
    if (*info != 0) {
      const int64_t superdiagonals = minmn - 1;
      zeb_lapack_slascl("G", &no_band, &no_band, &scaled_to, &anrm, &superdiagonals, &one_column,
                        work + 1, &minmn, &scale_info, option_length);
    }
  }
  work[0] = workspace_answer(plan.maxwrk);
}
