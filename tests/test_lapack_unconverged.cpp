// What the SVD does when an iteration gives up, and which bidiagonal
// reduction a large values-only SGESVD takes. No ordinary input makes dqds
// or the bidiagonal QR iteration give up, so a probe's own definitions of
// those routines stand in for the library's and give up on request (see
// tests/probe/svd_failure_probe.cpp); the tests read what the probe
// reports.
#include <gtest/gtest.h>

#include <string>

#include "tests/child_process.h"

namespace {

using zeb::test::reported;

// Runs the probe in one mode; it must end normally.
zeb::test::child_result run_probe(const char* mode) {
  auto child = zeb::test::run_child(ZEB_SVD_FAILURE_PROBE_PATH, {mode});
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  return child;
}

// When dqds gives up, the QR iteration finds the values: exactly those of
// the same iteration with vectors (the values never depend on them),
// sorted, and as accurate as dqds's, for either triangle.
TEST(LapackUnconverged, DqdsGivingUpLeavesTheValuesToTheQrIteration) {
  const auto child = run_probe("dqds");
  for (const char* order : {"n3", "n20", "n150"})
    for (const char* uplo : {"_U", "_L"})
      for (const char* kind : {"", "_graded"}) {
        const std::string name = std::string(order) + uplo + kind;
        SCOPED_TRACE(name);
        ASSERT_EQ(reported(child.out, name + "_dqds_calls"), "1") << child.out;
        EXPECT_EQ(reported(child.out, name + "_info"), "0");
        EXPECT_EQ(reported(child.out, name + "_sorted"), "1");
        EXPECT_EQ(reported(child.out, name + "_as_with_vectors"), "1");
        EXPECT_EQ(reported(child.out, name + "_dqds_info"), "0");
        // Each value within a few n*eps of its own size from dqds's.
        EXPECT_LE(std::stod(reported(child.out, name + "_relative_error")), 4.0);
      }
}

// When the bidiagonal QR iteration gives up, SGESVD returns its count in
// info and the off-diagonal it left in work(2..min(m, n)), moved from
// wherever the path kept it and scaled back like s; the vectors it had
// formed reproduce A with that bidiagonal. Every path of both orientations
// (every job pair, the queried and the minimum workspace), and matrices the
// driver scales; LAPACKE_sgesvd hands the same elements back in superb.
TEST(LapackUnconverged, SgesvdReportsTheUnconvergedSuperdiagonals) {
  const auto child = run_probe("sgesvd");
  EXPECT_EQ(reported(child.out, "sgesvd_runs"), "372") << child.out;
  EXPECT_EQ(reported(child.out, "sgesvd_faults"), "0") << child.out;
}

// A values-only SGESVD of order 2501 takes the two-stage reduction when its
// workspace holds it beside 3n floats (the queried size), and SGEBRD with
// one float less; both give the singular values the matrix was built with,
// and neither writes past lwork.
TEST(SgesvdTwoStage, TakenWhenTheWorkspaceHoldsIt) {
  const auto child = run_probe("two_stage");
  struct route {
    const char* name;
    const char* two_stage_calls;
    const char* one_stage_calls;
  };
  for (const route& r : {route{"queried", "1", "0"}, route{"one_less", "0", "1"}}) {
    const std::string name = r.name;
    SCOPED_TRACE(name);
    ASSERT_EQ(reported(child.out, name + "_info"), "0") << child.out;
    EXPECT_EQ(reported(child.out, name + "_two_stage_calls"), r.two_stage_calls);
    EXPECT_EQ(reported(child.out, name + "_one_stage_calls"), r.one_stage_calls);
    EXPECT_EQ(reported(child.out, name + "_guard"), "1");
    // In units of n*eps*s(1).
    EXPECT_LE(std::stod(reported(child.out, name + "_error")), 1.0);
  }
}

}  // namespace
