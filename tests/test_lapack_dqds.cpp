// Singular values of bidiagonal matrices by dqds (slasq1 and the steps
// beneath it), against the double-precision routine of the reference
// LAPACK on the same single-precision entries: every value to high relative
// accuracy, sorted decreasingly, for random, graded, clustered and
// zero-containing matrices; the argument reports; the small cases with
// known answers; the two arithmetics of the transform; and bounded time on
// entries holding Inf or NaN.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lapack/dqds.h"
#include "lapack/lapack.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"

namespace {

using zeb::lapack_test::reference_routine;
using zeb::lapack_test::unit_roundoff;

using dlasq1_routine = void (*)(const int64_t*, double*, double*, double*, int64_t*);

dlasq1_routine reference_dlasq1() { return reference_routine<dlasq1_routine>("dlasq1_"); }

struct bidiagonal {
  std::vector<float> d, e;
};

enum class kind { random, graded, graded_wide, clustered, with_zeros };

const char* kind_name(kind k) {
  switch (k) {
    case kind::random:
      return "random";
    case kind::graded:
      return "graded";
    case kind::graded_wide:
      return "graded_wide";
    case kind::clustered:
      return "clustered";
    case kind::with_zeros:
      return "with_zeros";
  }
  return "?";
}

// Magnitudes graded from 10^high at the top to 10^low at the bottom, with
// random signs and significands, d and e on the same grade.
bidiagonal graded_matrix(int64_t n, double high, double low, std::mt19937_64& generator) {
  std::uniform_real_distribution<double> significand(1.0, 2.0);
  std::bernoulli_distribution negative(0.5);
  bidiagonal b{std::vector<float>(n), std::vector<float>(std::max<int64_t>(n - 1, 0))};
  for (int64_t i = 0; i < n; ++i) {
    const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
    const double exponent = high + (low - high) * t;
    b.d[i] = static_cast<float>((negative(generator) ? -1 : 1) * significand(generator) *
                                std::pow(10.0, exponent));
    if (i + 1 < n)
      b.e[i] = static_cast<float>((negative(generator) ? -1 : 1) * significand(generator) *
                                  std::pow(10.0, exponent));
  }
  return b;
}

bidiagonal make_matrix(kind k, int64_t n, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  bidiagonal b{std::vector<float>(n), std::vector<float>(std::max<int64_t>(n - 1, 0))};
  switch (k) {
    case kind::random:
      for (float& x : b.d) x = uniform(generator);
      for (float& x : b.e) x = uniform(generator);
      break;
    case kind::graded:
      return graded_matrix(n, 15.0, -15.0, generator);
    case kind::graded_wide:
      return graded_matrix(n, 30.0, -30.0, generator);
    case kind::clustered:
      // Values within about 1e-4 of 1 and of each other.
      for (float& x : b.d) x = 1.0f + 1e-6f * uniform(generator);
      for (float& x : b.e) x = 1e-4f * uniform(generator);
      break;
    case kind::with_zeros:
      for (float& x : b.d) x = uniform(generator);
      for (float& x : b.e) x = uniform(generator);
      for (int64_t i = 0; i < n; i += 3) b.d[i] = 0.0f;
      for (int64_t i = 1; i < n - 1; i += 5) b.e[i] = 0.0f;
      break;
  }
  return b;
}

// The singular values in double by the reference, decreasing.
std::vector<double> reference_values(const bidiagonal& b) {
  const int64_t n = static_cast<int64_t>(b.d.size());
  std::vector<double> d(b.d.begin(), b.d.end()), e(b.e.begin(), b.e.end());
  e.resize(std::max<size_t>(e.size(), 1));
  std::vector<double> work(4 * std::max<int64_t>(n, 1));
  int64_t info = 0;
  reference_dlasq1()(&n, d.data(), e.data(), work.data(), &info);
  EXPECT_EQ(info, 0) << "reference failed";
  return d;
}

std::vector<float> zeb_values(bidiagonal b, int64_t* info) {
  const int64_t n = static_cast<int64_t>(b.d.size());
  b.e.resize(std::max<size_t>(b.e.size(), 1));
  std::vector<float> work(4 * std::max<int64_t>(n, 1));
  zeb_lapack_slasq1(&n, b.d.data(), b.e.data(), work.data(), info);
  return b.d;
}

// Compares computed values with the reference: sorted decreasingly, and
// each within tolerance*max(n, 8)*eps of its reference value relative to the
// larger of that value and floor*sigma_max (floor 0: purely relative). The
// 8 covers the roundings of the scaling, squaring and square root, which do
// not grow with n. Returns the largest error in those units.
double compare_values(const std::vector<float>& computed, const std::vector<double>& reference,
                      double tolerance, double floor, const std::string& label) {
  const size_t n = reference.size();
  const double sigma_max = n > 0 ? reference[0] : 0.0;
  const double unit = std::max<double>(static_cast<double>(n), 8.0) * unit_roundoff;
  double worst = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n) {
      EXPECT_GE(computed[i], computed[i + 1]) << label << ": not sorted at " << i;
    }
    EXPECT_GE(computed[i], 0.0f) << label << ": negative value at " << i;
    const double size = std::max(reference[i], floor * sigma_max);
    const double error =
        size == 0.0 ? std::fabs(computed[i]) : std::fabs(computed[i] - reference[i]) / size;
    const double ratio = error / unit;
    EXPECT_TRUE(ratio <= tolerance)
        << label << ": value " << i << " is " << computed[i] << ", reference " << reference[i]
        << ", error " << ratio << " units";
    if (!(ratio <= worst)) worst = ratio;
  }
  return worst;
}

// The tolerance of the relative errors, in the units of compare_values.
constexpr double value_tolerance = 4.0;

// After the scaling of slasq1 the squares of the values stay within the
// normal range of single precision only down to about 3e-35 times the
// largest value: a smaller value (the bottom of a long random or widely
// graded matrix) cannot be resolved in single precision at all. Values are
// held to relative accuracy down to this fraction of the largest, and to an
// absolute error of a few units of it below.
constexpr double dynamic_range_floor = 1e-30;

TEST(DqdsSingularValues, MatchDoublePrecisionReference) {
  ZEB_REQUIRE_REFERENCE(reference_dlasq1());
  const kind kinds[] = {kind::random, kind::graded, kind::graded_wide, kind::clustered,
                        kind::with_zeros};
  const int64_t orders[] = {1, 2, 3, 10, 100, 1000};
  for (kind k : kinds)
    for (int64_t n : orders)
      for (uint64_t seed = 1; seed <= (n <= 10 ? 6u : 2u); ++seed) {
        const bidiagonal b = make_matrix(k, n, 1000 * seed + static_cast<uint64_t>(n));
        const std::string label =
            std::string(kind_name(k)) + " n=" + std::to_string(n) + " seed=" + std::to_string(seed);
        int64_t info = -99;
        const std::vector<float> computed = zeb_values(b, &info);
        EXPECT_EQ(info, 0) << label;
        compare_values(computed, reference_values(b), value_tolerance, dynamic_range_floor, label);
      }
}

// Cases with answers known exactly or in closed form.
TEST(DqdsSingularValues, SmallCasesAndDiagonalMatrices) {
  struct known_case {
    const char* label;
    std::vector<float> d, e;
    std::vector<float> expected;
  };
  const known_case cases[] = {
      {"order 1, negative", {-2.5f}, {}, {2.5f}},
      {"order 2, d = (3, 0), e = (4)", {3.0f, 0.0f}, {4.0f}, {5.0f, 0.0f}},
      {"order 2, diagonal", {-1.0f, 7.0f}, {0.0f}, {7.0f, 1.0f}},
      {"zero off-diagonal: sorted |d|",
       {1.0f, -4.0f, 0.0f, 3.0f, -2.0f},
       {0.0f, 0.0f, 0.0f, 0.0f},
       {4.0f, 3.0f, 2.0f, 1.0f, 0.0f}},
      {"zero matrix", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const known_case& c : cases) {
    bidiagonal b{c.d, c.e};
    int64_t info = -99;
    const std::vector<float> computed = zeb_values(b, &info);
    EXPECT_EQ(info, 0) << c.label;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(computed[i], c.expected[i]) << c.label << ": value " << i;
  }
}

// d(i) = e(i) = 10^-i: every value, down to the smallest, to relative
// accuracy, not merely to an error small against the largest.
TEST(DqdsSingularValues, GradedPowersOfTenKeepRelativeAccuracy) {
  ZEB_REQUIRE_REFERENCE(reference_dlasq1());
  for (int64_t n : {3, 10, 30}) {
    bidiagonal b{std::vector<float>(n), std::vector<float>(n - 1)};
    for (int64_t i = 0; i < n; ++i) b.d[i] = std::pow(10.0f, -static_cast<float>(i + 1));
    for (int64_t i = 0; i + 1 < n; ++i) b.e[i] = b.d[i];
    int64_t info = -99;
    const std::vector<float> computed = zeb_values(b, &info);
    EXPECT_EQ(info, 0);
    compare_values(computed, reference_values(b), value_tolerance, 0.0,
                   "10^-i, n=" + std::to_string(n));
  }
}

// ---------------------------------------------------------------------------
// Argument reports
// ---------------------------------------------------------------------------

using DqdsReports = zeb::gemm_test::recording_xerbla;

TEST_F(DqdsReports, BadArgumentsAreReportedWithTheirPositions) {
  using zeb::gemm_test::recorded_reports;
  float d[4] = {1, 2, 3, 4}, e[3] = {1, 1, 1}, work[16] = {};
  int64_t info = 0;
  const int64_t negative = -1;
  zeb_lapack_slasq1(&negative, d, e, work, &info);
  EXPECT_EQ(info, -1);
  EXPECT_EQ(recorded_reports().name, "SLASQ1");
  EXPECT_EQ(recorded_reports().info, 1);
  EXPECT_EQ(d[0], 1.0f) << "a rejected call must not compute";

  // slasq2: n < 0 at position 1; a negative entry k of z as -(200+k), at
  // position 2, for the direct small cases and the general one.
  struct z_case {
    int64_t n;
    std::vector<float> z;
    int64_t info;
  };
  const z_case z_cases[] = {
      {-1, {1}, -1},
      {1, {-1, 0, 0, 0}, -201},
      {2, {1, -1, 1, 0, 0, 0, 0, 0}, -202},
      {2, {1, 1, -1, 0, 0, 0, 0, 0}, -203},
      {3, {1, 1, 1, 1, -2, 0, 0, 0, 0, 0, 0, 0}, -205},
      {3, {1, -1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, -202},
  };
  for (const z_case& c : z_cases) {
    recorded_reports() = {};
    std::vector<float> z = c.z;
    zeb_lapack_slasq2(&c.n, z.data(), &info);
    EXPECT_EQ(info, c.info) << "n=" << c.n;
    EXPECT_EQ(recorded_reports().calls, 1);
    EXPECT_EQ(recorded_reports().name, "SLASQ2");
    EXPECT_EQ(recorded_reports().info, c.info == -1 ? 1 : 2);
  }
}

// ---------------------------------------------------------------------------
// The transforms
// ---------------------------------------------------------------------------

// A positive qd array of order n in copy pp of the ping-pong layout, from a
// random bidiagonal; the other copy holds garbage that must not be read.
std::vector<float> qd_array(int64_t n, int64_t pp, uint64_t seed, std::vector<double>* q,
                            std::vector<double>* e) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<float> uniform(0.5f, 2.0f);
  std::vector<float> z(4 * n, -777.0f);
  q->assign(n, 0.0);
  e->assign(n, 0.0);
  for (int64_t k = 0; k < n; ++k) {
    const float dk = uniform(generator), ek = k + 1 < n ? 0.5f * uniform(generator) : 0.0f;
    z[4 * k + pp] = dk * dk;
    z[4 * k + 2 + pp] = ek * ek;
    (*q)[k] = z[4 * k + pp];
    (*e)[k] = z[4 * k + 2 + pp];
  }
  return z;
}

// The smallest eigenvalue of the tridiagonal of a qd array (the smallest
// squared singular value of its bidiagonal), by the reference.
double smallest_eigenvalue(const std::vector<double>& q, const std::vector<double>& e) {
  const int64_t n = static_cast<int64_t>(q.size());
  std::vector<double> d(n), off(n), work(4 * n);
  for (int64_t k = 0; k < n; ++k) d[k] = std::sqrt(q[k]);
  for (int64_t k = 0; k + 1 < n; ++k) off[k] = std::sqrt(e[k]);
  int64_t info = 0;
  reference_dlasq1()(&n, d.data(), off.data(), work.data(), &info);
  return d[n - 1] * d[n - 1];
}

// The shifted dqds transform in double: qhat, ehat and the d values.
void reference_transform(const std::vector<double>& q, const std::vector<double>& e, double tau,
                         std::vector<double>* qhat, std::vector<double>* ehat,
                         std::vector<double>* d) {
  const size_t n = q.size();
  qhat->assign(n, 0.0);
  ehat->assign(n, 0.0);
  d->assign(n, 0.0);
  (*d)[0] = q[0] - tau;
  for (size_t k = 0; k + 1 < n; ++k) {
    (*qhat)[k] = (*d)[k] + e[k];
    (*ehat)[k] = e[k] * (q[k + 1] / (*qhat)[k]);
    (*d)[k + 1] = (*d)[k] * (q[k + 1] / (*qhat)[k]) - tau;
  }
  (*qhat)[n - 1] = (*d)[n - 1];
}

TEST(DqdsTransforms, BothArithmeticsAndTheUnshiftedStepMatchTheDoubleTransform) {
  ZEB_REQUIRE_REFERENCE(reference_dlasq1());
  const int64_t n = 12, i0 = 1, n0 = n;
  const float eps = zeb_lapack_slamch("Precision", 1);
  for (int64_t pp = 0; pp <= 1; ++pp)
    for (int64_t variant = 0; variant < 3; ++variant) {
      // variant 0: IEEE arithmetic, 1: guarded arithmetic, 2: slasq6.
      std::vector<double> q, e;
      std::vector<float> z = qd_array(n, pp, 77 + pp, &q, &e);
      const double lambda = smallest_eigenvalue(q, e);
      float tau = variant == 2 ? 0.0f : static_cast<float>(0.5 * lambda);
      const float sigma = 0.0f;
      float dmin = 0, dmin1 = 0, dmin2 = 0, dn = 0, dnm1 = 0, dnm2 = 0;
      if (variant == 2) {
        zeb_lapack_slasq6(&i0, &n0, z.data(), &pp, &dmin, &dmin1, &dmin2, &dn, &dnm1, &dnm2);
      } else {
        const int64_t ieee = variant == 0 ? 1 : 0;
        zeb_lapack_slasq5(&i0, &n0, z.data(), &pp, &tau, &sigma, &dmin, &dmin1, &dmin2, &dn, &dnm1,
                          &dnm2, &ieee, &eps);
      }
      std::vector<double> qhat, ehat, d;
      reference_transform(q, e, tau, &qhat, &ehat, &d);
      const std::string label = "pp=" + std::to_string(pp) + " variant=" + std::to_string(variant);
      const double tolerance = 4.0 * n * unit_roundoff;
      auto near = [&](double computed, double expected) {
        return std::fabs(computed - expected) <= tolerance * std::fabs(expected);
      };
      for (int64_t k = 0; k < n; ++k) {
        EXPECT_TRUE(near(z[4 * k + 1 - pp], qhat[k])) << label << " qhat(" << k << ")";
        if (k + 1 < n) {
          EXPECT_TRUE(near(z[4 * k + 3 - pp], ehat[k])) << label << " ehat(" << k << ")";
        }
      }
      EXPECT_TRUE(near(dn, d[n - 1]) && near(dnm1, d[n - 2]) && near(dnm2, d[n - 3])) << label;
      EXPECT_TRUE(near(dmin, *std::min_element(d.begin(), d.end()))) << label;
      EXPECT_TRUE(near(dmin1, *std::min_element(d.begin(), d.end() - 1))) << label;
      EXPECT_TRUE(near(dmin2, *std::min_element(d.begin(), d.end() - 2))) << label;
      EXPECT_GT(dmin, 0.0f) << label;
    }
}

// A shift beyond the smallest eigenvalue makes the shifted matrix
// indefinite: both arithmetics must say so with a negative dmin.
TEST(DqdsTransforms, ATooLargeShiftGivesANegativeMinimumInBothArithmetics) {
  ZEB_REQUIRE_REFERENCE(reference_dlasq1());
  const int64_t n = 12, i0 = 1, n0 = n, pp = 0;
  const float eps = zeb_lapack_slamch("Precision", 1), sigma = 0.0f;
  for (int64_t ieee = 0; ieee <= 1; ++ieee) {
    std::vector<double> q, e;
    std::vector<float> z = qd_array(n, pp, 5, &q, &e);
    float tau = static_cast<float>(1.5 * smallest_eigenvalue(q, e));
    float dmin = 0, dmin1 = 0, dmin2 = 0, dn = 0, dnm1 = 0, dnm2 = 0;
    zeb_lapack_slasq5(&i0, &n0, z.data(), &pp, &tau, &sigma, &dmin, &dmin1, &dmin2, &dn, &dnm1,
                      &dnm2, &ieee, &eps);
    EXPECT_LT(dmin, 0.0f) << "ieee=" << ieee;
  }
}

// ---------------------------------------------------------------------------
// Inf and NaN entries
// ---------------------------------------------------------------------------

// Runs work() in a child process and waits at most the deadline for the
// floats it returns, so that a computation that does not end fails the test
// instead of hanging it. False when the child did not deliver in time.
template <class Work>
bool run_with_deadline(int deadline_ms, Work work, std::vector<float>* result) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::vector<float> values = work();
    const char* bytes = reinterpret_cast<const char*>(values.data());
    size_t written = 0;
    while (written < values.size() * sizeof(float)) {
      const ssize_t w = write(channel[1], bytes + written, values.size() * sizeof(float) - written);
      if (w <= 0) break;
      written += static_cast<size_t>(w);
    }
    _exit(0);
  }
  close(channel[1]);
  std::vector<char> message;
  pollfd watch{channel[0], POLLIN, 0};
  int remaining = deadline_ms;
  bool ended = false;
  while (remaining > 0 && !ended) {
    if (poll(&watch, 1, 100) > 0) {
      char chunk[4096];
      const ssize_t got = read(channel[0], chunk, sizeof chunk);
      if (got <= 0)
        ended = true;
      else
        message.insert(message.end(), chunk, chunk + got);
    } else {
      remaining -= 100;
    }
  }
  close(channel[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  result->resize(message.size() / sizeof(float));
  std::memcpy(result->data(), message.data(), result->size() * sizeof(float));
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DqdsSingularValues, InfAndNaNEntriesEndInBoundedTime) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct special_case {
    const char* label;
    int64_t n;
    int64_t position;  // index into d (>= 0) or e (< 0, as -1 - index)
    float value;
  };
  const special_case cases[] = {
      {"NaN in d", 10, 4, nan},     {"NaN in e", 10, -1 - 3, nan},
      {"Inf in d", 10, 0, inf},     {"-Inf in e", 10, -1 - 8, -inf},
      {"NaN in d, n=3", 3, 2, nan}, {"Inf in e, n=100", 100, -1 - 50, inf},
  };
  for (const special_case& c : cases) {
    bidiagonal b = make_matrix(kind::random, c.n, 99);
    if (c.position >= 0) {
      b.d[c.position] = c.value;
    } else {
      b.e[-1 - c.position] = c.value;
    }
    // The child sends info, then the values.
    std::vector<float> run;
    const bool finished = run_with_deadline(
        10000,
        [&] {
          int64_t info = 0;
          std::vector<float> values = zeb_values(b, &info);
          values.insert(values.begin(), static_cast<float>(info));
          return values;
        },
        &run);
    ASSERT_TRUE(finished && run.size() == b.d.size() + 1) << c.label << ": slasq1 did not return";
    // What comes back: info 0, and the breakdown shows as NaN values.
    EXPECT_EQ(run[0], 0.0f) << c.label << ": info";
    EXPECT_TRUE(std::any_of(run.begin() + 1, run.end(), [](float x) { return std::isnan(x); }))
        << c.label << ": no NaN among the values";
  }
}

}  // namespace

namespace {

// A block whose leading q is negative (no input that passes slasq2's checks
// is, but Inf arithmetic can make one) fails every shift, including no shift
// at all: slasq3 must end with the guarded transform instead of retrying.
TEST(DqdsTransforms, AnArrayThatNoShiftKeepsPositiveStillEndsTheStep) {
  const int64_t n = 8;
  std::vector<float> out;
  const bool finished = run_with_deadline(
      10000,
      [&] {
        std::vector<float> z(4 * n, 0.0f);
        for (int64_t k = 0; k < n; ++k) {
          z[4 * k] = k == 0 ? -1.0f : 1.0f + k;
          z[4 * k + 1] = z[4 * k];
          if (k + 1 < n) z[4 * k + 2] = z[4 * k + 3] = 0.5f;
        }
        const int64_t i0 = 1, ieee = 1;
        int64_t n0 = n, pp = 0, nfail = 0, iter = 0, ndiv = 0, ttype = 0;
        float dmin = 1.0f, sigma = 0.0f, desig = 0.0f, qmax = 8.0f, dmin1 = 0.0f, dmin2 = 0.0f,
              dn = 0.0f, dn1 = 0.0f, dn2 = 0.0f, g = 0.0f, tau = 0.0f;
        zeb_lapack_slasq3(&i0, &n0, z.data(), &pp, &dmin, &sigma, &desig, &qmax, &nfail, &iter,
                          &ndiv, &ieee, &ttype, &dmin1, &dmin2, &dn, &dn1, &dn2, &g, &tau);
        return std::vector<float>{static_cast<float>(iter), tau};
      },
      &out);
  ASSERT_TRUE(finished && out.size() == 2) << "slasq3 did not return";
  EXPECT_EQ(out[1], 0.0f) << "the step that ended it is unshifted";
}

}  // namespace

namespace {

// The eigenvalues of the tridiagonal of a plain qd array q(1), e(1), ...,
// q(n) (the squared singular values of its bidiagonal), by the reference,
// decreasing.
std::vector<double> qd_eigenvalues(const std::vector<double>& q, const std::vector<double>& e) {
  const int64_t n = static_cast<int64_t>(q.size());
  std::vector<double> d(n), off(n + 1, 0.0), work(4 * n);
  for (int64_t k = 0; k < n; ++k) d[k] = std::sqrt(q[k]);
  for (int64_t k = 0; k + 1 < n; ++k) off[k] = std::sqrt(e[k]);
  int64_t info = 0;
  reference_dlasq1()(&n, d.data(), off.data(), work.data(), &info);
  for (double& x : d) x = x * x;
  return d;
}

// Shifts the block (first, last) of z, held in copy 0, by `steps` dqds
// transforms, each by half the distance to the smallest eigenvalue, and
// returns the accumulated shift; *pp says which copy holds the result.
float shift_block(std::vector<float>& z, int64_t first, int64_t last, int steps, int64_t* pp) {
  float sigma = 0.0f;
  *pp = 0;
  const float eps = zeb_lapack_slamch("Precision", 1);
  for (int step = 0; step < steps; ++step) {
    std::vector<double> q, e;
    for (int64_t k = first; k <= last; ++k) {
      q.push_back(z[4 * k - 4 + *pp]);
      e.push_back(k < last ? z[4 * k - 2 + *pp] : 0.0);
    }
    float tau = static_cast<float>(0.5 * qd_eigenvalues(q, e).back());
    const int64_t ieee = 1;
    float dmin = 0, dmin1 = 0, dmin2 = 0, dn = 0, dnm1 = 0, dnm2 = 0;
    zeb_lapack_slasq5(&first, &last, z.data(), pp, &tau, &sigma, &dmin, &dmin1, &dmin2, &dn, &dnm1,
                      &dnm2, &ieee, &eps);
    EXPECT_GT(dmin, 0.0f);
    sigma += tau;
    *pp = 1 - *pp;
  }
  return sigma;
}

// When a block does not converge, slasq2 gives every unreduced block its
// shift back and hands on a plain qd array: here an upper block shifted
// twice (marked by its negated shift) above a lower one shifted once or
// twice (data in either copy), with converged values below; the array
// handed on must have the eigenvalues of the unshifted input.
TEST(DqdsTransforms, AnUnconvergedArrayIsHandedOnWithItsShiftsRestored) {
  ZEB_REQUIRE_REFERENCE(reference_dlasq1());
  const int64_t n = 12, upper_last = 5, lower_first = 6, lower_last = 10;
  for (int lower_steps : {1, 2}) {
    std::vector<double> q, e;
    std::vector<float> z = qd_array(n, 0, 31 + lower_steps, &q, &e);
    // Split the input into the blocks 1..5, 6..10 and the converged 11, 12.
    for (int64_t k : {upper_last, lower_last, n - 1}) {
      z[4 * k - 2] = 0.0f;
      e[k - 1] = 0.0;
    }
    std::vector<double> expected = qd_eigenvalues(q, e);

    int64_t pp = 0;
    const float upper_sigma = shift_block(z, 1, upper_last, 2, &pp);
    z[4 * upper_last - 2] = -upper_sigma;
    const float lower_sigma = shift_block(z, lower_first, lower_last, lower_steps, &pp);
    zeb_lapack_slasq2_restore(&n, z.data(), &lower_first, &lower_last, &pp, &lower_sigma);

    std::vector<double> restored_q(n), restored_e(n);
    for (int64_t k = 0; k < n; ++k) {
      restored_q[k] = z[2 * k];
      restored_e[k] = z[2 * k + 1];
    }
    EXPECT_EQ(restored_e[upper_last - 1], 0.0) << "the split mark is handed on as a split";
    EXPECT_EQ(restored_e[n - 1], 0.0);
    const std::vector<double> computed = qd_eigenvalues(restored_q, restored_e);
    for (int64_t k = 0; k < n; ++k)
      EXPECT_NEAR(computed[k], expected[k], 16.0 * n * unit_roundoff * expected[k])
          << "lower steps " << lower_steps << ", eigenvalue " << k;
  }
}

}  // namespace
