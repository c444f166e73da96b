// What the LAPACK-layer tests share: Debian's ILP64 reference LAPACK and
// BLAS, opened with dlopen as a double-precision (or single-precision)
// oracle; column-major test matrices in double; and the ratios in which
// LAPACK's own test suites state accuracy, scaled by the unit roundoff.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zeb::lapack_test {

// Unit roundoff of single precision, the eps of the ratios.
inline constexpr double unit_roundoff = 5.9604644775390625e-08;  // 2^-24

// ---------------------------------------------------------------------------
// The reference libraries
// ---------------------------------------------------------------------------

// Debian's ILP64 reference LAPACK (and through it the reference BLAS), or
// null when it is not installed. RTLD_DEEPBIND keeps its own calls (sgemm_,
// xerbla_, ...) inside itself and away from this library's exports.
// AddressSanitizer refuses RTLD_DEEPBIND (it would bypass its interceptors)
// and ends the process. Under it the reference is opened without the flag;
// its calls of names this library also exports (lsame_, xerbla_, sgemm_)
// then reach this library, which keeps the same conventions.
inline int reference_open_flags() {
  const bool sanitized = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
  return RTLD_NOW | RTLD_LOCAL | (sanitized ? 0 : RTLD_DEEPBIND);
}

inline void* reference_lapack() {
  static void* handle = [] {
    const char* candidates[] = {"liblapack64.so.3", "/usr/lib/x86_64-linux-gnu/liblapack64.so.3"};
    for (const char* candidate : candidates)
      if (void* h = dlopen(candidate, reference_open_flags())) return h;
    return static_cast<void*>(nullptr);
  }();
  return handle;
}

inline void* reference_blas() {
  static void* handle = [] {
    const char* candidates[] = {"libblas64.so.3", "/usr/lib/x86_64-linux-gnu/libblas64.so.3"};
    for (const char* candidate : candidates)
      if (void* h = dlopen(candidate, reference_open_flags())) return h;
    return static_cast<void*>(nullptr);
  }();
  return handle;
}

// A routine of the reference LAPACK (Fortran name, e.g. "dgesvd_"), or null.
template <class Function>
Function reference_routine(const char* symbol) {
  void* handle = reference_lapack();
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(dlsym(handle, symbol));
}

// Ends the test with a skip when the reference is missing: a test without
// its oracle has checked nothing and must not pass.
#define ZEB_REQUIRE_REFERENCE(routine)                                                   \
  do {                                                                                   \
    if ((routine) == nullptr)                                                            \
      GTEST_SKIP() << "reference LAPACK (liblapack64-3) not installed: no oracle for " \
                   << #routine;                                                          \
  } while (0)

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

// A column-major m x n matrix of doubles with leading dimension ld.
struct dmatrix {
  int64_t m = 0, n = 0, ld = 1;
  std::vector<double> v;
  dmatrix() = default;
  dmatrix(int64_t rows, int64_t cols, int64_t lead = 0)
      : m(rows), n(cols), ld(std::max<int64_t>({lead, rows, 1})),
        v(static_cast<size_t>(ld * std::max<int64_t>(cols, 1)), 0.0) {}
  double& operator()(int64_t i, int64_t j) { return v[static_cast<size_t>(i + j * ld)]; }
  double operator()(int64_t i, int64_t j) const { return v[static_cast<size_t>(i + j * ld)]; }
};

// The same shape and contents in single precision (padding rows kept).
inline std::vector<float> to_float(const dmatrix& a) {
  return std::vector<float>(a.v.begin(), a.v.end());
}

// A float array (m x n, leading dimension ld) read into doubles.
inline dmatrix from_float(const float* a, int64_t m, int64_t n, int64_t ld) {
  dmatrix r(m, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) r(i, j) = a[i + j * ld];
  return r;
}

// Entries uniform in [-1, 1), exactly representable in single precision.
inline dmatrix random_matrix(int64_t m, int64_t n, uint64_t seed, int64_t ld = 0) {
  dmatrix a(m, n, ld);
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; ++i) a(i, j) = uniform(generator);
  return a;
}

inline dmatrix identity(int64_t n) {
  dmatrix a(n, n);
  for (int64_t i = 0; i < n; ++i) a(i, i) = 1.0;
  return a;
}

// op(A)*op(B) in double, op = transpose when the flag is set.
inline dmatrix multiply(const dmatrix& a, bool ta, const dmatrix& b, bool tb) {
  int64_t m = ta ? a.n : a.m, k = ta ? a.m : a.n, n = tb ? b.m : b.n;
  dmatrix c(m, n);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t p = 0; p < k; ++p) {
      double bpj = tb ? b(j, p) : b(p, j);
      if (bpj == 0.0) continue;
      for (int64_t i = 0; i < m; ++i) c(i, j) += (ta ? a(p, i) : a(i, p)) * bpj;
    }
  return c;
}

// The 1-norm (largest column sum of magnitudes); NaN if any entry is NaN.
inline double norm1(const dmatrix& a) {
  double norm = 0.0;
  for (int64_t j = 0; j < a.n; ++j) {
    double sum = 0.0;
    for (int64_t i = 0; i < a.m; ++i) sum += std::fabs(a(i, j));
    if (std::isnan(sum)) return sum;
    norm = std::max(norm, sum);
  }
  return norm;
}

inline dmatrix difference(const dmatrix& a, const dmatrix& b) {
  dmatrix d(a.m, a.n);
  for (int64_t j = 0; j < a.n; ++j)
    for (int64_t i = 0; i < a.m; ++i) d(i, j) = a(i, j) - b(i, j);
  return d;
}

// ---------------------------------------------------------------------------
// Ratios (below about 30 for a correct single-precision routine)
// ---------------------------------------------------------------------------

// ||A - F|| / (||A|| * max(m, n) * eps), F the product of the factors; 0
// when both are zero.
inline double residual_ratio(const dmatrix& a, const dmatrix& factored) {
  double anorm = norm1(a);
  double rnorm = norm1(difference(a, factored));
  int64_t size = std::max<int64_t>({a.m, a.n, 1});
  if (anorm == 0.0) return rnorm == 0.0 ? 0.0 : rnorm / (size * unit_roundoff);
  return rnorm / (anorm * size * unit_roundoff);
}

// ||I - Q'Q|| / (n * eps) for the n columns of Q (columns = true), or
// ||I - QQ'|| / (m * eps) for its m rows (columns = false).
inline double orthogonality_ratio(const dmatrix& q, bool columns = true) {
  dmatrix g = columns ? multiply(q, true, q, false) : multiply(q, false, q, true);
  int64_t order = g.m;
  for (int64_t i = 0; i < order; ++i) g(i, i) -= 1.0;
  return norm1(g) / (std::max<int64_t>(order, 1) * unit_roundoff);
}

}  // namespace zeb::lapack_test
