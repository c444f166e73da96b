// The variant the def and cnr_def matrix-multiply entries take for each
// answer of the Zen, Bulldozer and Barcelona processor tests, on any
// processor: the probe (tests/probe/def_variant_probe.cpp) answers in place
// of the library's tests and reports, per family and shape, the driver the
// entry called and whether its C matches that driver's bit for bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/child_process.h"

namespace {

// The shapes and families the probe runs, in its order.
constexpr int probe_shapes = 4;
const char* const probe_families[] = {"def", "cnr_def"};

struct variant_case {
  const char* answer;  // ZEB_PROBE_ANSWER
  const char* route;   // the driver the entries must call
};

void PrintTo(const variant_case& c, std::ostream* out) { *out << c.answer; }

zeb::test::child_result run_probe(const char* answer, const char* branch) {
  return zeb::test::run_child(ZEB_DEF_VARIANT_PROBE_PATH, {},
                              {{"ZEB_PROBE_ANSWER", answer}, {"ZEB_CBWR", branch}});
}

// Every family and shape took `route`, its C equals that driver's bit for
// bit, and it differs from the generic C exactly when a variant ran (the
// variants round differently, so equal bits name the driver).
void expect_routes(const zeb::test::child_result& child, const std::string& route) {
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  const std::string differs = route == "generic" ? "0" : "1";
  for (const char* family : probe_families)
    for (int shape = 0; shape < probe_shapes; ++shape) {
      const std::string key = family + std::to_string(shape);
      EXPECT_EQ(zeb::test::reported(child.out, key), route + ",1," + differs)
          << key << "\n" << child.out << child.err;
    }
}

class DefVariantAnswer : public ::testing::TestWithParam<variant_case> {};

TEST_P(DefVariantAnswer, EntriesTakeTheVariantTheProcessorTestsName) {
  const zeb::test::child_result child = run_probe(GetParam().answer, nullptr);
  const std::string skip = zeb::test::reported(child.out, "skip");
  if (!skip.empty()) GTEST_SKIP() << skip;
  // Without FMA4 the probe answers the Bulldozer question yes to the entry
  // only; the driver then runs the kernel it takes on a processor neither
  // test recognises, which its own tests cover.
  if (zeb::test::reported(child.out, "bulldozer_kernel") == "fallback")
    std::printf("[ def variants ] no FMA4: the Bulldozer answer is checked up to the driver\n");
  expect_routes(child, GetParam().route);
}

INSTANTIATE_TEST_SUITE_P(Answers, DefVariantAnswer,
                         ::testing::Values(variant_case{"zen", "bdz"},
                                           variant_case{"bulldozer", "bdz"},
                                           variant_case{"barcelona", "brc"},
                                           variant_case{"none", "generic"}),
                         [](const auto& info) { return std::string(info.param.answer); });

TEST(DefVariantBranch, ExplicitBranchMakesTheLibraryTestsAnswerNo) {
  // The entries follow whatever the processor tests answer; the tests
  // themselves answer no under an explicit reproducibility branch, so with
  // the library's own answers both entries run the generic kernels.
  const zeb::test::child_result child = run_probe("library", "SSE2");
  EXPECT_EQ(zeb::test::reported(child.out, "answers"), "000") << child.out << child.err;
  EXPECT_EQ(zeb::test::reported(child.out, "branch_set"), "1") << child.out << child.err;
  expect_routes(child, "generic");
}

}  // namespace
