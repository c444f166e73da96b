// The argument checks of the copy routines, through their public entries:
// the first bad argument decides the position reported (ordering 1, the
// source's leading dimension 7, trans 2, the result's 9 out of place and 8
// in place, the sizes compared as unsigned numbers), the Fortran-style forms
// also reject negative sizes at their own positions, a rejected call touches
// no matrix, and with tracing on every call, rejected ones included, writes
// its trace line. Also: the Fortran-style spellings are one function and the
// internal routines are exported under their own names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/zeb_service.h"
#include "tests/transpose_test_support.h"
#include "zeb.h"

namespace {

// One call of the error handler, copied into owned values so it can be inspected after the routine
// has returned.
struct report {
  std::string name;
  int64_t position;
};
// A global because the handler is a plain function pointer with no context argument. Every test
// that reads it relies on the fixture, or on its own clear, to start from empty.
std::vector<report> reports;

// The name arrives as a pointer and a length, so the string is built from exactly that many
// characters and no terminator is relied on.
void recording_handler(const char* name, const int64_t* info, int64_t length) {
  reports.push_back({std::string(name, static_cast<size_t>(length)), *info});
}

// The handler and the verbose mode belong to the process, not to a test, so the fixture installs
// the recorder before each test and puts both back afterwards.
class MatcopyChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    previous_ = zeb_serv_set_xerbla(recording_handler);
  }
  void TearDown() override {
    zeb_serv_set_xerbla(previous_);
    // Reset here rather than at the end of the tracing test, because TearDown also runs when a
    // failed ASSERT leaves the test body early.
    __atomic_store_n(zeb_serv_verbose_mode(), 0, __ATOMIC_RELAXED);
  }

 private:
  zeb_xerbla_handler previous_ = nullptr;
};

enum class form { by_value, by_address };

// Sizes are signed so that one table can hold the negative values of the by-address cases as well.
struct check_case {
  char ordering, trans;
  int64_t rows, cols, lda, ldb;
  int64_t position;  // 0: valid; for the in-place routine 9 reads as 8
  form only;         // by_address: a negative size, which only that form can carry
};

constexpr form both = form::by_value;  // by_value cases run through both forms

// Many rows carry several errors at once to pin down the order of the checks. For a valid 3 x 5
// row-major matrix a source line has 5 elements, so lda 5 passes and lda 4 gives 7; transposed, a
// result line has 3, so ldb 3 passes and ldb 2 gives 9.
const check_case cases[] = {
    {'X', 'N', 3, 5, 5, 5, 1, both},  // the ordering first, whatever follows
    {'x', 'Q', 3, 5, 0, 0, 1, both},
    {'R', 'Q', 3, 5, 4, 5, 7, both},  // lda is tested before trans
    {'R', 'Q', 3, 5, 5, 5, 2, both},
    {'C', 'T', 3, 5, 3, 5, 0, both},  // column-major, transposed: lda >= 3, ldb >= 5
    {'C', 'T', 3, 5, 2, 5, 7, both},
    {'C', 'T', 3, 5, 3, 4, 9, both},
    {'C', 'N', 3, 5, 3, 3, 0, both},
    {'C', 'n', 3, 5, 3, 2, 9, both},
    {'R', 'N', 3, 5, 5, 5, 0, both},
    {'R', 'R', 3, 5, 5, 4, 9, both},
    {'R', 'T', 3, 5, 5, 3, 0, both},
    {'r', 't', 3, 5, 5, 2, 9, both},
    {'c', 'C', 3, 5, 3, 5, 0, both},
    {'R', 'N', 0, 0, 0, 1, 7, both},  // a zero leading dimension even for an empty matrix
    {'R', 'N', 0, 0, 1, 0, 9, both},
    {'r', 'c', 0, 4, 4, 1, 0, both},
    {'R', 'N', -1, 5, 5, 5, 3, form::by_address},
    {'R', 'N', 3, -1, 5, 5, 4, form::by_address},
    {'C', 'N', 3, -2, 3, 3, 4, form::by_address},
    {'R', 'N', 3, 5, -5, 5, 7, form::by_address},
    {'R', 'N', 3, 5, 5, -5, 9, form::by_address},
    {'R', 'N', -1, -1, -1, -1, 3, form::by_address},
    {'X', 'N', -1, 5, 5, 5, 1, form::by_address},
    {'R', 'Q', 3, 5, 5, -1, 2, form::by_address},  // trans before a negative ldb
    {'R', 'N', 3, 5, 4, -1, 7, form::by_address},  // a short lda before a negative ldb
    {'C', 'T', 3, 5, -1, -1, 7, form::by_address},
};

enum class routine { out_of_place, in_place };

// The in-place routine works on b and ignores a, so the caller can check b for both routines.
void run(routine which, form how, const check_case& c, float* a, float* b) {
  const float alpha = 2.0f;
  if (how == form::by_value) {
    // A negative size would turn into a huge unsigned number here, which is why the caller skips
    // those cases for this form.
    const size_t rows = static_cast<size_t>(c.rows), cols = static_cast<size_t>(c.cols);
    const size_t lda = static_cast<size_t>(c.lda), ldb = static_cast<size_t>(c.ldb);
    if (which == routine::out_of_place)
      ZEB_Somatcopy(c.ordering, c.trans, rows, cols, alpha, a, lda, b, ldb);
    else
      ZEB_Simatcopy(c.ordering, c.trans, rows, cols, alpha, b, lda, ldb);
    return;
  }
  if (which == routine::out_of_place)
    ZEB_SOMATCOPY(&c.ordering, &c.trans, &c.rows, &c.cols, &alpha, a, &c.lda, b, &c.ldb, 1, 1);
  else
    zeb_simatcopy(&c.ordering, &c.trans, &c.rows, &c.cols, &alpha, b, &c.lda, &c.ldb, 1, 1);
}

TEST_F(MatcopyChecks, TheFirstBadArgumentIsReportedAndNothingIsTouched) {
  for (routine which : {routine::out_of_place, routine::in_place})
    for (const check_case& c : cases)
      for (form how : {form::by_value, form::by_address}) {
        if (c.only == form::by_address && how == form::by_value) continue;
        const bool out_of_place = which == routine::out_of_place;
        int64_t expected = c.position;
        // The in-place routine takes one matrix pointer instead of two, so every argument after
        // lda moves down by one.
        if (!out_of_place && expected == 9) expected = 8;
        SCOPED_TRACE(std::string(out_of_place ? "somatcopy " : "simatcopy ") + c.ordering +
                     c.trans + " rows=" + std::to_string(c.rows) +
                     " cols=" + std::to_string(c.cols) + " lda=" + std::to_string(c.lda) + " ldb=" +
                     std::to_string(c.ldb) + (how == form::by_value ? " by value" : " by address"));
        // The accepted cases span at most 15 elements in either matrix, for example 3 lines of 5,
        // so 64 is ample.
        zeb::test::guarded_buffer a(64, 0), b(64, 0);
        a.fill_samples();
        b.fill_samples();
        const std::vector<float> b_before = b.storage();
        // Each call is judged alone; reports left from an earlier case would break the count
        // below.
        reports.clear();
        run(which, how, c, a.data(), b.data());
        // An accepted call may change b, so the comparison with the earlier contents is skipped.
        // The results themselves are tested elsewhere.
        if (expected == 0) {
          EXPECT_TRUE(reports.empty());
          continue;
        }
        // Must stop the test on a mismatch, since the next lines index the first report.
        ASSERT_EQ(reports.size(), 1u);
        // The reported name is the lower-case one without underscore, whichever form was called.
        EXPECT_EQ(reports[0].name, out_of_place ? "zeb_somatcopy" : "zeb_simatcopy");
        EXPECT_EQ(reports[0].position, expected);
        // Compared as bytes because a NaN among the samples would differ from itself under a float
        // comparison.
        EXPECT_TRUE(std::memcmp(b_before.data(), b.storage().data(), b_before.size() * 4) == 0)
            << "a rejected call wrote its matrix";
      }
}

TEST_F(MatcopyChecks, RejectedAndAcceptedCallsAreTraced) {
  __atomic_store_n(zeb_serv_verbose_mode(), 1, __ATOMIC_RELAXED);
  float a[16] = {}, b[16] = {};
  const char bad_ordering = 'X', trans = 'N';
  // 2^32 + 5 is 4294967301; a trace that cut the size to 32 bits would print 5. The bad ordering
  // gets the call rejected, so these rows are never accessed in the small arrays.
  const zeb_int huge_rows = (zeb_int{1} << 32) + 5, cols = 2, lda = 2, ldb = 2;
  const float alpha = 1.5f;
  testing::internal::CaptureStdout();
  zeb_somatcopy_(&bad_ordering, &trans, &huge_rows, &cols, &alpha, a, &lda, b, &ldb, 1, 1);
  ZEB_Somatcopy('R', 'T', 3, 4, 0.5f, a, 4, b, 3);
  zeb_simatcopy_(&bad_ordering, &trans, &huge_rows, &cols, &alpha, b, &lda, &ldb, 1, 1);
  ZEB_Simatcopy('C', 'N', 2, 2, 2.0f, b, 2, 2);
  const std::string printed = testing::internal::GetCapturedStdout();
  // Each line is matched only up to the first address, which differs between runs.
  const std::string expected_lines[] = {
      "ZEB_SOMATCOPY(X, N, 4294967301, 2, 1.500000, ",
      "ZEB_SOMATCOPY(R, T, 3, 4, 0.500000, ",
      "ZEB_SIMATCOPY(X, N, 4294967301, 2, 1.500000, ",
      "ZEB_SIMATCOPY(C, N, 2, 2, 2.000000, ",
  };
  for (const std::string& line : expected_lines)
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\nin\n" << printed;
  // A whole line: the addresses as %p, the sizes as numbers.
  char whole[200];
  std::snprintf(whole, sizeof whole, "ZEB_SOMATCOPY(R, T, 3, 4, 0.500000, %p, 4, %p, 3)",
                static_cast<void*>(a), static_cast<void*>(b));
  EXPECT_NE(printed.find(whole), std::string::npos) << whole << "\nin\n" << printed;
  // Only the two calls with ordering X report; the two valid ones add a trace line but no report.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].position, 1);
  EXPECT_EQ(reports[1].position, 1);
}

TEST(MatcopyExports, SpellingsAreOneFunctionAndInternalRoutinesAreExported) {
  auto address = [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
  for (const char* routine : {"zeb_somatcopy_", "zeb_simatcopy_"}) {
    // Dropping the last character turns zeb_somatcopy_ into zeb_somatcopy, from which the
    // upper-case spelling is made.
    const std::string plain(routine, std::strlen(routine) - 1);
    std::string upper = plain;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Checked first, because two missing symbols would both be null and the comparisons below
    // would pass.
    ASSERT_NE(address(routine), nullptr) << routine;
    EXPECT_EQ(address(plain.c_str()), address(routine)) << plain;
    EXPECT_EQ(address(upper.c_str()), address(routine)) << upper;
  }
  const char* names[] = {"ZEB_Somatcopy",
                         "ZEB_Simatcopy",
                         "zeb_trans_errchk_zeb_somatcopy",
                         "zeb_trans_errchk_zeb_simatcopy",
                         "zeb_trans_zeb_somatcopy",
                         "zeb_trans_zeb_somatcopy2_seq",
                         "zeb_trans_zeb_somatcopy2_par",
                         "zeb_trans_zeb_simatcopy",
                         "zeb_trans_zeb_simatcopy_square_t_par"};
  for (const char* name : names) EXPECT_NE(address(name), nullptr) << name;
  const char* per_family[] = {"zeb_somatcopy",
                              "zeb_somatcopy2_seq",
                              "zeb_somatcopy2_n",
                              "zeb_somatcopy2_t",
                              "zeb_unrollcopy",
                              "ssqtrans_fit_64",
                              "zeb_simatcopy",
                              "zeb_simatcopy_square_n",
                              "zeb_simatcopy_square_t",
                              "ssqtrans",
                              "zeb_simatcopy_mipt_n",
                              "zeb_simatcopy_mipt_t",
                              "xomatcopy_blk_t_one_transpose_kernel_by_src_rows"};
  // Each family is joined with each routine, giving names such as zeb_trans_avx2_ssqtrans. The
  // routines are looked up but not called, so the test does not need a processor that can run
  // every family.
  for (const char* family : {"def", "mc3", "avx2", "avx512"})
    for (const char* routine : per_family) {
      const std::string name = std::string("zeb_trans_") + family + "_" + routine;
      EXPECT_NE(address(name.c_str()), nullptr) << name;
    }
}

}  // namespace
