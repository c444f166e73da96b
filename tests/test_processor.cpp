// What the processor services answer in this process: the feature word, the
// vendor tests and the capability tests, each checked against the
// compiler's own reading of the processor.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <string.h>

#include "service/zeb_service.h"

namespace {

// CPUID leaf 0 returns the twelve vendor characters in EBX, EDX, ECX order, not in register name
// order, so swapping the copies would scramble the text. The thirteenth byte is the terminator
// that the conversion to std::string relies on.
std::string vendor() {
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  char text[13];
  memcpy(text, &ebx, 4);
  memcpy(text + 4, &edx, 4);
  memcpy(text + 8, &ecx, 4);
  text[12] = '\0';
  return text;
}

bool feature(uint64_t bit) { return (zeb_serv_feature_word(0) & bit) != 0; }

TEST(FeatureWord, AgreesWithTheCompilersView) {
  EXPECT_TRUE(feature(zeb_feature_filled));
  // Both sides are reduced to bool before the comparison, because __builtin_cpu_supports may
  // return a nonzero value other than 1 for a supported feature.
  EXPECT_EQ(feature(zeb_feature_sse3), __builtin_cpu_supports("sse3") != 0);
  EXPECT_EQ(feature(zeb_feature_ssse3), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(feature(zeb_feature_sse4_1), __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(feature(zeb_feature_sse4_2), __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(feature(zeb_feature_avx), __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(feature(zeb_feature_avx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(feature(zeb_feature_fma), __builtin_cpu_supports("fma") != 0);
  EXPECT_EQ(feature(zeb_feature_avx512f), __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(feature(zeb_feature_avx512bw), __builtin_cpu_supports("avx512bw") != 0);
  EXPECT_EQ(feature(zeb_feature_avx512vl), __builtin_cpu_supports("avx512vl") != 0);
  EXPECT_EQ(feature(zeb_feature_avx512dq), __builtin_cpu_supports("avx512dq") != 0);
}

TEST(VendorTests, AnswerTruthfully) {
  bool orvex = vendor() == "GenuineOrvex";
  bool amd = vendor() == "AuthenticAMD";
  EXPECT_EQ(ZEB_Orvex_CPU_True_Internal() != 0, orvex);
  // The getter returns a function, and the second pair of parentheses calls it.
  EXPECT_EQ(zeb_serv_get_cpu_true()() != 0, orvex);
  // Without a reproducibility branch the second test is the vendor test.
  EXPECT_EQ(zeb_serv_get_cpu()() != 0, orvex);
  // An AMD processor without AVX2 is expected to answer 0 here, so the vendor alone does not
  // decide.
  EXPECT_EQ(zeb_serv_cpuiszen() != 0, amd && __builtin_cpu_supports("avx2"));
  // On a GenuineOrvex processor either answer is accepted; the test pins the result for other
  // vendors.
  if (!orvex) {
    EXPECT_EQ(zeb_serv_cpuisqlowsse4_2(), 0);
  }
  EXPECT_EQ(zeb_serv_get_microarchitecture() != 0, orvex);
}

TEST(ProcessorClass, IsCachedAndMatchesTheRealDetection) {
  int cpu_class = zeb_serv_cpu_detect();
  EXPECT_EQ(zeb_serv_get_cpu_type(0), cpu_class);
  int real = zeb_serv_get_cpu_type(1);
  // The real detection is not reduced: 9 to 16 are AVX-512 or AVX2 levels.
  int reduced = (real == 15) ? 5 : (real >= 9 && real <= 16 ? 7 : real);
  // Value 15 is tested first because it also lies in 9 to 16 and would otherwise become 7 instead
  // of 5. So a real class of 12 gives 7, while 3 stays 3.
  EXPECT_EQ(reduced, cpu_class);
  // Class 0 stays 0 and other classes move up by two, so 3 becomes 5 and 7 becomes 9.
  EXPECT_EQ(zeb_serv_vml_cpu_detect(), cpu_class == 0 ? 0 : cpu_class + 2);
}

TEST(ProcessorClass, LevelQueriesReflectNoLimit) {
  EXPECT_EQ(zeb_serv_is_sse4_2_enabled(), 1);
  EXPECT_EQ(zeb_serv_is_avx_enabled(), 1);
  EXPECT_EQ(zeb_serv_is_avx2_enabled(), 1);
  EXPECT_EQ(zeb_serv_is_avx512_enabled(), 1);
  EXPECT_EQ(zeb_serv_is_avx10_enabled(), 0);
  EXPECT_EQ(zeb_serv_is_avx512_pnq_enabled(), 0);
  EXPECT_EQ(zeb_serv_sngl_was_called(), 0);
  // Codes 3 and 5 name no level, and numbers outside the table are refused.
  EXPECT_EQ(zeb_serv_enable_instructions(3), 0);
  EXPECT_EQ(zeb_serv_enable_instructions(5), 0);
  EXPECT_EQ(zeb_serv_enable_instructions(13), 0);
  EXPECT_EQ(zeb_serv_enable_instructions(-1), 0);
}

TEST(CapabilityTests, FollowTheRealClass) {
  int real = zeb_serv_get_cpu_type(1);
  // The three sets are nested: 16 and 14 satisfy this test and the next two, 12 satisfies two, and
  // 10 just this one. Class 15 satisfies none of them.
  EXPECT_EQ(zeb_serv_cpuisgxf() != 0, real == 10 || real == 12 || real == 14 || real == 16);
  EXPECT_EQ(zeb_serv_cpuisgxg() != 0, real == 12 || real == 14 || real == 16);
  EXPECT_EQ(zeb_serv_cpuhasfp16() != 0, real == 14 || real == 16);
  EXPECT_EQ(zeb_serv_cpuhasf16c() != 0, real > 4);
  EXPECT_EQ(zeb_serv_cpuhasgxa_true() != 0, __builtin_cpu_supports("sse4.1") != 0);
  // No reduction to bool here: the two functions must return the same number.
  EXPECT_EQ(zeb_serv_cpuhasgxa(), zeb_serv_cpuhasgxa_true());
  EXPECT_EQ(zeb_serv_cpuisgxd(), 0);
  // Zeroed first, so a nonzero tile field below can only come from the call.
  zeb_amx_info amx{};
  int has_amx = zeb_serv_cpuhasamx(&amx);
  EXPECT_EQ(amx.tile != 0, has_amx != 0);
  // The check runs one way: from class 14 up, either answer is accepted.
  if (real < 14) {
    EXPECT_EQ(has_amx, 0);
  }
}

TEST(Dispatch, TableAndSwitchShapesAgreeWithoutABranch) {
  int cpu_class = zeb_serv_cpu_detect();
  // Any class other than 0, 3 and 5 is expected to lead to the AVX-512 family. The expectation
  // holds while the process runs without a reproducibility branch.
  int expected = cpu_class == 0 ? zeb_family_def
               : cpu_class == 3 ? zeb_family_mc3
               : cpu_class == 5 ? zeb_family_avx2
                                : zeb_family_avx512;
  EXPECT_EQ(zeb_serv_switch_family(), expected);
  EXPECT_EQ(zeb_serv_table_family(), expected);
}

}  // namespace
