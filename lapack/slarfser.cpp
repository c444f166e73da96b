// The update step of the fused panel kernels: the deferred scaling of the
// new reflector's vector, then the rank-1 term that applies the reflector
// to the rest of the panel with the coefficients already formed.
#include "blas/level2.h"
#include "blas/vector_kernels.h"
#include "lapack/qr.h"

extern "C" void zeb_lapack_slarfser(const int64_t* mr, const int64_t* nc, float* v,
                                    const int64_t* incv, const float* factor, const int64_t* flag,
                                    const float* w, float* a, const int64_t* lda,
                                    bool rowwise) noexcept {
  const int64_t length = (rowwise ? *nc : *mr) - 1;
  if (*flag <= 0 && length > 0) zeb_blas_sscal(&length, factor, v + *incv, incv);
  if (*mr <= 0 || *nc <= 0) return;
  const float one = 1.0f;
  const int64_t unit = 1;
  if (rowwise)
    zeb_blas_sger(mr, nc, &one, w, &unit, v, incv, a, lda);
  else
    zeb_blas_sger(mr, nc, &one, v, incv, w, &unit, a, lda);
}
