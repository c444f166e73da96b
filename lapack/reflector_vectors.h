// The vectors of a block of elementary reflectors, seen the same way in
// either storage: stored columnwise (V is n x k, reflector i in column i)
// or rowwise (V is k x n, reflector i in row i). The triangular-factor code
// is written once against this view; the view turns each product into the
// BLAS call with the operands' storage.
#pragma once

#include <stdint.h>

#include "blas/gemm.h"
#include "blas/level2.h"
#include "blas/vector_kernels.h"

namespace zeb::lapack {

struct reflector_vectors {
  const float* v;
  int64_t ld;
  bool rowwise;

  // Element `row` of reflector `reflector`, both 0-based.
  const float* at(int64_t row, int64_t reflector) const {
    return rowwise ? v + reflector + row * ld : v + row + reflector * ld;
  }
  // The storage step from one reflector to the next along a row.
  int64_t across() const { return rowwise ? 1 : ld; }

  // out(na x nb) := V(r0:r0+len, a0:a0+na)' * V(r0:r0+len, b0:b0+nb). An
  // empty range of rows gives zeros.
  void cross(int64_t length, int64_t r0, int64_t a0, int64_t na, int64_t b0, int64_t nb,
             float* out, int64_t ldo) const {
    if (na <= 0 || nb <= 0) return;
    if (length <= 0) {
      for (int64_t j = 0; j < nb; ++j)
        for (int64_t i = 0; i < na; ++i) out[i + j * ldo] = 0.0f;
      return;
    }
    const float one = 1.0f, zero = 0.0f;
    zeb_blas_sgemm(rowwise ? "N" : "T", rowwise ? "T" : "N", &na, &nb, &length, &one, at(r0, a0),
                   &ld, at(r0, b0), &ld, &zero, out, &ldo);
  }

  // y(na) += V(r0:r0+len, a0:a0+na)' * V(r0:r0+len, b).
  void cross_add(int64_t length, int64_t r0, int64_t a0, int64_t na, int64_t b, float* y) const {
    if (na <= 0 || length <= 0) return;
    const float one = 1.0f;
    const int64_t unit = 1, along = rowwise ? ld : 1;
    if (rowwise)
      zeb_blas_sgemv("N", &na, &length, &one, at(r0, a0), &ld, at(r0, b), &along, &one, y, &unit);
    else
      zeb_blas_sgemv("T", &length, &na, &one, at(r0, a0), &ld, at(r0, b), &along, &one, y, &unit);
  }

  // y(na) (+)= V(row, a0:a0+na): added, or copied when `add` is false.
  void row(int64_t r, int64_t a0, int64_t na, float* y, bool add) const {
    if (na <= 0) return;
    const float one = 1.0f;
    const int64_t unit = 1, step = across();
    if (add)
      zeb_blas_saxpy(&na, &one, at(r, a0), &step, y, &unit);
    else
      zeb_blas_scopy(&na, at(r, a0), &step, y, &unit);
  }
};

}  // namespace zeb::lapack
