// Band to bidiagonal form by Householder bulge chasing, on a band held in
// ordinary column-major storage with zeros outside it.
//
// Theory of operation. Sweep i reduces column i below the diagonal with one
// reflector (applied to the w = kl + ku columns right of it), then row i
// right of the superdiagonal with one reflector (applied to the rows it
// reaches). The row reflector pushes a bulge below the band of column i+1;
// it is chased down the band in chunks of w rows: a column reflector at the
// band's lower edge annihilates the bulge of that column and pushes one into
// the next row block right of the band, which a row reflector at the upper
// edge annihilates in turn. Chased entries are set to zero, because later
// windows read them; the reflectors of the sweep's own column and row stay
// in the annihilated entries, which nothing reads again.
//
// A wide matrix (m < n) is reduced as its transpose, in place: the same
// sweep runs on A' (the column kernel then works on rows of A and the row
// kernel on columns), which leaves A lower bidiagonal.
//
// With vect other than 'N' each reflector is applied to Q, P' or C as soon
// as it is made, while its vector still sits in the annihilated entries.

#include "blas/level2.h"
#include "lapack/band_arguments.h"
#include "lapack/band_reduction.h"
#include "lapack/lapack.h"
#include "service/numeric.h"
#include "service/zeb_service.h"

namespace {

int64_t smaller(int64_t x, int64_t y) { return x < y ? x : y; }
int64_t bigger(int64_t x, int64_t y) { return x < y ? y : x; }

struct band_sweep {
  float* a;
  int64_t lda;
  bool transposed;            // the sweep runs on A'
  int64_t rows, cols, kl, ku;  // of the matrix the sweep runs on (rows >= cols)
  bool want_left, want_right;  // factors of the swept matrix's rows / columns
  float* left;                 // rows: Q (native) or P' (transposed)
  int64_t ldleft;
  float* right;
  int64_t ldright;
  float* c;  // C (m x ncc) receives the reflectors that act on A's rows
  int64_t ldc, ncc;
  float* work;        // coefficients of the kernels
  float* scratch;     // workspace of slarf1
  int64_t scratch_length;

  // Element (i, j) of the swept matrix, 0-based.
  float* at(int64_t i, int64_t j) const {
    return transposed ? a + j + i * lda : a + i + j * lda;
  }
  // Stride between (i, j) and (i + 1, j) of the swept matrix.
  int64_t down() const { return transposed ? lda : 1; }
  int64_t across() const { return transposed ? 1 : lda; }

  // A reflector acting on rows `first`..first+length-1 of the swept matrix,
  // its vector at `vector` (stride `stride`, head implied 1).
  void rows_reflected(int64_t first, int64_t length, const float* vector, int64_t stride,
                      float tau) const {
    if (tau == 0.0f) return;
    const int64_t unit_position = 1;
    if (!transposed) {
      // A = Q*B*P': Q := Q*H and C := H*C.
      if (want_left)
        zeb_lapack_slarf1("R", &rows, &length, &unit_position, vector, &stride, &tau,
                          left + first * ldleft, &ldleft, scratch, 1);
      for (int64_t j = 0; j < ncc; j += scratch_length) {
        const int64_t chunk = smaller(scratch_length, ncc - j);
        zeb_lapack_slarf1("L", &length, &chunk, &unit_position, vector, &stride, &tau,
                          c + first + j * ldc, &ldc, scratch, 1);
      }
    } else if (want_left) {
      // Rows of A' are columns of A: P' := H*P'.
      zeb_lapack_slarf1("L", &length, &rows, &unit_position, vector, &stride, &tau, left + first,
                        &ldleft, scratch, 1);
    }
  }

  void columns_reflected(int64_t first, int64_t length, const float* vector, int64_t stride,
                         float tau) const {
    if (tau == 0.0f) return;
    const int64_t unit_position = 1;
    if (!transposed) {
      if (want_right)
        zeb_lapack_slarf1("L", &length, &cols, &unit_position, vector, &stride, &tau,
                          right + first, &ldright, scratch, 1);
    } else {
      // Columns of A' are rows of A: Q := Q*H and C := H*C.
      if (want_right)
        zeb_lapack_slarf1("R", &cols, &length, &unit_position, vector, &stride, &tau,
                          right + first * ldright, &ldright, scratch, 1);
      for (int64_t j = 0; j < ncc; j += scratch_length) {
        const int64_t chunk = smaller(scratch_length, ncc - j);
        zeb_lapack_slarf1("L", &length, &chunk, &unit_position, vector, &stride, &tau,
                          c + first + j * ldc, &ldc, scratch, 1);
      }
    }
  }

  // Reduces column l of the swept matrix from row r (length entries) and
  // applies the reflector to `count` columns right of it.
  void reduce_column(int64_t r, int64_t l, int64_t length, int64_t count, bool clear) const {
    float tau = 0.0f;
    if (!transposed)
      zeb_lapack_sgbredr(&length, &count, at(r, l), &lda, &tau, work);
    else
      zeb_lapack_sgbredc(&length, &count, at(r, l), &lda, &tau, work);
    rows_reflected(r, length, at(r, l), down(), tau);
    if (clear)
      for (int64_t i = r + 1; i < r + length; ++i) *at(i, l) = 0.0f;
  }

  // Reduces row r from column o (length entries) and applies the reflector
  // to `count` rows below it.
  void reduce_row(int64_t r, int64_t o, int64_t length, int64_t count, bool clear) const {
    float tau = 0.0f;
    if (!transposed)
      zeb_lapack_sgbredc(&length, &count, at(r, o), &lda, &tau, work);
    else
      zeb_lapack_sgbredr(&length, &count, at(r, o), &lda, &tau, work);
    columns_reflected(o, length, at(r, o), across(), tau);
    if (clear)
      for (int64_t j = o + 1; j < o + length; ++j) *at(r, j) = 0.0f;
  }

  void run() const {
    const int64_t w = kl + ku;
    const int64_t k = cols;
    const int64_t sweeps = rows == cols ? k - 1 : k;
    if (w == 0) return;  // already diagonal
    // 1-based indices below, as in the description of the sweep.
    for (int64_t i = 1; i <= sweeps; ++i) {
      const int64_t column_length = smaller(kl, rows - i) + 1;
      const int64_t reach = smaller(w, cols - i);
      if (column_length > 1) reduce_column(i - 1, i - 1, column_length, reach, false);
      if (reach > 1) reduce_row(i - 1, i, reach, smaller(ku + 2 * kl, rows - i), false);

      const int64_t h = rows - i - kl;
      const int64_t chunks = h > w ? (h + w - 1) / w : (h >= 2 ? 1 : 0);
      for (int64_t chunk = 1; chunk <= chunks; ++chunk) {
        const int64_t r = i + kl + 1 + (chunk - 1) * w;
        const int64_t l = i + 1 + (chunk - 1) * w;
        const int64_t down_length = smaller(w, rows - r + 1);
        const int64_t down_reach = smaller(2 * w - 1, cols - l);
        if (down_length > 1 && down_reach > 0)
          reduce_column(r - 1, l - 1, down_length, down_reach, r < rows);
        const int64_t o = i + 1 + chunk * w;
        const int64_t right_length = smaller(w, cols - o + 1);
        const int64_t right_reach = smaller(r + 2 * w - 1, rows) - r;
        if (right_length > 1 && right_reach > 0)
          reduce_row(r - 1, o - 1, right_length, right_reach, o < cols);
      }
    }
  }
};

}  // namespace

extern "C" void zeb_lapack_sgbbrdm(const char* vect, const int64_t* m, const int64_t* n,
                                   const int64_t* ncc, const int64_t* kl, const int64_t* ku,
                                   float* ab, const int64_t* ldab, float* q, const int64_t* ldq,
                                   float* pt, const int64_t* ldpt, float* c, const int64_t* ldc,
                                   float* work, const int64_t* lwork, int64_t* info,
                                   int64_t) noexcept {
  const zeb::lapack::band_factors_wanted wanted = zeb::lapack::band_factors(vect);
  const bool want_q = wanted.q, want_pt = wanted.pt;
  const int64_t rows = *m, cols = *n;
  const int64_t longer = bigger(rows, cols);
  const int64_t needed = 2 * (longer + *kl + *ku);
  *info = zeb::lapack::band_argument_error(vect, rows, cols, *ncc, *kl, *ku,
                                           *ldab < bigger(1, rows), *ldq, *ldpt, *ldc,
                                           {10, 12, 14});
  if (*info == 0 && *lwork < needed && *lwork != -1) *info = -16;
  if (*info < 0) {
    const int64_t position = -*info;
    zeb_serv_xerbla("SGBBRDM", &position, 7);
    return;
  }
  if (*lwork == -1) {
    const int64_t optimal = needed + 1;
    work[0] = zeb_serv_int2f_ceil(&optimal);
    return;
  }

  zeb::lapack::start_band_factors(wanted, m, n, q, ldq, pt, ldpt);
  const int64_t k = smaller(rows, cols);
  if (k == 0) return;

  band_sweep sweep{};
  sweep.a = ab;
  sweep.lda = *ldab;
  sweep.transposed = rows < cols;
  sweep.rows = sweep.transposed ? cols : rows;
  sweep.cols = sweep.transposed ? rows : cols;
  sweep.kl = sweep.transposed ? *ku : *kl;
  sweep.ku = sweep.transposed ? *kl : *ku;
  sweep.want_left = sweep.transposed ? want_pt : want_q;
  sweep.want_right = sweep.transposed ? want_q : want_pt;
  sweep.left = sweep.transposed ? pt : q;
  sweep.ldleft = sweep.transposed ? *ldpt : *ldq;
  sweep.right = sweep.transposed ? q : pt;
  sweep.ldright = sweep.transposed ? *ldq : *ldpt;
  sweep.c = c;
  sweep.ldc = *ldc;
  sweep.ncc = *ncc;
  // The kernels' coefficients take at most 2w floats; slarf1 has the rest.
  const int64_t coefficients = 2 * (*kl + *ku) + 1;
  sweep.work = work;
  sweep.scratch = work + coefficients;
  sweep.scratch_length = *lwork - coefficients;
  sweep.run();

  // The diagonal, then the superdiagonal of the swept matrix (the
  // subdiagonal of A when it is wide).
  for (int64_t i = 0; i < k; ++i) work[i] = *sweep.at(i, i);
  for (int64_t i = 0; i + 1 < k; ++i) work[k + i] = *sweep.at(i, i + 1);
}
