// A child process for the SVD's paths that no ordinary input reaches: the
// values-only iteration after dqds gives up, SGESVD after the bidiagonal
// QR iteration gives up, and the choice between the two-stage and the
// one-stage bidiagonal reduction, which needs a large matrix to be made.
//
// The probe defines zeb_lapack_slasq1, zeb_lapack_sbdsqr, zeb_lapack_sgerdb
// and zeb_lapack_sgebrd. The library calls its own routines through the
// dynamic linker, so these definitions see every call: each passes the call
// on to the library's routine (found with dlsym(RTLD_NEXT)), except when
// the probe has told it to give up, and counts the calls. A stand-in that
// gives up returns what the real routine returns at its limit before its
// first step: slasq1 info 2 with d and e as they came (a bidiagonal with
// the input's singular values); sbdsqr the number of nonzero off-diagonal
// elements with everything as it came (a partial result after no sweep).
//
//   zeb_svd_failure_probe dqds
//       sbdsqr without vectors when slasq1 gives up, against sbdsqr with
//       vectors (the same iteration) and against dqds
//   zeb_svd_failure_probe sgesvd
//       SGESVD over shapes, every job pair, two workspaces and scaled
//       matrices when sbdsqr gives up; LAPACKE_sgesvd's superb likewise
//   zeb_svd_failure_probe two_stage
//       a 2501 x 2501 SGESVD without vectors with the queried workspace
//       and with one float less
//
// Results are "key=value" lines; "failure=..." lines describe the first
// faults found.
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "zeb.h"

namespace {

using slasq1_routine = decltype(&zeb_lapack_slasq1);
using sbdsqr_routine = decltype(&zeb_lapack_sbdsqr);
using sgerdb_routine = decltype(&zeb_lapack_sgerdb);
using sgebrd_routine = decltype(&zeb_lapack_sgebrd);

template <typename routine>
routine library_routine(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    fprintf(stderr, "the library has no %s\n", name);
    exit(3);
  }
  return reinterpret_cast<routine>(found);
}

// What the stand-ins are told and what they saw.
struct stand_in_state {
  bool dqds_gives_up = false, iteration_gives_up = false;
  int dqds_calls = 0, iteration_calls = 0, two_stage_calls = 0, one_stage_calls = 0;
  // The bidiagonal that the last sbdsqr call was given.
  char uplo = ' ';
  std::vector<float> d, e;
} state;

constexpr double eps = 0x1p-24;

// Prints at most a few fault descriptions; counts them all.
int faults = 0;
void fault(const std::string& text) {
  if (++faults <= 8) printf("failure=%s\n", text.c_str());
}

}  // namespace

extern "C" void zeb_lapack_slasq1(const int64_t* n, float* d, float* e, float* work,
                                  int64_t* info) noexcept {
  static const slasq1_routine library = library_routine<slasq1_routine>("zeb_lapack_slasq1");
  if (!state.dqds_gives_up) return library(n, d, e, work, info);
  ++state.dqds_calls;
  *info = 2;
}

extern "C" void zeb_lapack_sbdsqr(const char* uplo, const int64_t* n, const int64_t* ncvt,
                                  const int64_t* nru, const int64_t* ncc, float* d, float* e,
                                  float* vt, const int64_t* ldvt, float* u, const int64_t* ldu,
                                  float* c, const int64_t* ldc, float* work, int64_t* info,
                                  int64_t uplo_length) noexcept {
  static const sbdsqr_routine library = library_routine<sbdsqr_routine>("zeb_lapack_sbdsqr");
  if (!state.iteration_gives_up)
    return library(uplo, n, ncvt, nru, ncc, d, e, vt, ldvt, u, ldu, c, ldc, work, info,
                   uplo_length);
  ++state.iteration_calls;
  state.uplo = uplo[0];
  state.d.assign(d, d + *n);
  state.e.assign(e, e + std::max<int64_t>(*n - 1, 0));
  *info = std::count_if(state.e.begin(), state.e.end(), [](float x) { return x != 0.0f; });
}

extern "C" void zeb_lapack_sgerdb(const char* jobu, const char* jobvt, const int64_t* m,
                                  const int64_t* n, const int64_t* nb, float* a,
                                  const int64_t* lda, float* d, float* e, float* tauq,
                                  float* taup, float* u, const int64_t* ldu, float* vt,
                                  const int64_t* ldvt, float* work, const int64_t* lwork,
                                  int64_t* info, int64_t jobu_length,
                                  int64_t jobvt_length) noexcept {
  static const sgerdb_routine library = library_routine<sgerdb_routine>("zeb_lapack_sgerdb");
  if (*lwork != -1) ++state.two_stage_calls;
  library(jobu, jobvt, m, n, nb, a, lda, d, e, tauq, taup, u, ldu, vt, ldvt, work, lwork, info,
          jobu_length, jobvt_length);
}

extern "C" void zeb_lapack_sgebrd(const int64_t* m, const int64_t* n, float* a, const int64_t* lda,
                                  float* d, float* e, float* tauq, float* taup, float* work,
                                  const int64_t* lwork, int64_t* info) noexcept {
  static const sgebrd_routine library = library_routine<sgebrd_routine>("zeb_lapack_sgebrd");
  if (*lwork != -1) ++state.one_stage_calls;
  library(m, n, a, lda, d, e, tauq, taup, work, lwork, info);
}

namespace {

// A column-major matrix in double.
struct dense {
  int64_t rows = 0, cols = 0;
  std::vector<double> v;
  dense(int64_t r, int64_t c) : rows(r), cols(c), v(static_cast<size_t>(r * c), 0.0) {}
  double& operator()(int64_t i, int64_t j) { return v[static_cast<size_t>(i + j * rows)]; }
  double operator()(int64_t i, int64_t j) const { return v[static_cast<size_t>(i + j * rows)]; }
};

dense multiply(const dense& x, bool x_transposed, const dense& y, bool y_transposed) {
  const int64_t rows = x_transposed ? x.cols : x.rows, depth = x_transposed ? x.rows : x.cols;
  const int64_t cols = y_transposed ? y.rows : y.cols;
  dense r(rows, cols);
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t p = 0; p < depth; ++p) {
      const double b = y_transposed ? y(j, p) : y(p, j);
      if (b == 0.0) continue;
      for (int64_t i = 0; i < rows; ++i) r(i, j) += (x_transposed ? x(p, i) : x(i, p)) * b;
    }
  return r;
}

double norm1(const dense& x) {
  double largest = 0.0;
  for (int64_t j = 0; j < x.cols; ++j) {
    double sum = 0.0;
    for (int64_t i = 0; i < x.rows; ++i) sum += fabs(x(i, j));
    largest = std::max(largest, sum);
  }
  return largest;
}

// ||x - y||_1 / (||scale||_1 * order * eps), NaN-safe: a NaN gives +inf.
double ratio(const dense& x, const dense& y, double scale, int64_t order) {
  dense difference = x;
  for (size_t i = 0; i < difference.v.size(); ++i) difference.v[i] -= y.v[i];
  const double value = norm1(difference) / (scale * static_cast<double>(order) * eps);
  return value == value ? value : INFINITY;
}

// rows x cols of a float array with leading dimension ld.
dense from_float(const float* a, int64_t rows, int64_t cols, int64_t ld) {
  dense r(rows, cols);
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = 0; i < rows; ++i) r(i, j) = a[i + j * ld];
  return r;
}

// The k x k bidiagonal of diagonal d and off-diagonal e.
dense bidiagonal(const float* d, const float* e, int64_t k, bool lower) {
  dense b(k, k);
  for (int64_t i = 0; i < k; ++i) {
    b(i, i) = d[i];
    if (i + 1 < k) (lower ? b(i + 1, i) : b(i, i + 1)) = e[i];
  }
  return b;
}

// ---------------------------------------------------------------------------
// dqds gives up: the QR iteration finds the values alone
// ---------------------------------------------------------------------------

int dqds() {
  const int64_t orders[] = {3, 20, 150};
  for (int64_t n : orders)
    for (char uplo : {'U', 'L'})
      for (bool graded : {false, true}) {
        // A random bidiagonal, or one graded over twelve orders of magnitude.
        std::mt19937_64 generator(static_cast<uint64_t>(n * 4 + (uplo == 'L') * 2 + graded));
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> d0(static_cast<size_t>(n)), e0(static_cast<size_t>(n), 0.0f);
        for (int64_t i = 0; i < n; ++i) {
          const float size = graded ? powf(10.0f, -12.0f * i / n) : 1.0f;
          d0[i] = size * uniform(generator);
          if (i + 1 < n) e0[i] = size * uniform(generator);
        }
        const char uplo_text[2] = {uplo, 0};
        const int64_t none = 0, one = 1;
        std::vector<float> work(static_cast<size_t>(4 * n));
        auto values = [&](bool vectors, bool give_up, int64_t* info) {
          std::vector<float> d = d0, e = e0;
          const int64_t count = vectors ? n : 0, ld = vectors ? n : 1;
          std::vector<float> vt(static_cast<size_t>(n * n), 0.0f), u = vt;
          for (int64_t i = 0; i < n; ++i) vt[i + i * n] = u[i + i * n] = 1.0f;
          float c = 0.0f;
          state.dqds_gives_up = give_up;
          zeb_lapack_sbdsqr(uplo_text, &n, &count, &count, &none, d.data(), e.data(), vt.data(),
                            &ld, u.data(), &ld, &c, &one, work.data(), info, 1);
          state.dqds_gives_up = false;
          return d;
        };
        const std::string name = "n" + std::to_string(n) + "_" + uplo + (graded ? "_graded" : "");
        int64_t info_qr = -99, info_vectors = -99, info_dqds = -99;
        state.dqds_calls = 0;
        const std::vector<float> qr = values(false, true, &info_qr);
        const int dqds_calls = state.dqds_calls;
        const std::vector<float> with_vectors = values(true, false, &info_vectors);
        const std::vector<float> by_dqds = values(false, false, &info_dqds);
        bool sorted = true;
        double worst = 0.0;  // the relative error of each value, in units of n*eps
        for (int64_t i = 0; i < n; ++i) {
          sorted = sorted && qr[i] >= 0.0f && (i == 0 || qr[i] <= qr[i - 1]);
          const double error = fabs(double(qr[i]) - by_dqds[i]) / (by_dqds[i] * n * eps);
          worst = std::max(worst, error == error ? error : INFINITY);
        }
        printf("%s_info=%lld\n", name.c_str(), static_cast<long long>(info_qr));
        printf("%s_dqds_calls=%d\n", name.c_str(), dqds_calls);
        printf("%s_sorted=%d\n", name.c_str(), sorted);
        printf("%s_as_with_vectors=%d\n", name.c_str(),
               info_vectors == 0 && memcmp(qr.data(), with_vectors.data(), n * sizeof(float)) == 0);
        printf("%s_dqds_info=%lld\n", name.c_str(), static_cast<long long>(info_dqds));
        printf("%s_relative_error=%.3g\n", name.c_str(), worst);
      }
  return 0;
}

// ---------------------------------------------------------------------------
// The bidiagonal QR iteration gives up: SGESVD's info and work(2..min(m, n))
// ---------------------------------------------------------------------------

// The smallest workspace SGESVD accepts for these jobs (no tiny shapes).
int64_t minimum_workspace(char jobu, char jobvt, int64_t m, int64_t n) {
  const int64_t k = std::min(m, n), longer = std::max(m, n);
  if (n + 12 * m < 160 || m + 12 * n < 160) return std::max(5 * k, longer + 3 * k);
  const int64_t crossover = static_cast<int64_t>(static_cast<float>(k) * 1.6f);
  const bool long_side_unwanted = m >= n ? jobu == 'N' : jobvt == 'N';
  if (longer >= crossover && long_side_unwanted) return 5 * k;
  return std::max(3 * k + longer, 5 * k);
}

constexpr float guard_value = -1234.5f;
constexpr int64_t guard_count = 16;

struct svd_result {
  int64_t m, n, lda, ldu, ldvt, lwork, info = -999;
  std::vector<float> a, s, u, vt, work;
};

svd_result run_sgesvd(char jobu, char jobvt, const std::vector<float>& a, int64_t m, int64_t n,
                      bool minimum) {
  const int64_t k = std::min(m, n);
  svd_result r{m, n, m, jobu == 'A' || jobu == 'S' ? m : 1,
               jobvt == 'A' ? n : jobvt == 'S' ? k : 1, 0, -999, {}, {}, {}, {}, {}};
  r.a = a;
  r.s.assign(static_cast<size_t>(k), guard_value);
  r.u.assign(static_cast<size_t>(r.ldu * m), 0.0f);
  r.vt.assign(static_cast<size_t>(r.ldvt * n), 0.0f);
  float answer = 0.0f;
  int64_t query = -1;
  sgesvd_(&jobu, &jobvt, &m, &n, r.a.data(), &r.lda, r.s.data(), r.u.data(), &r.ldu, r.vt.data(),
          &r.ldvt, &answer, &query, &r.info, 1, 1);
  r.lwork = minimum ? minimum_workspace(jobu, jobvt, m, n) : static_cast<int64_t>(answer);
  r.work.assign(static_cast<size_t>(r.lwork + guard_count), guard_value);
  sgesvd_(&jobu, &jobvt, &m, &n, r.a.data(), &r.lda, r.s.data(), r.u.data(), &r.ldu, r.vt.data(),
          &r.ldvt, r.work.data(), &r.lwork, &r.info, 1, 1);
  return r;
}

bool same_bits(float x, float y) { return memcmp(&x, &y, sizeof x) == 0; }

// One SGESVD whose iteration gave up: info counts the nonzero elements of
// the off-diagonal the iteration was given, s and work(2..k) hold its
// diagonal and off-diagonal (scaled back like s when A was scaled), and
// the vectors with that bidiagonal reproduce A.
void check_unconverged(char jobu, char jobvt, const dense& a0, bool minimum, bool scaled,
                       const std::string& where) {
  const int64_t m = a0.rows, n = a0.cols, k = std::min(m, n);
  std::vector<float> a(a0.v.begin(), a0.v.end());
  state.iteration_calls = 0;
  state.iteration_gives_up = true;
  const svd_result r = run_sgesvd(jobu, jobvt, a, m, n, minimum);
  state.iteration_gives_up = false;
  if (state.iteration_calls != 1) {
    fault(where + ": the iteration was called " + std::to_string(state.iteration_calls) + " times");
    return;
  }
  const int64_t nonzero =
      std::count_if(state.e.begin(), state.e.end(), [](float x) { return x != 0.0f; });
  if (r.info != nonzero || nonzero == 0)
    fault(where + ": info " + std::to_string(r.info) + ", nonzero superdiagonals " +
          std::to_string(nonzero));
  for (int64_t i = r.lwork; i < r.lwork + guard_count; ++i)
    if (r.work[i] != guard_value) fault(where + ": written past lwork");
  // s and work(2..k) against what the iteration was given: the same bits,
  // or one common factor when A was scaled.
  const double factor = scaled ? double(r.s[0]) / state.d[0] : 1.0;
  if (scaled && !(fabs(factor - 1.0) > 0.5)) fault(where + ": A was not scaled back");
  for (int64_t i = 0; i < 2 * k - 1; ++i) {
    const float got = i < k ? r.s[i] : r.work[i - k + 1];
    const float given = i < k ? state.d[i] : state.e[i - k];
    const bool right = scaled ? fabs(got - factor * given) <= 4 * eps * fabs(factor * given)
                              : same_bits(got, given);
    if (!right) {
      fault(where + (i < k ? ": s(" + std::to_string(i + 1) : ": work(" + std::to_string(i - k + 2)) +
            ") is not the iteration's");
      break;
    }
  }
  // The vectors, wherever the jobs put them, with the bidiagonal.
  const bool lower = state.uplo == 'L';
  const dense b = bidiagonal(r.s.data(), r.work.data() + 1, k, lower);
  const bool left = jobu != 'N', right = jobvt != 'N';
  dense u(m, k), vt(k, n);
  if (left) u = jobu == 'O' ? from_float(r.a.data(), m, k, r.lda) : from_float(r.u.data(), m, k, r.ldu);
  if (right)
    vt = jobvt == 'O' ? from_float(r.a.data(), k, n, r.lda) : from_float(r.vt.data(), k, n, r.ldvt);
  const double size = norm1(a0);
  double worst = 0.0;
  if (left && right) {
    worst = ratio(multiply(multiply(u, false, b, false), false, vt, false), a0, size,
                  std::max(m, n));
  } else if (left) {
    // U'A = B V' with V orthogonal: (U'A)(U'A)' = B B'.
    const dense w = multiply(u, true, a0, false);
    worst = ratio(multiply(w, false, w, true), multiply(b, false, b, true), size * size, m);
  } else if (right) {
    const dense w = multiply(a0, false, vt, true);
    worst = ratio(multiply(w, true, w, false), multiply(b, true, b, false), size * size, n);
  }
  if (!(worst < 30.0)) fault(where + ": the vectors and the bidiagonal give a ratio of " +
                             std::to_string(worst));
}

// LAPACKE_sgesvd in both layouts returns SGESVD's info and its work(2..k)
// in superb.
void check_superb(char jobu, char jobvt, const dense& a0, const std::string& where) {
  const int64_t m = a0.rows, n = a0.cols, k = std::min(m, n);
  std::vector<float> column_major(a0.v.begin(), a0.v.end()), row_major(column_major.size());
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) row_major[i * n + j] = static_cast<float>(a0(i, j));
  state.iteration_gives_up = true;
  const svd_result direct = run_sgesvd(jobu, jobvt, column_major, m, n, false);
  for (int layout : {LAPACK_COL_MAJOR, LAPACK_ROW_MAJOR}) {
    const bool rows = layout == LAPACK_ROW_MAJOR;
    std::vector<float> a = rows ? row_major : column_major, s(k), u(m * m), vt(n * n);
    std::vector<float> superb(k, guard_value);
    const int64_t ldu = rows ? (jobu == 'A' ? m : k) : m, ldvt = rows ? n : (jobvt == 'A' ? n : k);
    const zeb_int info = LAPACKE_sgesvd(layout, jobu, jobvt, m, n, a.data(), rows ? n : m, s.data(),
                                        u.data(), ldu, vt.data(), ldvt, superb.data());
    const std::string text = where + (rows ? " row-major" : " column-major");
    if (info != direct.info || info <= 0) fault(text + ": info " + std::to_string(info));
    for (int64_t i = 0; i + 1 < k; ++i)
      if (!same_bits(superb[i], direct.work[i + 1])) {
        fault(text + ": superb(" + std::to_string(i + 1) + ") is not work(" + std::to_string(i + 2) +
              ")");
        break;
      }
    if (superb[k - 1] != guard_value) fault(text + ": superb written beyond min(m, n) - 1");
  }
  state.iteration_gives_up = false;
}

int sgesvd() {
  // Path 10, the QR paths 1 to 9, and their mirror images; the near
  // overflow and near underflow kinds are scaled by the driver.
  struct shape {
    int64_t m, n;
  };
  const shape shapes[] = {{30, 20}, {80, 20}, {20, 30}, {20, 80}};
  const char jobs[] = {'A', 'S', 'O', 'N'};
  int runs = 0;
  for (const shape& sh : shapes)
    for (int kind = 0; kind < 3; ++kind) {
      std::mt19937_64 generator(static_cast<uint64_t>(sh.m * 100 + sh.n + kind));
      std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
      dense a0(sh.m, sh.n);
      const int exponent = kind == 1 ? 115 : kind == 2 ? -115 : 0;
      for (double& x : a0.v) x = ldexp(static_cast<double>(uniform(generator)), exponent);
      for (char jobu : jobs)
        for (char jobvt : jobs) {
          if (jobu == 'O' && jobvt == 'O') continue;
          for (bool minimum : {false, true}) {
            const std::string where = std::to_string(sh.m) + "x" + std::to_string(sh.n) +
                                      " jobs " + jobu + jobvt + " kind " + std::to_string(kind) +
                                      (minimum ? " minimum lwork" : " queried lwork");
            check_unconverged(jobu, jobvt, a0, minimum, kind != 0, where);
            ++runs;
          }
        }
      if (kind == 0)
        for (const char* pair : {"SS", "NN", "OA"}) {
          check_superb(pair[0], pair[1], a0,
                       std::to_string(sh.m) + "x" + std::to_string(sh.n) + " jobs " + pair);
          ++runs;
        }
    }
  printf("sgesvd_runs=%d\nsgesvd_faults=%d\n", runs, faults);
  return 0;
}

// ---------------------------------------------------------------------------
// The two-stage reduction through SGESVD
// ---------------------------------------------------------------------------

// x := x - 2 v (v'x) / (v'v) for every column (from the left) or row.
void reflect(dense& x, const std::vector<double>& v, bool from_left) {
  double vv = 0.0;
  for (double t : v) vv += t * t;
  if (from_left) {
    for (int64_t j = 0; j < x.cols; ++j) {
      double dot = 0.0;
      for (int64_t i = 0; i < x.rows; ++i) dot += v[i] * x(i, j);
      for (int64_t i = 0; i < x.rows; ++i) x(i, j) -= 2.0 * v[i] * dot / vv;
    }
  } else {
    std::vector<double> dots(static_cast<size_t>(x.rows), 0.0);
    for (int64_t j = 0; j < x.cols; ++j)
      for (int64_t i = 0; i < x.rows; ++i) dots[i] += x(i, j) * v[j];
    for (int64_t j = 0; j < x.cols; ++j)
      for (int64_t i = 0; i < x.rows; ++i) x(i, j) -= 2.0 * dots[i] * v[j] / vv;
  }
}

int two_stage() {
  // Just above the order from which values-only problems may take the
  // two-stage reduction.
  const int64_t n = 2501;
  // A = H1 H2 diag(sigma) H3 H4 with reflectors H, so its singular values
  // are sigma (to the rounding of A to single precision).
  dense a0(n, n);
  std::vector<double> sigma(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) sigma[i] = a0(i, i) = 2.0 - static_cast<double>(i) / n;
  std::mt19937_64 generator(2501);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int side = 0; side < 4; ++side) {
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) x = uniform(generator);
    reflect(a0, v, side < 2);
  }
  const std::vector<float> a(a0.v.begin(), a0.v.end());
  for (int less : {0, 1}) {
    const char* name = less ? "one_less" : "queried";
    std::vector<float> copy = a, s(n, guard_value);
    float answer = 0.0f, unused = 0.0f;
    int64_t m = n, columns = n, lda = n, one = 1, query = -1, info = -999;
    sgesvd_("N", "N", &m, &columns, copy.data(), &lda, s.data(), &unused, &one, &unused, &one,
            &answer, &query, &info, 1, 1);
    int64_t lwork = static_cast<int64_t>(answer) - less;
    std::vector<float> work(static_cast<size_t>(lwork + guard_count), guard_value);
    state.two_stage_calls = state.one_stage_calls = 0;
    sgesvd_("N", "N", &m, &columns, copy.data(), &lda, s.data(), &unused, &one, &unused, &one,
            work.data(), &lwork, &info, 1, 1);
    bool guard = true;
    for (int64_t i = lwork; i < lwork + guard_count; ++i) guard = guard && work[i] == guard_value;
    double worst = 0.0;  // in units of n*eps*sigma(1)
    for (int64_t i = 0; i < n; ++i) {
      const double error = fabs(s[i] - sigma[i]) / (n * eps * sigma[0]);
      worst = std::max(worst, error == error ? error : INFINITY);
    }
    printf("%s_lwork=%lld\n", name, static_cast<long long>(lwork));
    printf("%s_info=%lld\n", name, static_cast<long long>(info));
    printf("%s_two_stage_calls=%d\n", name, state.two_stage_calls);
    printf("%s_one_stage_calls=%d\n", name, state.one_stage_calls);
    printf("%s_guard=%d\n", name, guard);
    printf("%s_error=%.3g\n", name, worst);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "dqds") == 0) return dqds();
  if (argc > 1 && strcmp(argv[1], "sgesvd") == 0) return sgesvd();
  if (argc > 1 && strcmp(argv[1], "two_stage") == 0) return two_stage();
  fprintf(stderr, "usage: zeb_svd_failure_probe dqds|sgesvd|two_stage\n");
  return 2;
}
