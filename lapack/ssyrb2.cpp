// The column-by-column panel QR of the first stage of the two-stage
// reduction, used when the fused panel kernel cannot run. It forms the
// matrices of the block update as it goes: V (the reflectors with their
// unit diagonal, zeros above it) and Z = V*T, so that Q' = I - V*Z'.
//
// Column j first receives the earlier reflectors, a(:, j) -= V*(Z'*a(:, j))
// (two SGEMV); SLARFG makes its reflector v; then Z's new column is
// tau*(v - Z*(V'*v)) (two more SGEMV), which is V times the new column of T.

#include "blas/level2.h"
#include "lapack/band_reduction.h"
#include "lapack/lapack.h"

extern "C" void zeb_lapack_ssyrb2(const int64_t* m, const int64_t* nb, float* a,
                                  const int64_t* lda, float* tau, float* v, const int64_t* ldv,
                                  float* z, const int64_t* ldz) noexcept {
  const int64_t rows = *m, ld = *lda, lv = *ldv, lz = *ldz;
  const int64_t count = *nb < rows ? *nb : rows;
  const int64_t unit = 1;
  const float one = 1.0f, minus_one = -1.0f, zero = 0.0f;
  for (int64_t j = 0; j < count; ++j) {
    float* column = a + j * ld;
    float* vj = v + j * lv;
    float* zj = z + j * lz;
    if (j > 0) {
      // zj holds Z'*a(:, j) for a moment.
      zeb_blas_sgemv("T", &rows, &j, &one, z, ldz, column, &unit, &zero, zj, &unit);
      zeb_blas_sgemv("N", &rows, &j, &minus_one, v, ldv, zj, &unit, &one, column, &unit);
    }
    const int64_t length = rows - j;
    zeb_lapack_slarfg(&length, column + j, column + (j + 1 < rows ? j + 1 : j), &unit, &tau[j]);
    for (int64_t i = 0; i < j; ++i) vj[i] = 0.0f;
    vj[j] = 1.0f;
    for (int64_t i = j + 1; i < rows; ++i) vj[i] = column[i];
    // zj := tau*(v - Z*(V'*v)).
    for (int64_t i = 0; i < rows; ++i) zj[i] = vj[i];
    if (j > 0) {
      // The j products V(:, 1:j)'*v need j floats of scratch: the entries of
      // v above row j, which are zero and are cleared again afterwards.
      zeb_blas_sgemv("T", &length, &j, &one, v + j, ldv, vj + j, &unit, &zero, vj, &unit);
      zeb_blas_sgemv("N", &rows, &j, &minus_one, z, ldz, vj, &unit, &one, zj, &unit);
      for (int64_t i = 0; i < j; ++i) vj[i] = 0.0f;
    }
    const float scale = tau[j];
    for (int64_t i = 0; i < rows; ++i) zj[i] *= scale;
  }
}
