// ZEB_Somatcopy and its Fortran-style spellings on the family the process
// runs: both storage orders, every transposition letter, alpha in {1, -1, 0,
// 0.5, NaN} over NaN, infinite and subnormal elements, shapes from one
// element to thousands and leading dimensions up to the staged geometry of
// 8192 and 16384 elements. The result must be the naive element loop bit for
// bit, B's padding and everything around B must keep its guard values, and A
// must come back unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "service/zeb_service.h"
#include "tests/transpose_test_support.h"
#include "zeb.h"

namespace {

using zeb::test::expected_image;
using zeb::test::guarded_buffer;

// A matrix of rows x cols, with the leading dimensions padded beyond the
// length of a line of A and of B.
struct public_shape {
  size_t rows, cols, pad_a, pad_b;
};

// The four spellings; the Fortran-style ones take everything by address.
enum class spelling { c_form, fortran_lower, fortran_upper, fortran_plain };

void call(spelling form, char ordering, char trans, size_t rows, size_t cols, float alpha,
          const float* a, size_t lda, float* b, size_t ldb) {
  if (form == spelling::c_form) {
    ZEB_Somatcopy(ordering, trans, rows, cols, alpha, a, lda, b, ldb);
    return;
  }
  const zeb_int r = static_cast<zeb_int>(rows), c = static_cast<zeb_int>(cols);
  const zeb_int la = static_cast<zeb_int>(lda), lb = static_cast<zeb_int>(ldb);
  auto routine = form == spelling::fortran_lower   ? zeb_somatcopy_
                 : form == spelling::fortran_upper ? ZEB_SOMATCOPY
                                                   : zeb_somatcopy;
  routine(&ordering, &trans, &r, &c, &alpha, a, &la, b, &lb, 1, 1);
}

bool row_major(char ordering) { return ordering == 'R' || ordering == 'r'; }
bool transposing(char trans) {
  return trans == 'T' || trans == 't' || trans == 'C' || trans == 'c';
}

void check_public(const public_shape& s, char ordering, char trans, float alpha, spelling form,
                  size_t b_offset = 0) {
  const bool rows_are_lines = row_major(ordering);
  const bool transposes = transposing(trans);
  const size_t line_a = rows_are_lines ? s.cols : s.rows;
  const size_t lines_a = rows_are_lines ? s.rows : s.cols;
  // B is rows x cols, or cols x rows when transposed, in the same order.
  const size_t line_b = rows_are_lines == transposes ? s.rows : s.cols;
  const size_t lines_b = rows_are_lines == transposes ? s.cols : s.rows;
  const size_t lda = line_a + s.pad_a, ldb = line_b + s.pad_b;
  guarded_buffer a(lines_a * lda, 5);
  a.fill_samples();
  guarded_buffer b(lines_b * ldb, b_offset);
  const std::vector<float> a_before = a.storage();

  const bool copies = alpha == 1.0f && (transposes || (line_a == lda && lda == ldb));
  expected_image expected(b);
  for (size_t r = 0; r < s.rows; ++r)
    for (size_t c = 0; c < s.cols; ++c) {
      const float source = a.data()[rows_are_lines ? r * lda + c : c * lda + r];
      size_t at;
      if (transposes)
        at = rows_are_lines ? c * ldb + r : r * ldb + c;
      else
        at = rows_are_lines ? r * ldb + c : c * ldb + r;
      expected.set(at, source, alpha, copies);
    }
  call(form, ordering, trans, s.rows, s.cols, alpha, a.data(), lda, b.data(), ldb);
  EXPECT_EQ(expected.compare(b), "")
      << ordering << trans << " " << s.rows << "x" << s.cols << " lda=" << lda << " ldb=" << ldb
      << " alpha=" << alpha << " spelling " << static_cast<int>(form);
  EXPECT_TRUE(std::memcmp(a_before.data(), a.storage().data(), a_before.size() * sizeof(float)) ==
              0)
      << "A was written";
}

const char orderings[] = {'R', 'C', 'r', 'c'};
const char letters[] = {'N', 'n', 'R', 'r', 'T', 't', 'C', 'c'};
const float alphas[] = {1.0f, -1.0f, 0.0f, 0.5f, NAN};

TEST(Somatcopy, SmallShapesEveryLetterAndAlpha) {
  const public_shape shapes[] = {{1, 1, 0, 0},  {1, 6, 0, 2},   {6, 1, 3, 0},  {2, 3, 0, 0},
                                 {3, 2, 1, 1},  {4, 4, 0, 0},   {5, 7, 2, 3},  {8, 8, 0, 0},
                                 {9, 16, 0, 1}, {16, 17, 4, 0}, {17, 33, 0, 5}};
  int form = 0;
  for (const public_shape& s : shapes)
    for (char ordering : orderings)
      for (char trans : letters)
        for (float alpha : alphas)
          check_public(s, ordering, trans, alpha, static_cast<spelling>(form++ % 4));
}

TEST(Somatcopy, LargeShapesAndLeadingDimensions) {
  // Square powers of two and their neighbours, one side of 1 to 5, the
  // 1000 x 3000 rectangle, column chunks around 4096, and padding that
  // makes the leading dimensions 8192 (staged mode) and 16384.
  const public_shape shapes[] = {
      {1024, 1024, 0, 0}, {1023, 1025, 1, 0}, {2048, 2048, 0, 0},    {1000, 3000, 0, 0},
      {40, 4095, 0, 0},   {20, 4097, 3, 0},   {100, 50, 8142, 8092}, {1, 5000, 0, 0},
      {5000, 1, 0, 0},    {3, 2000, 0, 0},    {5, 999, 0, 0},        {40, 24, 16360, 16344},
  };
  for (const public_shape& s : shapes)
    for (char ordering : {'R', 'C'})
      for (char trans : {'T', 'N'})
        for (float alpha : {1.0f, 0.5f}) check_public(s, ordering, trans, alpha, spelling::c_form);
}

TEST(Somatcopy, StreamedDestinationsOfCollidingSourceLines) {
  // Source lines 32 KiB apart, whose blocks collide in the cache sets, and a
  // destination too large for the cache: blocks that span every source line
  // and prefetch them, in several column chunks, with an odd last chunk.
  const public_shape shapes[] = {{64, 8192, 0, 960}, {40, 8191, 1, 984}};
  for (const public_shape& s : shapes) check_public(s, 'R', 'T', 1.0f, spelling::c_form);
}

TEST(Somatcopy, AlignedAndUnalignedDestinations) {
  const public_shape shapes[] = {{64, 64, 0, 0}, {100, 37, 0, 0}, {33, 1000, 0, 3}};
  for (const public_shape& s : shapes)
    for (size_t offset : {0, 1, 2, 4, 8})
      for (char ordering : {'R', 'C'})
        check_public(s, ordering, 'T', 1.0f, spelling::fortran_lower, offset);
}

TEST(Somatcopy, EmptyShapesTouchNothingAndReportNothing) {
  std::vector<std::string> reports;
  static std::vector<std::string>* sink;
  sink = &reports;
  zeb_xerbla_handler previous = zeb_serv_set_xerbla(
      [](const char* name, const int64_t*, int64_t length) { sink->emplace_back(name, length); });
  guarded_buffer a(16, 0), b(16, 0);
  a.fill_samples();
  const std::vector<float> untouched = b.storage();
  for (char trans : {'N', 'T'}) {
    ZEB_Somatcopy('R', trans, 0, 4, 1.0f, a.data(), 4, b.data(), 4);
    ZEB_Somatcopy('C', trans, 4, 0, 2.0f, a.data(), 4, b.data(), 4);
    const zeb_int zero = 0, four = 4;
    const float alpha = 1.0f;
    zeb_somatcopy_("R", &trans, &four, &zero, &alpha, a.data(), &four, b.data(), &four, 1, 1);
  }
  zeb_serv_set_xerbla(previous);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(std::memcmp(untouched.data(), b.storage().data(), untouched.size() * 4) == 0);
}

}  // namespace
