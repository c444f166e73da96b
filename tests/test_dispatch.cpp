// The processor class and the kernel family it selects, decided once per
// process: each case starts the probe in a child process with one setting.
#include <gtest/gtest.h>

#include <string>

#include "tests/child_process.h"

namespace {

using zeb::test::reported;
using zeb::test::run_child;

// The five features count as one group: if a processor lacks even one of them, for example FMA,
// this returns false and native_class() answers 3 although AVX itself is there.
bool has_avx2_group() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("abm");
}

bool has_avx512_group() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

// The class this processor gets with no setting at all.
int native_class() {
  // AVX alone does not raise the class above 3. The AVX-512 group is asked only after the AVX2
  // group has passed, so 7 implies both groups and a partial AVX-512 set still gives 5.
  if (__builtin_cpu_supports("avx")) {
    if (!has_avx2_group()) return 3;
    return has_avx512_group() ? 7 : 5;
  }
  if (__builtin_cpu_supports("sse4.2")) return 3;
  return 0;
}

// The default branch stands for class 7, the one other value that native_class() and the case
// table can produce.
const char* family_of(int cpu_class) {
  switch (cpu_class) {
    case 0: return "def";
    case 3: return "mc3";
    case 5: return "avx2";
    default: return "avx512";
  }
}

struct dispatch_case {
  // Also becomes the suffix of the generated test name, so it must be unique in the table and made
  // of letters, digits and underscores.
  const char* name;
  zeb::test::environment_changes environment;
  int expected_class;  // -1: the native class
  bool expect_avx_warning = false;
  // Null means the case runs on every processor; otherwise a false answer skips it, and
  // requirement_name serves just the skip message.
  bool (*requirement)() = nullptr;  // the case needs this of the processor
  const char* requirement_name = "";
};

bool has_sse42() { return __builtin_cpu_supports("sse4.2"); }
bool has_avx() { return __builtin_cpu_supports("avx"); }

class Dispatch : public ::testing::TestWithParam<dispatch_case> {};

TEST_P(Dispatch, ChildProcessReportsClassAndFamily) {
  const dispatch_case& c = GetParam();
  if (c.requirement != nullptr && !c.requirement())
    GTEST_SKIP() << "the processor lacks " << c.requirement_name;
  // The settings are first listed with null values, then the case's own entries are appended. A
  // name can thus occur twice, and the case depends on its later entry taking effect.
  zeb::test::environment_changes environment = {{"ZEB_ENABLE_INSTRUCTIONS", nullptr},
                                                {"ORVEX_ISA_DISABLE", nullptr},
                                                {"ZEB_CBWR", nullptr}};
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  auto child = run_child(ZEB_PROBE_PATH, {}, environment);
  ASSERT_EQ(child.exit_code, 0) << child.err;

  int expected = c.expected_class < 0 ? native_class() : c.expected_class;
  // The class, the family name and the arithmetic of the kernels are checked separately, so a
  // right class that selects the wrong kernels still fails.
  EXPECT_EQ(reported(child.out, "class"), std::to_string(expected)) << child.out;
  EXPECT_EQ(reported(child.out, "family"), family_of(expected));
  // The kernels that ran: the AVX families fuse the multiply-add, the others
  // round it twice.
  EXPECT_EQ(reported(child.out, "fused"), expected >= 5 ? "1" : "0");
  EXPECT_EQ(reported(child.out, "resolutions"), "1");

  const std::string warning =
      "Orvex Velmor WARNING: Support of Orvex(R) Advanced Vector Extensions (Orvex(R) AVX) "
      "enabled only processors has been deprecated.";
  // Compared in both directions: the warning must appear where it is expected and must be absent
  // in every other case.
  EXPECT_EQ(child.err.find(warning) != std::string::npos, c.expect_avx_warning) << child.err;
}

// A limit can lower the class but not raise it: a native 7 becomes 5, while a native 3 stays 3.
int limited_to_avx2() { return native_class() < 5 ? native_class() : 5; }
// Asking for AVX512 on a processor without that group leaves the native class, for example 5,
// unchanged.
int avx512_request() { return has_avx512_group() ? 7 : native_class(); }

// The table fixes the parsing rules too: names are case-sensitive, and unknown or empty items in a
// disable list are passed over without stopping the items after them. Disabling SSE4_2 gives 0
// even where AVX is present.
INSTANTIATE_TEST_SUITE_P(
    Settings, Dispatch,
    ::testing::Values(
        dispatch_case{"Unset", {}, -1},
        dispatch_case{"Sse42Limit", {{"ZEB_ENABLE_INSTRUCTIONS", "SSE4_2"}}, 3, false, has_sse42, "SSE4.2"},
        dispatch_case{"AvxLimitWarns", {{"ZEB_ENABLE_INSTRUCTIONS", "AVX"}}, 3, true, has_avx, "AVX"},
        dispatch_case{"Avx2Limit", {{"ZEB_ENABLE_INSTRUCTIONS", "AVX2"}}, limited_to_avx2()},
        dispatch_case{"LowerCaseLimitsNothing", {{"ZEB_ENABLE_INSTRUCTIONS", "avx2"}}, -1},
        dispatch_case{"UnknownLimitsNothing", {{"ZEB_ENABLE_INSTRUCTIONS", "AVX3"}}, -1},
        dispatch_case{"Avx512RefusedWithoutIt", {{"ZEB_ENABLE_INSTRUCTIONS", "AVX512"}},
                      avx512_request()},
        dispatch_case{"DisableSse42GivesGeneric", {{"ORVEX_ISA_DISABLE", "SSE4_2"}}, 0},
        dispatch_case{"DisableAvxGivesMc3", {{"ORVEX_ISA_DISABLE", "AVX"}}, 3, false, has_sse42, "SSE4.2"},
        dispatch_case{"DisableFmaGivesMc3", {{"ORVEX_ISA_DISABLE", "FMA"}}, 3, false, has_avx, "AVX"},
        dispatch_case{"DisableAvx512", {{"ORVEX_ISA_DISABLE", "AVX512F,NOSUCHFEATURE"}},
                      limited_to_avx2()},
        dispatch_case{"DisableListWithUnknownNames", {{"ORVEX_ISA_DISABLE", "BOGUS,,AVX,SSE4_2"}},
                      0}),
    [](const ::testing::TestParamInfo<dispatch_case>& info) { return info.param.name; });

TEST(Dispatch, ConcurrentFirstCallsResolveTheClassOnce) {
  // The threads compete for the first call, and the probe must still count a single resolution.
  auto child = run_child(ZEB_PROBE_PATH, {"--threads", "32"},
                         {{"ZEB_ENABLE_INSTRUCTIONS", nullptr}, {"ORVEX_ISA_DISABLE", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(reported(child.out, "resolutions"), "1");
  EXPECT_EQ(reported(child.out, "class"), std::to_string(native_class()));
}

}  // namespace
