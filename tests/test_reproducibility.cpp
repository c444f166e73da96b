// The reproducibility branch, read once per process from ZEB_CBWR: each
// case runs the probe in a child process and reads the setting, the class
// and the kernel family it led to.
#include <gtest/gtest.h>

#include <string>

#include "service/cbwr.h"
#include "tests/child_process.h"

namespace {

using zeb::test::reported;
using zeb::test::run_child;

// The strict flag sits above the branch number and is combined with it by OR: branch 10 with
// strict is 65546, which is the decimal text the probe has to report.
constexpr int strict = 0x10000;

// All five features are required together. A processor with AVX2 but without one of the others
// counts as class 3 or 0 in native_class().
bool has_avx2_group() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("abm");
}
bool has_avx512() {
  return has_avx2_group() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}
// AVX without the whole AVX2 group gives 3, the same class as SSE4.2 without AVX. AVX-512 is
// looked at only once the group is present, so 7 implies everything 5 needs.
int native_class() {
  if (__builtin_cpu_supports("avx")) return has_avx2_group() ? (has_avx512() ? 7 : 5) : 3;
  return __builtin_cpu_supports("sse4.2") ? 3 : 0;
}
std::string native_family() {
  switch (native_class()) {
    case 0: return "def";
    case 3: return "mc3";
    case 5: return "avx2";
    default: return "avx512";
  }
}

// One row: the value of ZEB_CBWR and the setting, class and family the probe must report for it.
// The family is an owned string because native_family() returns a temporary.
struct branch_case {
  const char* name;
  const char* value;  // nullptr: unset
  int setting;
  int cpu_class;
  std::string family;
};

// A function rather than a constant table, since several expectations depend on the processor
// running the test. Rejected values expect setting 2, like AUTO, whereas unset and empty expect 1.
std::vector<branch_case> branch_cases() {
  // Without AVX-512 the request for it is expected to end as setting 2, the same as AUTO.
  const int avx512_setting = has_avx512() ? 12 : 2;
  return {
      {"Unset", nullptr, 1, native_class(), native_family()},
      {"Empty", "", 1, native_class(), native_family()},
      {"Auto", "AUTO", 2, native_class(), native_class() == 0 ? "cnr_def" : native_family()},
      {"Compatible", "COMPATIBLE", 3, 0, "cnr_def"},
      {"Sse2", "SSE2", 4, 0, "cnr_def"},
      {"Ssse3IsSse2", "SSSE3", 4, 0, "cnr_def"},
      {"Sse42", "SSE4_2", 8, 3, "mc3"},
      {"BranchPrefixAndStrict", "BRANCH=AVX2,STRICT", 10 | strict, 5, "avx2"},
      {"CommaBlankStrict", "AVX2, STRICT", 10 | strict, 5, "avx2"},
      {"BlankOnlyStrictFails", "AVX2 STRICT", 2, native_class(), native_family()},
      {"LowerCaseFails", "avx2", 2, native_class(), native_family()},
      {"Avx512", "AVX512", avx512_setting, native_class(), native_family()},
      {"TrailingTextFails", "AVX2X", 2, native_class(), native_family()},
  };
}

class Branch : public ::testing::TestWithParam<branch_case> {};

TEST_P(Branch, SettingClassAndFamily) {
  const branch_case& c = GetParam();
  // The skip goes by the expected class. Rows that take class 5 from native_class() are never
  // skipped here, because that result already requires the group.
  if (c.cpu_class == 5 && !has_avx2_group()) GTEST_SKIP() << "the processor lacks AVX2";
  if (c.cpu_class == 3 && !__builtin_cpu_supports("sse4.2"))
    GTEST_SKIP() << "the processor lacks SSE4.2";
  // The two other variables are cleared so that a value inherited from the caller's environment
  // cannot change the outcome.
  auto child = run_child(ZEB_PROBE_PATH, {},
                         {{"ZEB_CBWR", c.value},
                          {"ZEB_ENABLE_INSTRUCTIONS", nullptr},
                          {"ORVEX_ISA_DISABLE", nullptr}});
  // Stops here when the child failed, so that its incomplete output is not compared, and shows
  // what it wrote to its error stream.
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(reported(child.out, "cbwr"), std::to_string(c.setting));
  EXPECT_EQ(reported(child.out, "class"), std::to_string(c.cpu_class));
  EXPECT_EQ(reported(child.out, "family"), c.family);
  // COMPATIBLE shares class 0 with the SSE2 rows but must still report 2 for this value.
  if (c.setting == 3) {
    EXPECT_EQ(reported(child.out, "vml"), "2");
  }
  // Once the class is resolved the branch is frozen: only the current value
  // is accepted.
  EXPECT_EQ(reported(child.out, "set_current_after"), "0");
  // Setting 12 is accepted late only where it is already the current one; any other row must get
  // -8.
  EXPECT_EQ(reported(child.out, "set12_after"), c.setting == 12 ? "0" : "-8");
}

// The row names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ZebCbwr, Branch, ::testing::ValuesIn(branch_cases()),
    [](const ::testing::TestParamInfo<branch_case>& info) { return info.param.name; });

// Each value needs a child of its own, because the setting is fixed once a process has resolved
// its class.
TEST(BranchSetting, ApiBeforeTheFirstCallDecidesTheClass) {
  struct {
    int value;
    // The return value of the setting call, where 0 means accepted; the setting below is what
    // holds afterwards. Refused values leave 1, as with an unset variable.
    int result;
    int setting;
  } cases[] = {
      {3, 0, 3},        // COMPATIBLE
      {0, 0, 1},        // 0 and 1 both mean OFF
      {2, 0, 2},
      {0x20003, -3, 1},  // above the largest setting: refused, the environment decides
      {16, -2, 1},      // no such branch
  };
  for (const auto& c : cases) {
    // The value travels as decimal text, so 0x20003 is passed as 131075.
    auto child = run_child(ZEB_PROBE_PATH, {"--set-branch", std::to_string(c.value)},
                           {{"ZEB_CBWR", nullptr}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(reported(child.out, "set_before"), std::to_string(c.result)) << c.value;
    EXPECT_EQ(reported(child.out, "cbwr"), std::to_string(c.setting)) << c.value;
  }
}

TEST(BranchSetting, AutomaticBranchFollowsTheProcessor) {
  int expected = native_class() == 0 ? 4 : native_class() == 3 ? 8 : native_class() == 5 ? 10 : 14;
  int automatic = zeb_serv_cbwr_get_auto_branch();
  // With AVX-512 present both 12 and 14 are accepted, since native_class() does not tell these two
  // apart.
  if (native_class() == 7) {
    EXPECT_TRUE(automatic == 12 || automatic == 14) << automatic;
  } else {
    EXPECT_EQ(automatic, expected);
  }
}

TEST(BranchSetting, NamesInTraceLines) {
  // Room for the text of a branch without a name, which is a question mark and the number in
  // hexadecimal: 14 gives ?e and 15 gives ?f.
  char unnamed[16];
  EXPECT_STREQ(zeb_serv_cbwr_branch_name(1, unnamed, sizeof unnamed), "OFF");
  EXPECT_STREQ(zeb_serv_cbwr_branch_name(10, unnamed, sizeof unnamed), "AVX2");
  EXPECT_STREQ(zeb_serv_cbwr_branch_name(14, unnamed, sizeof unnamed), "?e");
  EXPECT_STREQ(zeb_serv_cbwr_branch_name(15, unnamed, sizeof unnamed), "?f");
}

}  // namespace
