// The exported symbols of the shared library: every spelling of a routine is
// one function, and the internal routines and data are exported under their
// own names, so applications can call and interpose them.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <string>

namespace {

// name -> address of every defined dynamic symbol of the library.
std::map<std::string, std::string> dynamic_symbols() {
  // An empty map is the failure answer: if the command cannot be started or prints nothing usable,
  // the callers skip instead of failing.
  std::map<std::string, std::string> symbols;
  std::string command = std::string("nm -D --defined-only ") + ZEB_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  // The widths in the format below are one less than these sizes (63, 7 and 511), which leaves
  // room for the terminator. Reading stops at the first entry that does not yield three fields.
  char address[64], type[8], name[512];
  while (fscanf(pipe, "%63s %7s %511s", address, type, name) == 3) symbols[name] = address;
  pclose(pipe);
  return symbols;
}

TEST(Exports, EverySaxpbySpellingIsOneFunction) {
  auto symbols = dynamic_symbols();
  if (symbols.empty()) GTEST_SKIP() << "nm is not available (apt-get install binutils)";
  const char* spellings[] = {"saxpby",    "saxpby_",    "SAXPBY",          "saxpby_64",
                             "saxpby_64_", "SAXPBY_64", "zeb_blas__saxpby"};
  // The reference symbol must be known to exist before addresses are compared: operator[] on a
  // missing key inserts an empty string, and two missing names would then compare as equal.
  ASSERT_TRUE(symbols.count("zeb_blas__saxpby"));
  for (const char* spelling : spellings) {
    // Asserted for the same reason, so the lookup below always finds a real address.
    ASSERT_TRUE(symbols.count(spelling)) << spelling;
    EXPECT_EQ(symbols[spelling], symbols["zeb_blas__saxpby"]) << spelling;
  }
}

TEST(Exports, EverySgemmSpellingIsOneFunction) {
  // Each test runs nm again and owns its map, so the tests do not depend on each other or on their
  // order.
  auto symbols = dynamic_symbols();
  if (symbols.empty()) GTEST_SKIP() << "nm is not available (apt-get install binutils)";
  const char* spellings[] = {"sgemm",    "sgemm_",    "SGEMM",          "sgemm_64",
                             "sgemm_64_", "SGEMM_64", "zeb_blas__sgemm"};
  ASSERT_TRUE(symbols.count("zeb_blas__sgemm"));
  for (const char* spelling : spellings) {
    ASSERT_TRUE(symbols.count(spelling)) << spelling;
    EXPECT_EQ(symbols[spelling], symbols["zeb_blas__sgemm"]) << spelling;
  }
  // For these names only presence is required. They are separate entry points, so their addresses
  // are not compared with the one above.
  for (const char* name : {"cblas_sgemm", "cblas_saxpby", "cblas_xerbla",
                           "cblas_xerbla_malloc_error", "zeb_blas_sgemm", "zeb_blas_xsgemm",
                           "zeb_blas_sgemmger", "zeb_blas_xsgemmger", "zeb_blas_def_sgemm_pst",
                           "zeb_blas_avx512_xsgemmger"})
    EXPECT_TRUE(symbols.count(name)) << name;
}

TEST(Exports, InternalRoutinesAndDataKeepTheirNames) {
  auto symbols = dynamic_symbols();
  if (symbols.empty()) GTEST_SKIP() << "nm is not available (apt-get install binutils)";
  // Functions and data objects can share this list because nm prints defined dynamic symbols of
  // both kinds, and the type letter is read but not used.
  const char* names[] = {"ZEB_Detect_Cpu_Global_Lock", "__orvex_zeb_feature_indicator_x",
                         "zeb_serv_cpu_detect",        "zeb_serv_lock",
                         "zeb_serv_getenv",            "zeb_serv_print",
                         "zeb_serv_snprintf_s",        "zeb_serv_dsecnd",
                         "zeb_blas_saxpby",            "zeb_blas_xsaxpby",
                         "zeb_blas_def_xsaxpby",       "zeb_blas_cnr_def_xsaxpby",
                         "zeb_blas_mc3_xsaxpby",       "zeb_blas_avx2_xsaxpby",
                         "zeb_blas_avx512_xsaxpby",    "zeb_blas_avx2_xsrotm",
                         "zeb_blas_xsnrm2",            "zeb_serv_iface_verbose_mode"};
  for (const char* name : names) EXPECT_TRUE(symbols.count(name)) << name;
}

}  // namespace
