// The checked entry-wrapper pattern, on a stand-in routine: the check comes
// first, a rejected call computes nothing, and tracing follows the live
// verbose mode from the next call on.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/entry.h"
#include "service/zeb_service.h"

namespace {

struct stand_in {
  zeb::entry::trace_word word;
  int computed = 0;
  int checked = 0;

  void call(bool valid) {
    zeb::entry::checked_call(
        word, [&] { return ++checked, valid ? 0 : 1; }, [&] { ++computed; },
        [&](double elapsed) { zeb::entry::write_trace(elapsed, "STANDIN(%d)", valid ? 1 : 0); });
  }
};

// Switches the library-wide verbose word for one test.
class VerboseWord : public ::testing::Test {
 protected:
  void TearDown() override { __atomic_store_n(zeb_serv_verbose_mode(), 0, __ATOMIC_RELAXED); }
  static void set(int32_t mode) { __atomic_store_n(zeb_serv_verbose_mode(), mode, __ATOMIC_RELAXED); }
};

TEST_F(VerboseWord, QuietCallsComputeOnceAndRejectedCallsNotAtAll) {
  stand_in routine;
  testing::internal::CaptureStdout();
  routine.call(true);
  routine.call(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(routine.checked, 2);
  EXPECT_EQ(routine.computed, 1);
}

TEST_F(VerboseWord, TracingStartsAtTheNextCallAndCoversRejectedCalls) {
  stand_in routine;
  routine.call(true);  // resolves the trace word while the mode is off
  set(1);
  testing::internal::CaptureStdout();
  routine.call(true);
  routine.call(false);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(routine.computed, 2);
  EXPECT_NE(printed.find("STANDIN(1)"), std::string::npos) << printed;
  EXPECT_NE(printed.find("STANDIN(0)"), std::string::npos) << printed;
}

TEST_F(VerboseWord, TraceLinesAreCutAt449Characters) {
  set(1);
  testing::internal::CaptureStdout();
  zeb::entry::write_trace(0.0, "%s", std::string(600, 'a').c_str());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(std::string(449, 'a')), std::string::npos);
  EXPECT_EQ(printed.find(std::string(450, 'a')), std::string::npos);
}

}  // namespace
