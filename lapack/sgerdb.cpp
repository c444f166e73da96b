// The two-stage reduction of a general matrix to bidiagonal form, for the
// singular values alone: the matrix is first reduced to a band with nb sub-
// and nb superdiagonals by blocked QR and LQ panels whose block reflectors
// are applied by matrix products (most of the work), then the band is
// reduced to bidiagonal form by Householder bulge chasing (sgbbrdm). d and e
// receive a bidiagonal matrix with the singular values of A, upper for
// m >= n and lower for m < n; A is overwritten and no reflectors are kept in
// the standard layout (jobu, jobvt, tauq, taup, u and vt are only scratch or
// unused). Should the band reduction refuse its arguments, the band is moved
// to band storage and the Givens reduction sgbbrd finishes instead.
//
// Workspace: 3*nb*max(m, n) floats (V, Z and the product W of each panel),
// which also covers the band stage; a query answers the larger of the two.
// The fused panel kernels get an internal buffer of max(m, n) + (1 + nb)*nb
// floats, or the W part of the workspace when that cannot be allocated.

#include "blas/gemm.h"
#include "lapack/band_reduction.h"
#include "lapack/lapack.h"
#include "service/memory.h"
#include "service/numeric.h"

namespace {

int64_t smaller(int64_t x, int64_t y) { return x < y ? x : y; }
int64_t bigger(int64_t x, int64_t y) { return x < y ? y : x; }

constexpr int buffer_alignment = 64;  // the panel buffer's alignment in bytes

}  // namespace

extern "C" void zeb_lapack_sgerdb(const char*, const char*, const int64_t* m, const int64_t* n,
                                  const int64_t* nb, float* a, const int64_t* lda, float* d,
                                  float* e, float* tauq, float* taup, float*, const int64_t*,
                                  float*, const int64_t*, float* work, const int64_t* lwork,
                                  int64_t* info, int64_t, int64_t) noexcept {
  const int64_t rows = *m, cols = *n, width = *nb, ld = *lda;
  const int64_t k = smaller(rows, cols), longer = bigger(rows, cols);
  *info = 0;
  const int64_t zero_count = 0, one_count = 1;
  float unused = 0.0f;
  if (*lwork == -1) {
    const int64_t query = -1;
    int64_t status = 0;
    zeb_lapack_sgbbrdm("N", m, n, &zero_count, nb, nb, a, lda, &unused, &one_count, &unused,
                       &one_count, &unused, &one_count, work, &query, &status, 1);
    const int64_t band_optimal = static_cast<int64_t>(work[0]);
    const int64_t optimal = bigger(band_optimal, 3 * width * longer);
    work[0] = zeb_serv_int2f_ceil(&optimal);
    return;
  }
  if (k == 0) return;

  float* v = work;
  float* z = work + width * longer;
  float* w = work + 2 * width * longer;
  const int64_t buffer_length = longer + (1 + width) * width;
  float* buffer = static_cast<float*>(
      zeb_serv_malloc(static_cast<size_t>(buffer_length) * sizeof(float), buffer_alignment));
  float* scratch = buffer != nullptr ? buffer : w;
  const int64_t scratch_length = buffer != nullptr ? buffer_length : width * longer;

  auto at = [a, ld](int64_t i, int64_t j) { return a + i + j * ld; };
  const float minus_one = -1.0f, plus_one = 1.0f, zero = 0.0f;
  const int64_t reduced = rows == cols ? k - width - 1 : k;
  const int64_t blocks = reduced > 0 ? (reduced + width - 1) / width : 0;
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t j = block * width;
    // The column panel below the nb-th subdiagonal, A(j+nb:m, j:j+kb).
    const int64_t panel_rows = rows - j - width;
    const int64_t kb = smaller(smaller(width, cols - j), panel_rows);
    if (kb > 0) {
      zeb_lapack_sgerb2m("L", &panel_rows, &kb, at(j + width, j), lda, tauq + j, v, &panel_rows, z,
                         &panel_rows, scratch, &scratch_length, 1);
      const int64_t trailing = cols - j - kb;
      if (trailing > 0) {
        float* rest = at(j + width, j + kb);
        zeb_blas_sgemm("T", "N", &kb, &trailing, &panel_rows, &minus_one, z, &panel_rows, rest,
                       lda, &zero, w, &kb);
        zeb_blas_sgemm("N", "N", &panel_rows, &trailing, &kb, &plus_one, v, &panel_rows, w, &kb,
                       &plus_one, rest, lda);
      }
    }
    // The row panel right of the nb-th superdiagonal, A(j:j+kr, j+nb:n).
    const int64_t panel_cols = cols - j - width;
    const int64_t kr = smaller(smaller(width, rows - j), panel_cols);
    if (kr > 0) {
      zeb_lapack_sgerb2m("U", &panel_cols, &kr, at(j, j + width), lda, taup + j, v, &kr, z, &kr,
                         scratch, &scratch_length, 1);
      const int64_t trailing = rows - j - kr;
      if (trailing > 0) {
        float* rest = at(j + kr, j + width);
        zeb_blas_sgemm("N", "T", &trailing, &kr, &panel_cols, &minus_one, rest, lda, v, &kr, &zero,
                       w, &trailing);
        zeb_blas_sgemm("N", "N", &trailing, &panel_cols, &kr, &plus_one, w, &trailing, z, &kr,
                       &plus_one, rest, lda);
      }
    }
  }
  zeb_serv_free(buffer);

  // The reflectors outside the band are cleared: the bulge chase reads there.
  const float zero_value = 0.0f;
  const int64_t lower_rows = rows - width - 1, upper_cols = cols - width - 1;
  if (lower_rows > 0)
    zeb_lapack_slaset("L", &lower_rows, n, &zero_value, &zero_value, at(width + 1, 0), lda, 1);
  if (upper_cols > 0)
    zeb_lapack_slaset("U", m, &upper_cols, &zero_value, &zero_value, at(0, width + 1), lda, 1);

  int64_t status = 0;
  zeb_lapack_sgbbrdm("N", m, n, &zero_count, nb, nb, a, lda, &unused, &one_count, &unused,
                     &one_count, &unused, &one_count, work, lwork, &status, 1);
  if (status == 0) {
    for (int64_t i = 0; i < k; ++i) d[i] = work[i];
    for (int64_t i = 0; i + 1 < k; ++i) e[i] = work[k + i];
    return;
  }

  // The Givens reduction on band storage, moved into A's own storage.
  const int64_t band_rows = 2 * width + 1;
  float* band = a;
  float* band_buffer = nullptr;
  if (band_rows > ld) {
    band_buffer = static_cast<float*>(zeb_serv_malloc(
        static_cast<size_t>(band_rows * cols) * sizeof(float), buffer_alignment));
    if (band_buffer == nullptr) {
      *info = status;
      return;
    }
    band = band_buffer;
  }
  zeb_lapack_sden2band(m, n, nb, nb, a, lda, band, &band_rows);
  zeb_lapack_sgbbrd("N", m, n, &zero_count, nb, nb, band, &band_rows, d, e, &unused, &one_count,
                    &unused, &one_count, &unused, &one_count, work, info, 1);
  zeb_serv_free(band_buffer);
}
