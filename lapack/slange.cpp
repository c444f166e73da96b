// slange: the max-abs, one, infinity or Frobenius norm of an m-by-n matrix.
#include <cmath>

#include "blas/vector_kernels.h"
#include "lapack/lapack.h"
#include "service/zeb_service.h"

extern "C" float zeb_lapack_slange(const char* norm, const int64_t* m, const int64_t* n,
                                   const float* a, const int64_t* lda, float* work,
                                   int64_t) noexcept {
  const int64_t rows = *m, cols = *n, ld = *lda;
  if (rows <= 0 || cols <= 0) return 0.0f;
  float value = 0.0f;
  if (zeb_serv_lsame(norm, "M")) {
    float sum = 0.0f;
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) {
        const float x = std::fabs(a[i + j * ld]);
        sum += x;
        if (x > value) value = x;
      }
    return std::isnan(sum) ? sum : value;
  }
  if (zeb_serv_lsame(norm, "O") || zeb_serv_lsame(norm, "1")) {
    for (int64_t j = 0; j < cols; ++j) {
      float sum = 0.0f;
      for (int64_t i = 0; i < rows; ++i) sum += std::fabs(a[i + j * ld]);
      if (value < sum || std::isnan(sum)) value = sum;
    }
    return value;
  }
  if (zeb_serv_lsame(norm, "I")) {
    for (int64_t i = 0; i < rows; ++i) work[i] = 0.0f;
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) work[i] += std::fabs(a[i + j * ld]);
    for (int64_t i = 0; i < rows; ++i)
      if (value < work[i] || std::isnan(work[i])) value = work[i];
    return value;
  }
  if (zeb_serv_lsame(norm, "F") || zeb_serv_lsame(norm, "E")) {
    const int64_t one = 1;
    float scale = 0.0f, sum = 1.0f;
    bool saw_nan = false;
    for (int64_t j = 0; j < cols; ++j) {
      const float w = zeb_blas_xsnrm2(m, a + j * ld, &one);
      if (std::isnan(w)) saw_nan = true;
      if (!(w > 0.0f)) continue;
      if (w > scale) {
        const float ratio = scale / w;
        sum = 1.0f + sum * ratio * ratio;
        scale = w;
      } else {
        const float ratio = w == scale ? 1.0f : w / scale;
        sum += ratio * ratio;
      }
    }
    return saw_nan ? std::nanf("") : scale * std::sqrt(sum);
  }
  return 0.0f;
}
