// The switch-style dispatchers of the products with 16-bit inputs and of the
// bfloat16 matrix-vector product. Each binds on its first call to the
// routine of the family that the processor class selects and passes its
// arguments on unchanged.
#include "blas/dispatch.h"
#include "blas/gemm16.h"

using zeb::dispatch::bind;

namespace {

using bf16_routine = decltype(&zeb_blas_def_xgemm_bf16bf16f32);
using f16_routine = decltype(&zeb_blas_def_xgemm_f16f16f32);
using gemv_routine = decltype(&zeb_blas_def_xgemv_bf16bf16f32);

// bind uses the family number as an index, so entries must stay in zeb_family order. The macro
// pastes an x before the operation: gemm_bf16bf16f32 gives zeb_blas_def_xgemm_bf16bf16f32 as the
// first entry. A table whose length differs from zeb_family_count does not compile against bind's
// parameter.
constexpr bf16_routine bf16_routines[] = ZEB_FAMILY_KERNELS(gemm_bf16bf16f32);
constexpr f16_routine f16_routines[] = ZEB_FAMILY_KERNELS(gemm_f16f16f32);
constexpr gemv_routine gemv_routines[] = ZEB_FAMILY_KERNELS(gemv_bf16bf16f32);

// Null means not yet bound. The bfloat16 and half-precision pointers have the same type, so the
// compiler would accept a cache paired with the wrong table, and the inputs would then be read in
// the wrong format.
std::atomic<bf16_routine> bf16_address{nullptr};
std::atomic<f16_routine> f16_address{nullptr};
std::atomic<gemv_routine> gemv_address{nullptr};

}  // namespace

extern "C" {

void zeb_blas_xgemm_bf16bf16f32(const char* transa, const char* transb, const char* offsetc,
                                const int64_t* m, const int64_t* n, const int64_t* k,
                                const float* alpha, const uint16_t* a, const int64_t* lda,
                                const int16_t* ao, const uint16_t* b, const int64_t* ldb,
                                const int16_t* bo, const float* beta, float* c,
                                const int64_t* ldc, const int32_t* co) noexcept {
  // When bind returns null, C stays untouched, not even scaled by beta, and the caller gets no
  // status. The null is not cached, so the next call asks for the family again.
  if (auto routine = bind(bf16_address, bf16_routines))
    routine(transa, transb, offsetc, m, n, k, alpha, a, lda, ao, b, ldb, bo, beta, c, ldc, co);
}

void zeb_blas_xgemm_f16f16f32(const char* transa, const char* transb, const char* offsetc,
                              const int64_t* m, const int64_t* n, const int64_t* k,
                              const float* alpha, const uint16_t* a, const int64_t* lda,
                              const int16_t* ao, const uint16_t* b, const int64_t* ldb,
                              const int16_t* bo, const float* beta, float* c, const int64_t* ldc,
                              const int32_t* co) noexcept {
  if (auto routine = bind(f16_address, f16_routines))
    routine(transa, transb, offsetc, m, n, k, alpha, a, lda, ao, b, ldb, bo, beta, c, ldc, co);
}

// m and n are the dimensions of A as stored, not of op(A): for a transposed A with m = 5 and n =
// 3, x holds 5 elements and y 3.
void zeb_blas_xgemv_bf16bf16f32(const char* trans, const int64_t* m, const int64_t* n,
                                const float* alpha, const uint16_t* a, const int64_t* lda,
                                const uint16_t* x, const int64_t* incx, const float* beta,
                                float* y, const int64_t* incy) noexcept {
  if (auto routine = bind(gemv_address, gemv_routines))
    routine(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

}  // extern "C"
