// Argument checks and the error handler: the positions the checks report,
// the default handler's text, the handler installation rules, and the
// replacement of xerbla by an application's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/argument_checks.h"
#include "service/version.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "zeb.h"

namespace {

struct report {
  // Built from the pointer and the length, so the trailing blank in names such as "SGEMM " is kept
  // and compared.
  std::string name;
  int64_t info;
};
// Global because the handler is a plain function pointer with no context argument. Tests that make
// several calls clear it before each one, so that the counts belong to the latest call.
std::vector<report> reports;

// The name is read by its length alone and need not be terminated. The position is copied at once,
// as the pointer may refer to a local variable of the caller.
void recording_handler(const char* name, const int64_t* info, int64_t length) {
  reports.push_back({std::string(name, static_cast<size_t>(length)), *info});
}

// Installs the recording handler for one test and restores the previous one.
class RecordedReports : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    // The setter returns the handler it replaces; TearDown passes it back so that later tests in
    // this process do not report into the list.
    previous_ = zeb_serv_set_xerbla(recording_handler);
  }
  void TearDown() override { zeb_serv_set_xerbla(previous_); }

 private:
  zeb_xerbla_handler previous_ = nullptr;
};

// Calls the default handler directly, whatever handler is installed, and returns what this one
// call wrote to standard output.
std::string default_report(const char* name, int64_t info, int64_t length) {
  testing::internal::CaptureStdout();
  zeb_serv_default_xerbla(name, &info, length);
  return testing::internal::GetCapturedStdout();
}

TEST(DefaultHandler, PrintsAnEmptyLineThenTheMessage) {
  struct {
    int64_t info;
    const char* expected;
  } cases[] = {
      {3, "\nOrvex Velmor ERROR: Parameter 3 was incorrect on entry to SGEMM .\n"},
      {1000, "\nOrvex Velmor INTERNAL ERROR: Insufficient workspace available in function SGEMM .\n"},
      {1001, "\nOrvex Velmor ERROR: Incompatible optional parameters on entry to SGEMM .\n"},
      {1103, "\nOrvex Velmor INTERNAL ERROR: Not enough work memory in function SGEMM \n"},
      {1226, "\nOrvex Velmor INTERNAL ERROR: Issue accessing coprocessor SGEMM .\n"},
      {0, "\nOrvex Velmor INTERNAL ERROR: Condition 0 detected in function SGEMM .\n"},
      {-7, "\nOrvex Velmor INTERNAL ERROR: Condition 7 detected in function SGEMM .\n"},
  };
  // The length 6 includes the blank after SGEMM, which is why a space stands before each full stop
  // and at the end of the 1103 text, which has none. A negative code is printed by its magnitude:
  // -7 gives "Condition 7".
  for (const auto& c : cases) EXPECT_EQ(default_report("SGEMM ", c.info, 6), c.expected);
}

TEST(DefaultHandler, CutsTheNameAndIgnoresBadCalls) {
  // Names are cut at 20 characters: of the 26 letters, A to T remain.
  EXPECT_EQ(default_report("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 26),
            "\nOrvex Velmor ERROR: Parameter 2 was incorrect on entry to ABCDEFGHIJKLMNOPQRST.\n");
  // The name need not be terminated: only `length` characters are read.
  const char unterminated[3] = {'S', 'X', 'Y'};
  EXPECT_EQ(default_report(unterminated, 1, 2),
            "\nOrvex Velmor ERROR: Parameter 1 was incorrect on entry to SX.\n");
  // A negative length prints nothing at all, not even the leading empty line.
  EXPECT_EQ(default_report("SGEMM", 1, -1), "");
  testing::internal::CaptureStdout();
  // Null pointers are also silent, both in the default handler itself and through the
  // zeb_serv_xerbla front.
  zeb_serv_default_xerbla(nullptr, nullptr, 5);
  zeb_serv_xerbla("SGEMM", nullptr, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

struct gemm_check_case {
  const char *transa, *transb;
  int64_t m, n, k, lda, ldb, ldc;
  // Counted from 1 in the argument list of sgemm, where alpha and the matrix pointers take places
  // too: lda is 8, ldb is 10 and ldc is 13.
  int64_t position;  // 0: valid
};

TEST_F(RecordedReports, GemmChecksReportTheFirstBadArgument) {
  // A leading dimension must be at least the row count of the stored matrix and at least 1. With
  // m=5 and k=3, an untransposed A needs lda >= 5, so 4 is reported as 8, while a transposed A
  // needs just 3. With m=0, lda=0 is still rejected.
  const gemm_check_case cases[] = {
      {"x", "N", -1, 1, 1, 1, 1, 1, 1},  // the letter is tested before m
      {"N", "q", 1, 1, 1, 1, 1, 1, 2},
      {"N", "N", -1, 1, 1, 1, 1, 1, 3},
      {"N", "N", 1, -1, 1, 1, 1, 1, 4},
      {"N", "N", 1, 1, -1, 1, 1, 1, 5},
      {"n", "n", 4, 2, 3, 4, 3, 4, 0},  // lower case is accepted
      {"N", "N", 0, 0, 0, 1, 1, 1, 0},
      {"N", "N", 0, 0, 0, 0, 1, 1, 8},
      {"T", "N", 5, 2, 3, 3, 3, 5, 0},  // nrowa = k when transposed
      {"N", "N", 5, 2, 3, 4, 3, 5, 8},
      {"N", "T", 5, 2, 3, 5, 1, 5, 10},  // nrowb = n when transposed
      {"C", "C", 5, 2, 3, 3, 2, 5, 0},
      {"N", "N", 5, 2, 3, 5, 3, 4, 13},
  };
  const float scalar = 1.0f;
  for (const gemm_check_case& c : cases) {
    reports.clear();
    // The matrix pointers are null because the check looks at letters, sizes and leading
    // dimensions, not at elements. The last two arguments are the lengths of the two letters.
    int result = zeb_blas_errchk_sgemm(c.transa, c.transb, &c.m, &c.n, &c.k, &scalar, nullptr,
                                       &c.lda, nullptr, &c.ldb, &scalar, nullptr, &c.ldc, 1, 1);
    SCOPED_TRACE(std::string(c.transa) + c.transb + " expected " + std::to_string(c.position));
    ASSERT_EQ(result, c.position != 0 ? 1 : 0);
    // Valid cases end here, so the mixed-precision checks below run for rejected arguments alone.
    if (c.position == 0) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    // Exactly one report, even where several arguments are bad: checking stops at the first.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "SGEMM ");
    EXPECT_EQ(reports[0].info, c.position);

    // The mixed-precision products make the same checks under their own names.
    reports.clear();
    zeb_blas_errchk_gemm_f16f16f32(c.transa, c.transb, &c.m, &c.n, &c.k, &scalar, nullptr, &c.lda,
                                   nullptr, &c.ldb, &scalar, nullptr, &c.ldc, 1, 1);
    zeb_blas_errchk_gemm_bf16bf16f32(c.transa, c.transb, &c.m, &c.n, &c.k, &scalar, nullptr,
                                     &c.lda, nullptr, &c.ldb, &scalar, nullptr, &c.ldc, 1, 1);
    // The list was cleared before these two calls, so the entries stand in call order: the
    // half-precision name first, then the bfloat16 one.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].name, "GEMM_F16F16F32 ");
    EXPECT_EQ(reports[1].name, "GEMM_BF16BF16F32 ");
    EXPECT_EQ(reports[1].info, c.position);
  }
}

struct svd_check_case {
  const char *jobu, *jobvt;
  int64_t m, n, lda, ldu, ldvt;
  // The negated position in the sgesvd argument list, or 0 when the arguments are valid: m is 3,
  // lda 6, ldu 9 and ldvt 11.
  int64_t info;
};

TEST_F(RecordedReports, SvdCheckSetsInfoAndReportsItsMagnitude) {
  // The bound on ldvt depends on jobvt. "A" needs n, so 4 fails for n=5; "S" needs min(m, n), so 3
  // fails for a 10 by 4 matrix; "N" accepts the same 3. "O" is valid for either letter but not for
  // both at once, which is reported against the second.
  const svd_check_case cases[] = {
      {"X", "N", 4, 4, 4, 4, 4, -1},  {"N", "X", 4, 4, 4, 4, 4, -2},
      {"O", "O", 4, 4, 4, 4, 4, -2},  {"N", "N", -1, 4, 4, 4, 4, -3},
      {"N", "N", 4, -1, 4, 4, 4, -4}, {"N", "N", 4, 4, 3, 4, 4, -6},
      {"A", "N", 4, 4, 4, 3, 4, -9},  {"N", "N", 4, 4, 4, 0, 4, -9},
      {"N", "A", 4, 5, 4, 1, 4, -11}, {"N", "S", 10, 4, 10, 1, 3, -11},
      {"N", "N", 10, 4, 10, 1, 3, 0}, {"s", "o", 10, 4, 10, 10, 1, 0},
  };
  for (const svd_check_case& c : cases) {
    reports.clear();
    // info starts at 99 so that a valid call has to store 0 itself; an untouched variable would
    // fail the comparison.
    int64_t info = 99, lwork = 1;
    int result = zeb_lapack_errchk_sgesvd(c.jobu, c.jobvt, &c.m, &c.n, nullptr, &c.lda, nullptr,
                                          nullptr, &c.ldu, nullptr, &c.ldvt, nullptr, &lwork,
                                          &info, 1, 1);
    SCOPED_TRACE(std::string(c.jobu) + c.jobvt + " expected " + std::to_string(c.info));
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(result, c.info != 0 ? 1 : 0);
    if (c.info != 0) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].name, "SGESVD");
      // The caller sees the negative value in info, the handler the positive position: -11 is
      // reported as 11.
      EXPECT_EQ(reports[0].info, -c.info);
    }
  }
}

TEST_F(RecordedReports, PointerChecksReportCode1103ForTheName) {
  int value = 0;
  EXPECT_EQ(zeb_serv_check_ptr(&value, "SGESVD"), 0);
  // Without a name the null pointer is still answered with 1, but nothing is reported.
  EXPECT_EQ(zeb_serv_check_ptr(nullptr, nullptr), 1);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(zeb_serv_check_ptr(nullptr, "SGEBRD"), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].name, "SGEBRD");
  EXPECT_EQ(reports[0].info, 1103);
  // This variant gives the same answers without reaching the installed handler, so the report
  // count below is still 1.
  EXPECT_EQ(zeb_serv_check_ptr_and_warn(nullptr, "SGEBRD"), 1);
  EXPECT_EQ(zeb_serv_check_ptr_and_warn(&value, "SGEBRD"), 0);
  EXPECT_EQ(reports.size(), 1u);
}

TEST(Lsame, ComparesTheFirstLetterWithoutCaseAndAnswers64Bits) {
  using lsame_spelling = zeb_int (*)(const char*, const char*, zeb_int, zeb_int);
  // Storing the six spellings in one array also makes the compiler check that they share one
  // signature.
  const lsame_spelling spellings[] = {lsame, lsame_, LSAME, lsame_64, lsame_64_, LSAME_64};
  for (lsame_spelling compare : spellings) {
    EXPECT_EQ(compare("n", "N", 1, 1), 1);
    EXPECT_EQ(compare("Transpose", "t", 9, 1), 1);
    EXPECT_EQ(compare("N", "T", 1, 1), 0);
    // These two characters differ only in the bit that separates upper from lower case (0x5B and
    // 0x7B), so folding by that bit alone would wrongly match them.
    EXPECT_EQ(compare("[", "{", 1, 1), 0);  // only letters are folded
  }
  EXPECT_EQ(zeb_serv_lsame(nullptr, "N"), 0);
}

TEST(Version, RecordAndStrings) {
  zeb_version record{};
  zeb_serv_get_version(&record);
  // A null record must be accepted and ignored.
  zeb_serv_get_version(nullptr);
  EXPECT_STREQ(record.product_status, "Product");
  EXPECT_STREQ(record.platform, "Orvex(R) 64 architecture");
  // Asserted before the loop, which reads eight characters and relies on them being there.
  ASSERT_EQ(strlen(record.build), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(isdigit(record.build[i]));
  EXPECT_EQ(strncmp(record.build, "20", 2), 0);
  EXPECT_NE(std::string(record.processor), "");

  std::string expected = "Orvex(R) Unison Quillbrook Version " + std::to_string(record.major) +
                         "." + std::to_string(record.update) + "-Product Build " + record.build +
                         " for Orvex(R) 64 architecture applications";
  char fortran[128];
  // The Fortran form writes no terminator and fills the rest of the buffer with blanks. The
  // assertion below keeps the expected text shorter than the buffer, so that some padding is
  // really tested.
  zeb_serv_get_version_string(fortran, sizeof fortran);
  ASSERT_LT(expected.size(), sizeof fortran);
  EXPECT_EQ(std::string(fortran, expected.size()), expected);
  for (size_t i = expected.size(); i < sizeof fortran; ++i) ASSERT_EQ(fortran[i], ' ');
  // When the text is longer than the buffer, all 40 characters carry text, with no place kept for
  // a terminator.
  char cut[40];
  zeb_serv_get_version_string(cut, sizeof cut);
  EXPECT_EQ(std::string(cut, sizeof cut), expected.substr(0, sizeof cut));

  // The C form reserves one byte for the terminator, so 10 bytes hold 9 characters.
  char c_style[10];
  zeb_serv_get_version_string_c(c_style, sizeof c_style);
  EXPECT_EQ(std::string(c_style), expected.substr(0, 9));
  char wide[200];
  zeb_serv_get_version_string_c(wide, sizeof wide);
  EXPECT_EQ(std::string(wide), expected);
}

TEST(Version, DescriptionNamesTheLevelInUse) {
  zeb_version record{};
  zeb_serv_get_version(&record);
  std::string description = record.processor;
  // The expected words follow the class this process detected, so one run tests a single branch.
  switch (zeb_serv_cpu_detect()) {
    case 0: EXPECT_NE(description.find("SSE2"), std::string::npos); break;
    case 3: EXPECT_NE(description.find("SSE4.2"), std::string::npos); break;
    case 5: EXPECT_NE(description.find("AVX2"), std::string::npos); break;
    default: EXPECT_NE(description.find("AVX"), std::string::npos); break;
  }
}

// A child process that replaces the handler chain, in one of several ways.
zeb::test::child_result run_xerbla_probe(const char* path, const char* mode) {
  return zeb::test::run_child(path, {mode});
}

TEST(HandlerReplacement, ApplicationXerblaReceivesTheReport) {
  // Two probe programs are run, and the same output is required of both.
  for (const char* probe : {ZEB_XERBLA_UNDERSCORE_PROBE_PATH, ZEB_XERBLA_BARE_PROBE_PATH}) {
    auto child = run_xerbla_probe(probe, "report");
    ASSERT_EQ(child.exit_code, 0) << child.err;
    // The application's handler got the name with its length and the
    // position; the library printed nothing of its own.
    EXPECT_EQ(child.out, "application handler: name=[SGEMM ] length=6 info=3\n") << probe;
  }
}

TEST(HandlerReplacement, InstallationRules) {
  auto first = run_xerbla_probe(ZEB_XERBLA_PROBE_PATH, "installed-first");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out,
            "own handler: info=3\n"        // installed before the first call: kept
            "replaced: previous was own\n"  // the setter returns it
            "other handler: info=4\n");
  // The printed count must be 1 even when the probe runs its concurrent mode.
  auto concurrent = run_xerbla_probe(ZEB_XERBLA_PROBE_PATH, "concurrent");
  ASSERT_EQ(concurrent.exit_code, 0) << concurrent.err;
  EXPECT_EQ(concurrent.out, "handlers called: 1\n");
  auto fallback = run_xerbla_probe(ZEB_XERBLA_PROBE_PATH, "default");
  ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_EQ(fallback.out, "\nOrvex Velmor ERROR: Parameter 3 was incorrect on entry to SGEMM .\n");
}

}  // namespace
