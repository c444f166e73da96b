// What the kernel-family tests share: the list of families with what each
// needs of the processor, whether this processor runs a family, the skip (or,
// under the AVX-512 runner, the failure) of a test whose family it cannot
// run, and the report of which families a group of tests covered.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace zeb::family_test {

// ---------------------------------------------------------------------------
// The families
// ---------------------------------------------------------------------------

inline bool any_processor() { return true; }
inline bool has_sse42() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}
inline bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
inline bool has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

// A kernel family, whether this processor can run it, and what it needs
// (as the skip message names it).
struct family_requirement {
  const char* name;
  bool (*supported)();
  const char* requirement;
};

inline const family_requirement family_list[] = {
    {"def", any_processor, ""},
    {"cnr_def", any_processor, ""},
    {"mc3", has_sse42, "SSE4.2"},
    {"avx2", has_avx2, "AVX2 and FMA"},
    {"avx512", has_avx512, "AVX-512 F, DQ, BW and VL"},
};

// The list's entry for `name`; a name that is not in the list is a fault of
// the test itself.
inline const family_requirement& requirement_of(const char* name) {
  for (const family_requirement& family : family_list)
    if (std::strcmp(family.name, name) == 0) return family;
  std::fprintf(stderr, "no kernel family is named %s\n", name);
  std::abort();
}

// The AVX-512 runner sets ZEB_EXPECT_AVX512=1 once it has chosen a
// processor with AVX-512: a skip there would pass a run that tested nothing.
inline bool avx512_expected() {
  const char* value = std::getenv("ZEB_EXPECT_AVX512");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// ---------------------------------------------------------------------------
// Coverage
// ---------------------------------------------------------------------------

// Prints at the end of the process which families a group of tests ran, so
// that a family silently left out shows.
class coverage_report : public ::testing::Environment {
 public:
  explicit coverage_report(const char* what) : what_(what) {}
  void TearDown() override {
    if (run.empty() && skipped.empty()) return;
    std::string ran, left;
    for (const std::string& name : run) ran += " " + name;
    for (const std::string& name : skipped) left += " " + name;
    std::printf("[ %s ] families covered:%s; skipped (not on this processor):%s\n", what_,
                ran.empty() ? " none" : ran.c_str(), left.empty() ? " none" : left.c_str());
  }
  std::set<std::string> run, skipped;

 private:
  const char* what_;
};

// Registers the report of a group of tests (gtest owns it).
inline coverage_report* add_coverage_report(const char* what) {
  return static_cast<coverage_report*>(
      ::testing::AddGlobalTestEnvironment(new coverage_report(what)));
}

}  // namespace zeb::family_test

// Ends the current test (from SetUp or the test body) when the processor
// cannot run the family `name`: a skip with a message, or a failure where
// the AVX-512 runner expects avx512. Records in `run` or `skipped` which it
// was.
#define ZEB_REQUIRE_FAMILY(name, supported, requirement, run, skipped)                          \
  do {                                                                                          \
    if (!(supported)()) {                                                                       \
      if (std::strcmp((name), "avx512") == 0 && ::zeb::family_test::avx512_expected())          \
        FAIL() << "ZEB_EXPECT_AVX512=1 but the processor lacks " << (requirement);              \
      (skipped).insert(name);                                                                   \
      GTEST_SKIP() << "family " << (name) << " skipped: the processor lacks " << (requirement); \
    }                                                                                           \
    (run).insert(name);                                                                         \
  } while (0)

// The same for a family of the list, recorded in the coverage_report that
// `coverage` points to.
#define ZEB_REQUIRE_LISTED_FAMILY(name, coverage)                                \
  ZEB_REQUIRE_FAMILY((name), ::zeb::family_test::requirement_of(name).supported, \
                     ::zeb::family_test::requirement_of(name).requirement,       \
                     (coverage)->run, (coverage)->skipped)
