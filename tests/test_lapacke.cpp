// The LAPACKE interface to the SVD: row-major calls give exactly the
// column-major results, superb, the status codes and messages of the C
// layer, the NaN check and its switch, and the transposition helper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/gemm_test_support.h"
#include "tests/lapack_test_support.h"
#include "zeb.h"

namespace {

using zeb::lapack_test::dmatrix;
using zeb::lapack_test::random_matrix;

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float inf_value = std::numeric_limits<float>::infinity();

// A NaN with a payload that no computation produces, for elements that
// must come back untouched.
constexpr uint32_t canary_bits = 0x7fc12345u;

// Copies the bytes instead of converting a value, so the payload in canary_bits is what ends up in
// the float.
float canary() {
  float value;
  std::memcpy(&value, &canary_bits, sizeof value);
  return value;
}

// Compares bits because a NaN is unequal to everything under ==, itself included.
bool is_canary(float value) { return std::memcmp(&value, &canary_bits, sizeof value) == 0; }

// Restores the NaN-check switch that a test changes.
struct nancheck_on_exit {
  // Runs on every way out of the test, including the early return of a failed ASSERT, so later
  // tests in this process start with the check on. It sets 1 rather than the value found on entry.
  ~nancheck_on_exit() { LAPACKE_set_nancheck(1); }
};

// One LAPACKE_sgesvd call on an m x n matrix stored in the given layout.
struct lapacke_run {
  int layout;
  char jobu, jobvt;
  zeb_int m, n, lda, ldu, ldvt;
  std::vector<float> a, s, u, vt, superb;
  // Kept until the call returns, so a result that was never filled in cannot pass for status 0.
  zeb_int info = -999;

  // Element (i, j) of a matrix of this call's layout.
  float at(const std::vector<float>& x, zeb_int ld, zeb_int i, zeb_int j) const {
    // In row-major order ld is the distance between rows, in column-major order between columns:
    // with ld 7, element (2, 1) is at 2 * 7 + 1 = 15 in the first and 2 + 1 * 7 = 9 in the second.
    return layout == LAPACK_ROW_MAJOR ? x[static_cast<size_t>(i * ld + j)]
                                      : x[static_cast<size_t>(i + j * ld)];
  }
};

zeb_int columns_of_u(char jobu, zeb_int m, zeb_int n) {
  // 'O' and 'N' do not use the array u, but 1 keeps the row-major leading dimension and the
  // allocation from being zero.
  return jobu == 'A' ? m : jobu == 'S' ? std::min(m, n) : 1;
}
zeb_int rows_of_vt(char jobvt, zeb_int m, zeb_int n) {
  return jobvt == 'A' ? n : jobvt == 'S' ? std::min(m, n) : 1;
}

// `pad` spare elements in every line of the row-major arrays.
lapacke_run run_lapacke(int layout, char jobu, char jobvt, const dmatrix& a, zeb_int pad) {
  const zeb_int m = a.m, n = a.n, k = std::min(m, n);
  const bool rows = layout == LAPACK_ROW_MAJOR;
  // 'O' puts the vectors into A, so like 'N' it needs neither u nor vt, and a leading dimension of
  // 1 is enough.
  const bool u_wanted = jobu == 'A' || jobu == 'S', vt_wanted = jobvt == 'A' || jobvt == 'S';
  // The three ones hold the places of the leading dimensions set just below, and info keeps its
  // default.
  lapacke_run r{layout, jobu, jobvt, m, n, 1, 1, 1, {}, {}, {}, {}, {}};
  // A line is a row of n elements in one layout and a column of m in the other: a 4x6 matrix with
  // pad 2 gets lda 8 by rows and 4 by columns.
  r.lda = rows ? n + pad : std::max<zeb_int>(1, m);
  // By rows ldu must cover the columns of U, by columns its m rows. For 37x20 with 'S' and pad 3
  // that is 20 + 3 = 23 against 37.
  r.ldu = rows ? columns_of_u(jobu, m, n) + pad : (u_wanted ? std::max<zeb_int>(1, m) : 1);
  // V' has n columns for both 'A' and 'S', so only the column-major value, its row count, depends
  // on which of the two was asked for.
  r.ldvt = rows ? (vt_wanted ? n : 1) + pad : std::max<zeb_int>(1, rows_of_vt(jobvt, m, n));
  // The spare elements stay NaNs while the matrix itself is overwritten below. With the NaN check
  // on, the call gets through only because that check skips the padding.
  r.a.assign(static_cast<size_t>(std::max<zeb_int>(1, rows ? m * r.lda : n * r.lda)), canary());
  // Both layouts round the same doubles to float, so two runs on one matrix start from identical
  // elements; the bit-for-bit comparison rests on this.
  for (zeb_int i = 0; i < m; ++i)
    for (zeb_int j = 0; j < n; ++j)
      r.a[static_cast<size_t>(rows ? i * r.lda + j : i + j * r.lda)] = static_cast<float>(a(i, j));
  r.s.assign(static_cast<size_t>(std::max<zeb_int>(1, k)), canary());
  // The number of lines is m by rows and the column count of U by columns; taking the larger
  // serves both layouts with one formula.
  r.u.assign(static_cast<size_t>(r.ldu * std::max<zeb_int>(m, columns_of_u(jobu, m, n))), canary());
  r.vt.assign(static_cast<size_t>(r.ldvt * std::max<zeb_int>(n, rows_of_vt(jobvt, m, n))),
              canary());
  // One element more than the min(m, n) - 1 that the call fills, so a test can look at the element
  // after the last without leaving the array.
  r.superb.assign(static_cast<size_t>(std::max<zeb_int>(1, k)), canary());
  r.info = LAPACKE_sgesvd(layout, jobu, jobvt, m, n, r.a.data(), r.lda, r.s.data(), r.u.data(),
                          r.ldu, r.vt.data(), r.ldvt, r.superb.data());
  return r;
}

// Stricter than ==, which takes 0 and -0 as equal, and unlike == it accepts two identical NaNs.
bool same_bits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(Lapacke, RowMajorGivesTheColumnMajorResultsBitForBit) {
  struct {
    zeb_int m, n, pad;
  } shapes[] = {{6, 4, 0}, {4, 6, 2}, {37, 20, 3}, {20, 37, 0}, {3, 5, 1}, {5, 3, 0}, {1, 5, 0}};
  // 'O' for both is left out because SGESVD does not allow it: A cannot receive U and V' at once.
  const char pairs[][2] = {{'A', 'A'}, {'S', 'S'}, {'O', 'S'}, {'S', 'O'}, {'N', 'A'},
                           {'A', 'N'}, {'N', 'N'}, {'O', 'N'}, {'N', 'O'}};
  uint64_t seed = 1;
  for (const auto& sh : shapes) {
    // One matrix per shape, shared by all its job pairs.
    dmatrix a = random_matrix(sh.m, sh.n, seed++);
    for (const auto& pair : pairs) {
      const char jobu = pair[0], jobvt = pair[1];
      SCOPED_TRACE(std::to_string(sh.m) + "x" + std::to_string(sh.n) + " " + jobu + jobvt);
      lapacke_run c = run_lapacke(LAPACK_COL_MAJOR, jobu, jobvt, a, 0);
      lapacke_run r = run_lapacke(LAPACK_ROW_MAJOR, jobu, jobvt, a, sh.pad);
      ASSERT_EQ(c.info, 0);
      ASSERT_EQ(r.info, 0);
      const zeb_int m = sh.m, n = sh.n, k = std::min(m, n);
      for (zeb_int i = 0; i < k; ++i) EXPECT_TRUE(same_bits(r.s[i], c.s[i])) << "s " << i;
      // k - 1 elements; for 1x5 k is 1 and nothing is compared.
      for (zeb_int i = 0; i + 1 < k; ++i)
        EXPECT_TRUE(same_bits(r.superb[i], c.superb[i])) << "superb " << i;
      // U wherever it went, then V' wherever it went, then what is left of A.
      const bool u_in_a = jobu == 'O', vt_in_a = jobvt == 'O';
      // 'A' gives all m columns of U, 'S' and 'O' only the first k: for 37x20, 37 columns against
      // 20.
      if (jobu == 'A' || jobu == 'S' || u_in_a)
        for (zeb_int j = 0; j < (jobu == 'A' ? m : k); ++j)
          for (zeb_int i = 0; i < m; ++i) {
            float x = u_in_a ? r.at(r.a, r.lda, i, j) : r.at(r.u, r.ldu, i, j);
            float y = u_in_a ? c.at(c.a, c.lda, i, j) : c.at(c.u, c.ldu, i, j);
            ASSERT_TRUE(same_bits(x, y)) << "U(" << i << "," << j << ")";
          }
      // The mirror case: V' has n rows for 'A' and k for 'S' and 'O', always n elements long.
      if (jobvt == 'A' || jobvt == 'S' || vt_in_a)
        for (zeb_int j = 0; j < n; ++j)
          for (zeb_int i = 0; i < (jobvt == 'A' ? n : k); ++i) {
            float x = vt_in_a ? r.at(r.a, r.lda, i, j) : r.at(r.vt, r.ldvt, i, j);
            float y = vt_in_a ? c.at(c.a, c.lda, i, j) : c.at(c.vt, c.ldvt, i, j);
            ASSERT_TRUE(same_bits(x, y)) << "VT(" << i << "," << j << ")";
          }
      // The spare elements of every row-major line are never written.
      for (zeb_int i = 0; i < m; ++i)
        for (zeb_int j = n; j < r.lda; ++j) EXPECT_TRUE(is_canary(r.a[i * r.lda + j])) << "A pad";
    }
  }
}

TEST(Lapacke, SuperbHoldsMinMnLessOneElements) {
  struct {
    zeb_int m, n;
  } shapes[] = {{6, 4}, {4, 6}, {1, 5}, {5, 1}, {1, 1}};
  for (const auto& sh : shapes) {
    lapacke_run r = run_lapacke(LAPACK_COL_MAJOR, 'N', 'N', random_matrix(sh.m, sh.n, 3), 0);
    ASSERT_EQ(r.info, 0);
    const zeb_int k = std::min(sh.m, sh.n);
    // Elements 0 to k - 2 must have been written. With 6x4 these are 0, 1 and 2, and element 3
    // must still be the canary; with k = 1 element 0 is already the one to stay untouched.
    for (zeb_int i = 0; i < k - 1; ++i) EXPECT_FALSE(is_canary(r.superb[i])) << sh.m << "x" << sh.n;
    EXPECT_TRUE(is_canary(r.superb[k - 1])) << sh.m << "x" << sh.n << " beyond min(m, n) - 1";
  }
}

TEST(Lapacke, TheWorkspaceQueryAnswersTheSameInBothLayouts) {
  dmatrix a = random_matrix(40, 25, 4);
  for (const char* jobs : {"AA", "SO", "NN", "OS"}) {
    float column_answer = 0.0f, row_answer = 0.0f;
    std::vector<float> s(25), u(40 * 40), vt(25 * 25), ac(40 * 25), ar(40 * 25);
    // By columns ldu is at least the 40 rows of U for 'A' and 'S' alike; by rows, further down, it
    // is the column count, 40 for 'A' and 25 for 'S'.
    zeb_int ldu_c = jobs[0] == 'A' || jobs[0] == 'S' ? 40 : 1;
    zeb_int ldvt_c = jobs[1] == 'A' || jobs[1] == 'S' ? 25 : 1;
    zeb_int ldu_r = jobs[0] == 'A' ? 40 : jobs[0] == 'S' ? 25 : 1;
    zeb_int ldvt_r = jobs[1] == 'A' || jobs[1] == 'S' ? 25 : 1;
    // lwork -1 makes the call a query: it computes no SVD and puts the workspace size into the
    // first element of work, here a single float.
    EXPECT_EQ(LAPACKE_sgesvd_work(LAPACK_COL_MAJOR, jobs[0], jobs[1], 40, 25, ac.data(), 40,
                                  s.data(), u.data(), ldu_c, vt.data(), ldvt_c, &column_answer, -1),
              0);
    EXPECT_EQ(LAPACKE_sgesvd_work(LAPACK_ROW_MAJOR, jobs[0], jobs[1], 40, 25, ar.data(), 25,
                                  s.data(), u.data(), ldu_r, vt.data(), ldvt_r, &row_answer, -1),
              0);
    EXPECT_EQ(row_answer, column_answer) << jobs;
    // 3 * min(m, n) + max(m, n), which is 115 floats for 40x25.
    EXPECT_GE(column_answer, 3 * 25 + 40) << jobs;
  }
}

// The C layer's own checks and the Fortran entry's, renumbered.
struct status_case {
  const char* what;
  int layout;
  char jobu, jobvt;
  zeb_int m, n, lda, ldu, ldvt;
  // Minus the position in the C call. The layout comes first there, so SGESVD's parameter p turns
  // into -(p + 1): n is its fourth, hence -5, while the message that SGESVD prints still says 4.
  zeb_int info;
  const char* message;  // printed on standard output, or null
};

// The row-major leading dimensions are refused by the C layer under its own name, the rest after
// the layout by SGESVD. In the third case both lda (4 < 5) and ldu (2 < 3) are too small, which
// pins down that lda is looked at first.
const status_case status_cases[] = {
    {"layout", 100, 'N', 'N', 3, 5, 5, 1, 1, -1, "Wrong parameter 1 in LAPACKE_sgesvd\n"},
    {"row-major ldu", LAPACK_ROW_MAJOR, 'A', 'N', 3, 5, 5, 2, 1, -10,
     "Wrong parameter 10 in LAPACKE_sgesvd_work\n"},
    {"row-major lda before ldu", LAPACK_ROW_MAJOR, 'A', 'N', 3, 5, 4, 2, 1, -7,
     "Wrong parameter 7 in LAPACKE_sgesvd_work\n"},
    {"row-major ldvt", LAPACK_ROW_MAJOR, 'N', 'A', 3, 5, 5, 1, 4, -12,
     "Wrong parameter 12 in LAPACKE_sgesvd_work\n"},
    {"column-major n", LAPACK_COL_MAJOR, 'N', 'N', 3, -1, 3, 1, 1, -5,
     "Parameter 4 was incorrect on entry to SGESVD."},
    {"column-major lda", LAPACK_COL_MAJOR, 'N', 'N', 3, 5, 2, 1, 1, -7,
     "Parameter 6 was incorrect on entry to SGESVD."},
    {"row-major jobu", LAPACK_ROW_MAJOR, 'X', 'N', 3, 5, 5, 1, 1, -2,
     "Parameter 1 was incorrect on entry to SGESVD."},
};

zeb_int call_status_case(const status_case& c) {
  // No element is NaN, so the NaN check cannot answer -6 ahead of the status under test, and 64
  // elements hold each shape in the table.
  std::vector<float> a(64, 0.25f), s(8), u(64), vt(64), superb(8);
  return LAPACKE_sgesvd(c.layout, c.jobu, c.jobvt, c.m, c.n, a.data(), c.lda, s.data(), u.data(),
                        c.ldu, vt.data(), c.ldvt, superb.data());
}

TEST(Lapacke, StatusCodes) {
  for (const status_case& c : status_cases) EXPECT_EQ(call_status_case(c), c.info) << c.what;
  // The middle level: the same layout check under its own name, and a
  // workspace below the minimum at its own position.
  std::vector<float> a(15, 1.0f), s(3), work(4);
  // Passed for both u and vt, which 'N' leaves unused.
  float dummy = 0.0f;
  EXPECT_EQ(LAPACKE_sgesvd_work(7, 'N', 'N', 3, 5, a.data(), 3, s.data(), &dummy, 1, &dummy, 1,
                                work.data(), 4),
            -1);
  // lwork is the fourteenth argument here; 1 is below the minimum for 3x5, though the array itself
  // has 4 elements.
  EXPECT_EQ(LAPACKE_sgesvd_work(LAPACK_COL_MAJOR, 'N', 'N', 3, 5, a.data(), 3, s.data(), &dummy, 1,
                                &dummy, 1, work.data(), 1),
            -14);
}

class LapackeEmpty : public zeb::gemm_test::recording_xerbla {};

// An empty row-major matrix may have lda 0 (it is at least n): nothing is
// transposed, and nothing is reported.
TEST_F(LapackeEmpty, EmptyRowMajorMatricesAreNoError) {
  std::vector<float> a(4, 1.0f), s(4), u(16), vt(16), superb(4);
  // With n = 0 the job 'A' still asks for a 3x3 U, so ldu has to be 3 and u must have room for 9
  // elements.
  EXPECT_EQ(LAPACKE_sgesvd(LAPACK_ROW_MAJOR, 'A', 'N', 3, 0, a.data(), 0, s.data(), u.data(), 3,
                           vt.data(), 1, superb.data()),
            0);
  // The other empty shape: there are no rows, but lda and ldvt must still cover n = 3 columns.
  EXPECT_EQ(LAPACKE_sgesvd(LAPACK_ROW_MAJOR, 'N', 'A', 0, 3, a.data(), 3, s.data(), u.data(), 1,
                           vt.data(), 3, superb.data()),
            0);
  // The status alone would not show a report made along the way, so the recorded calls are counted
  // too.
  EXPECT_EQ(zeb::gemm_test::recorded_reports().calls, 0);
}

TEST(Lapacke, ANanInAIsMinusSixBeforeAnythingElseWhenTheCheckIsOn) {
  nancheck_on_exit restore;
  ASSERT_EQ(LAPACKE_set_nancheck(1), 1);
  for (int layout : {LAPACK_COL_MAJOR, LAPACK_ROW_MAJOR}) {
    std::vector<float> a(24, 0.5f), s(4, canary()), u(36), vt(16), superb(4);
    // Index 7 is inside the matrix in both layouts: element (1, 1) with lda 6 by columns, (1, 3)
    // with lda 4 by rows.
    a[7] = nan_value;
    std::vector<float> before = a;
    zeb_int lda = layout == LAPACK_COL_MAJOR ? 6 : 4;
    EXPECT_EQ(LAPACKE_sgesvd(layout, 'A', 'A', 6, 4, a.data(), lda, s.data(), u.data(), 6,
                             vt.data(), 4, superb.data()),
              -6);
    // Compared as bytes since the NaN in both arrays would make an elementwise == fail.
    EXPECT_EQ(std::memcmp(a.data(), before.data(), a.size() * sizeof(float)), 0);
    // Still the canary, so the call returned before any singular value was stored.
    EXPECT_TRUE(is_canary(s[0]));
  }
  EXPECT_EQ(LAPACKE_set_nancheck(0), 0);
  EXPECT_EQ(LAPACKE_get_nancheck(), 0);
  // The setter returns the switch as it now stands, and any nonzero argument counts as 1.
  EXPECT_EQ(LAPACKE_set_nancheck(5), 1);
  EXPECT_EQ(LAPACKE_get_nancheck(), 1);
}

TEST(Lapacke, NanCheckLooksAtTheMatrixOnly) {
  struct {
    const char* what;
    int layout;
    zeb_int m, n, lda;
    zeb_int row, column;  // where a value goes (-1: none)
    float value;
    zeb_int expected;
  } cases[] = {
      {"long columns, NaN", LAPACK_COL_MAJOR, 20, 3, 25, 19, 2, nan_value, 1},
      {"long columns, NaN in the padding", LAPACK_COL_MAJOR, 20, 3, 25, 22, 1, nan_value, 0},
      {"short columns, NaN", LAPACK_COL_MAJOR, 3, 4, 3, 2, 3, nan_value, 1},
      {"long rows, NaN", LAPACK_ROW_MAJOR, 3, 20, 22, 2, 19, nan_value, 1},
      {"long rows, NaN in the padding", LAPACK_ROW_MAJOR, 3, 20, 22, 1, 21, nan_value, 0},
      {"short rows, NaN", LAPACK_ROW_MAJOR, 4, 3, 3, 3, 2, nan_value, 1},
      {"no NaN", LAPACK_COL_MAJOR, 30, 3, 30, -1, -1, 0.0f, 0},
      {"empty", LAPACK_COL_MAJOR, 0, 3, 1, -1, -1, 0.0f, 0},
  };
  for (const auto& c : cases) {
    const bool rows = c.layout == LAPACK_ROW_MAJOR;
    // The 30 extra elements keep the array nonempty for the case with m = 0 and leave slack after
    // the last line.
    std::vector<float> a(static_cast<size_t>(std::max<zeb_int>(1, (rows ? c.m : c.n) * c.lda + 30)),
                         1.0f);
    // In the padding cases the position is past the matrix but inside lda: row 22 of column 1 with
    // lda 25 is index 47, beyond the 20 rows that count.
    if (c.row >= 0)
      a[static_cast<size_t>(rows ? c.row * c.lda + c.column : c.row + c.column * c.lda)] = c.value;
    EXPECT_EQ(LAPACKE_sge_nancheck(c.layout, c.m, c.n, a.data(), c.lda), c.expected) << c.what;
  }
  // Infinities of both signs in one column sum to NaN, yet are no NaN.
  std::vector<float> a(40 * 2, 1.0f);
  // Indices 3 and 30 are both in column 0, which has 40 elements. A check that only summed the
  // column would take inf - inf for a NaN in the input.
  a[3] = inf_value;
  a[30] = -inf_value;
  EXPECT_EQ(LAPACKE_sge_nancheck(LAPACK_COL_MAJOR, 40, 2, a.data(), 40), 0);
  // Row 10 of column 1, so the infinities in column 0 must not end the search early.
  a[50] = nan_value;
  EXPECT_EQ(LAPACKE_sge_nancheck(LAPACK_COL_MAJOR, 40, 2, a.data(), 40), 1);
  // A null matrix is reported as free of NaNs, not read.
  EXPECT_EQ(LAPACKE_sge_nancheck(LAPACK_COL_MAJOR, 40, 2, nullptr, 40), 0);
}

TEST(Lapacke, TransposeBetweenTheLayouts) {
  // Both leading dimensions exceed what the matrix needs (5 and 3) and differ from each other, so
  // swapping them would show.
  const zeb_int m = 5, n = 3, ld_column = 7, ld_row = 6;
  std::vector<float> column(static_cast<size_t>(ld_column * n)),
      row(static_cast<size_t>(ld_row * m), canary()), back(column.size(), canary());
  // Each element holds its own index, so one that lands in the wrong place is recognised: (2, 1)
  // is column[9] = 9 and must arrive at row[2 * 6 + 1] = row[13].
  for (size_t i = 0; i < column.size(); ++i) column[i] = static_cast<float>(i);
  LAPACKE_sge_trans(LAPACK_COL_MAJOR, m, n, column.data(), ld_column, row.data(), ld_row);
  LAPACKE_sge_trans(LAPACK_ROW_MAJOR, m, n, row.data(), ld_row, back.data(), ld_column);
  for (zeb_int i = 0; i < m; ++i)
    for (zeb_int j = 0; j < n; ++j) {
      EXPECT_EQ(row[i * ld_row + j], column[i + j * ld_column]);
      EXPECT_EQ(back[i + j * ld_column], column[i + j * ld_column]);
    }
  EXPECT_TRUE(is_canary(row[n]));  // beyond the row
  // A null input must simply return; the test passes here by not crashing.
  LAPACKE_sge_trans(LAPACK_COL_MAJOR, m, n, nullptr, ld_column, row.data(), ld_row);
  EXPECT_EQ(LAPACKE_lsame('s', 'S'), 1);
  EXPECT_EQ(LAPACKE_lsame('s', 'a'), 0);
}

// ---------------------------------------------------------------------------
// Child processes: messages, the environment, NaN input without the check,
// and allocation failures
// ---------------------------------------------------------------------------

const char* const child_variable = "ZEB_LAPACKE_CHILD";

// The variable's value names one role, so a child runs just the test meant for it, and in an
// ordinary run, with the variable unset, every child test skips itself.
bool in_child(const char* role) {
  const char* value = std::getenv(child_variable);
  return value != nullptr && std::strcmp(value, role) == 0;
}

TEST(LapackeChild, StatusCases) {
  if (!in_child("status")) GTEST_SKIP() << "runs in a child process only";
  for (const status_case& c : status_cases) {
    std::printf("case %s\n", c.what);
    // Empties the buffer before the call, so the marker comes ahead of a message that reaches the
    // output by another way than this buffer. The parent relies on that order to assign messages
    // to cases.
    std::fflush(stdout);
    call_status_case(c);
  }
}

TEST(LapackeMessages, EachStatusPrintsItsMessage) {
  auto child = zeb::test::run_test_in_child("LapackeChild.StatusCases", child_variable, "status");
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  for (const status_case& c : status_cases) {
    size_t start = child.out.find(std::string("case ") + c.what + "\n");
    ASSERT_NE(start, std::string::npos) << c.what;
    size_t end = child.out.find("case ", start + 1);
    // Cuts out what was printed between this marker and the next. After the last case find gives
    // npos, which as a length means the rest of the output.
    std::string printed = child.out.substr(start, end == std::string::npos ? end : end - start);
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.what << ":\n" << printed;
  }
}

TEST(LapackeChild, ReportTheSwitch) {
  if (!in_child("switch")) GTEST_SKIP() << "runs in a child process only";
  // Written as name=value, the form in which the parent looks it up with reported().
  std::printf("nancheck=%d\n", LAPACKE_get_nancheck());
}

TEST(LapackeSwitch, TheEnvironmentDecidesOnce) {
  // A null value leaves the variable unset. Unset and empty mean on; otherwise the text counts as
  // a number, so "abc" is 0 and turns the check off, while "-3" is nonzero and leaves it on.
  struct {
    const char* value;
    const char* expected;
  } cases[] = {{nullptr, "1"}, {"", "1"}, {"0", "0"}, {"abc", "0"}, {"2", "1"}, {"-3", "1"}};
  for (const auto& c : cases) {
    // A new process for each value, because a process settles the switch from the environment only
    // once.
    auto child = zeb::test::run_test_in_child("LapackeChild.ReportTheSwitch", child_variable,
                                              "switch", {{"LAPACKE_NANCHECK", c.value}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_EQ(zeb::test::reported(child.out, "nancheck"), c.expected)
        << "LAPACKE_NANCHECK=" << (c.value ? c.value : "(unset)");
  }
}

TEST(LapackeChild, NanWithTheCheckOff) {
  if (!in_child("nan")) GTEST_SKIP() << "runs in a child process only";
  alarm(60);  // a hung SVD ends the child with SIGALRM
  std::vector<float> a(24, 0.5f), s(4), u(36), vt(16), superb(4);
  a[7] = nan_value;
  // Any status from 0 up will do, convergence or a count of what did not converge; a negative one
  // would mean that the input was refused, as with -6 when the check is on.
  EXPECT_GE(LAPACKE_sgesvd(LAPACK_COL_MAJOR, 'A', 'A', 6, 4, a.data(), 6, s.data(), u.data(), 6,
                           vt.data(), 4, superb.data()),
            0);
}

TEST(LapackeSwitch, WithTheCheckOffANanGoesToTheSvd) {
  auto child = zeb::test::run_test_in_child("LapackeChild.NanWithTheCheckOff", child_variable,
                                            "nan", {{"LAPACKE_NANCHECK", "0"}});
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  // The exit code is also 0 when the child test skips itself, so the summary line has to show that
  // one test really passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// Off until the test's own arrays exist, and off again before it prints, so only the two calls in
// between see failures.
bool allocations_fail = false;
void* failing_malloc(size_t size) { return allocations_fail ? nullptr : std::malloc(size); }

TEST(LapackeChild, AllocationsFail) {
  if (!in_child("no memory")) GTEST_SKIP() << "runs in a child process only";
  // Replaces the library's allocation hook for the whole process, which is why this runs in a
  // child.
  i_malloc = failing_malloc;
  std::vector<float> a(24, 0.5f), s(4), u(36), vt(16), superb(4), work(200);
  allocations_fail = true;
  // This level allocates the workspace itself, so that is the allocation that fails.
  zeb_int high = LAPACKE_sgesvd(LAPACK_COL_MAJOR, 'N', 'N', 6, 4, a.data(), 6, s.data(), u.data(),
                                1, vt.data(), 1, superb.data());
  // Here the caller supplies the workspace, and the failing allocation is the column-major copy
  // that a row-major matrix needs.
  zeb_int middle = LAPACKE_sgesvd_work(LAPACK_ROW_MAJOR, 'N', 'N', 6, 4, a.data(), 4, s.data(),
                                       u.data(), 1, vt.data(), 1, work.data(), 200);
  allocations_fail = false;
  std::printf("high=%lld\nmiddle=%lld\n", static_cast<long long>(high),
              static_cast<long long>(middle));
}

TEST(LapackeMemory, AllocationFailuresAreReportedAndReturned) {
  auto child =
      zeb::test::run_test_in_child("LapackeChild.AllocationsFail", child_variable, "no memory");
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // The two codes tell the failures apart: -1010 for the workspace, -1011 for the transposed copy.
  EXPECT_EQ(zeb::test::reported(child.out, "high"), "-1010");
  EXPECT_EQ(zeb::test::reported(child.out, "middle"), "-1011");
  EXPECT_NE(child.out.find("Not enough memory to allocate work array in LAPACKE_sgesvd\n"),
            std::string::npos)
      << child.out;
  EXPECT_NE(child.out.find("Not enough memory to transpose matrix in LAPACKE_sgesvd_work\n"),
            std::string::npos)
      << child.out;
}

}  // namespace
