// The library's lifecycle: the load-time check of the working directory,
// the clean-up lists and their limit, finalisation (by hand and at unload),
// the device destructor registry and the progress callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/lifecycle.h"
#include "service/memory.h"
#include "tests/child_process.h"

namespace {

using zeb::test::reported;
using zeb::test::run_child;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(LifecycleLoad, ARemovedWorkingDirectoryEndsTheProcessWithCode2) {
  auto removed = run_child(ZEB_LOADER_PROBE_PATH, {ZEB_LIBRARY_PATH});
  EXPECT_EQ(removed.exit_code, 2) << removed.out << removed.err;
  EXPECT_EQ(removed.err,
            std::string("Orvex Velmor FATAL ERROR: Cannot load ") + ZEB_LIBRARY_PATH + ".\n");
  EXPECT_EQ(removed.out, "");

  auto kept = run_child(ZEB_LOADER_PROBE_PATH, {ZEB_LIBRARY_PATH, "--keep-directory"});
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(reported(kept.out, "loaded"), "1");
  EXPECT_EQ(kept.err, "");
}

TEST(LifecycleCleanup, The33rdRegistrationReachesTheExitHandlerWith3) {
  auto child = run_child(ZEB_LIFECYCLE_PROBE_PATH, {"overflow"});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(reported(child.out, "exit_code"), "3");
  EXPECT_EQ(occurrences(child.out, "exit_code="), 1u);
  EXPECT_EQ(reported(child.out, "registered"), "32");
  // The 32 stored actions run last first; the refused one is not stored.
  std::string expected;
  for (int i = 31; i >= 0; --i) expected += std::to_string(i) + ",";
  EXPECT_EQ(reported(child.out, "ran"), expected);
}

TEST(LifecycleFinalize, RunsItsStepsOnceInOrder) {
  auto child = run_child(ZEB_LIFECYCLE_PROBE_PATH, {"finalize-twice"});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  // Twice by hand and once more at unload: each action ran once, device
  // destructors (from the buffer release) first, then the threading list,
  // then the core list, all before the probe went on.
  EXPECT_EQ(occurrences(child.out, "sycl\n"), 1u) << child.out;
  EXPECT_EQ(occurrences(child.out, "threading\n"), 1u) << child.out;
  EXPECT_EQ(occurrences(child.out, "core\n"), 1u) << child.out;
  size_t sycl = child.out.find("sycl\n"), threading = child.out.find("threading\n"),
         core = child.out.find("core\n"), returned = child.out.find("returned\n");
  EXPECT_LT(sycl, threading);
  EXPECT_LT(threading, core);
  EXPECT_LT(core, returned);
  EXPECT_NE(reported(child.out, "before_bytes"), "0");
  EXPECT_EQ(reported(child.out, "after_bytes"), "0");
  EXPECT_EQ(reported(child.out, "after_blocks"), "0");
}

TEST(LifecycleFinalize, RunsAtUnloadWhenNobodyCalledIt) {
  auto child = run_child(ZEB_LIFECYCLE_PROBE_PATH, {"at-exit"});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "returned\ncore\n");
}

// The device destructor registry is process-wide; each test leaves it
// empty, as it found it.
class LifecycleSycl : public ::testing::Test {
 protected:
  void SetUp() override {
    zeb_serv_core_reset_sycl_destructors();
    calls.clear();
  }
  void TearDown() override { zeb_serv_core_reset_sycl_destructors(); }
  static std::string calls;
  static void first() { calls += "first,"; }
  static void second() { calls += "second,"; }
  static void third() { calls += "third,"; }
};
std::string LifecycleSycl::calls;

TEST_F(LifecycleSycl, HoldsTwoDestructorsAndRunsThemFirstOnRelease) {
  EXPECT_EQ(zeb_serv_core_register_sycl_destructor(nullptr), 1);
  EXPECT_EQ(zeb_serv_core_register_sycl_destructor(first), 0);
  EXPECT_EQ(zeb_serv_core_register_sycl_destructor(second), 0);
  EXPECT_EQ(zeb_serv_core_register_sycl_destructor(third), 1);  // not stored
  zeb_serv_call_sycl_destructors();
  EXPECT_EQ(calls, "first,second,");
  calls.clear();
  zeb_serv_free_buffers();
  EXPECT_EQ(calls, "first,second,");

  zeb_serv_core_reset_sycl_destructors();
  calls.clear();
  zeb_serv_call_sycl_destructors();
  EXPECT_EQ(calls, "");
  EXPECT_EQ(zeb_serv_core_register_sycl_destructor(third), 0);
  zeb_serv_call_sycl_destructors();
  EXPECT_EQ(calls, "third,");
}

struct progress_call {
  const int64_t* thread;
  const int64_t* step;
  const char* stage;
  int64_t length;
};
progress_call last_call;

int record_and_continue(const int64_t* thread, const int64_t* step, const char* stage,
                        int64_t length) {
  last_call = {thread, step, stage, length};
  return 0;
}
int ask_to_stop(const int64_t*, const int64_t* step, const char*, int64_t) {
  return *step >= 10 ? 1 : 0;
}

TEST(LifecycleProgress, CallbackInstallationAndForwarding) {
  // Start with none installed (the progress pointer is process-wide).
  zeb_serv_set_progress(nullptr);
  const int64_t thread = 0, step = 12;
  EXPECT_EQ(zeb_serv_progress(&thread, &step, "SGEQRF", 6), 0);

  zeb_serv_set_progress_interface(record_and_continue);
  EXPECT_EQ(zeb_serv_progress(&thread, &step, "SGEQRF", 6), 0);
  EXPECT_EQ(last_call.thread, &thread);
  EXPECT_EQ(last_call.step, &step);
  EXPECT_EQ(std::string(last_call.stage, 6), "SGEQRF");
  EXPECT_EQ(last_call.length, 6);

  // The interface form never replaces an installed callback...
  zeb_serv_set_progress_interface(ask_to_stop);
  EXPECT_EQ(zeb_serv_progress(&thread, &step, "SGEQRF", 6), 0);
  // ...the plain form always does, and answers the previous one.
  EXPECT_EQ(zeb_serv_set_progress(ask_to_stop), &record_and_continue);
  EXPECT_EQ(zeb_serv_progress(&thread, &step, "SGELQF", 6), 1);
  const int64_t early = 3;
  EXPECT_EQ(zeb_serv_progress(&thread, &early, "SGELQF", 6), 0);

  EXPECT_EQ(zeb_serv_set_progress(nullptr), &ask_to_stop);
  // With none installed, the answer names the default, which never stops.
  zeb_progress_function previous = zeb_serv_set_progress(nullptr);
  EXPECT_EQ(previous, &zeb_serv_default_progress);
  EXPECT_EQ(previous(&thread, &step, "SGEQRF", 6), 0);
  EXPECT_EQ(zeb_serv_progress(&thread, &step, "SGEQRF", 6), 0);
}

}  // namespace
