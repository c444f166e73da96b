// ZEB_Simatcopy and its Fortran-style spellings on the family the process
// runs: square transpositions by block exchange (alpha 1) and by scaled
// element pairs, rectangular ones by cycle following, line moves to a wider
// and to a narrower stride, in both storage orders. Each result is the
// element mapping bit for bit, every element outside the result is
// untouched, the result equals what the out-of-place routine writes, and no
// call allocates from the heap (counted in a child process that traces
// glibc's allocator).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mcheck.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/transpose_test_support.h"
#include "zeb.h"

namespace {

using zeb::test::expected_image;
using zeb::test::guarded_buffer;

struct in_place_shape {
  char ordering, trans;
  size_t rows, cols, lda, ldb;
};

bool transposing(char trans) {
  return trans == 'T' || trans == 't' || trans == 'C' || trans == 'c';
}

// The canonical view: m lines of n elements.
size_t lines_of(const in_place_shape& s) {
  return s.ordering == 'R' || s.ordering == 'r' ? s.rows : s.cols;
}
size_t line_length(const in_place_shape& s) {
  return s.ordering == 'R' || s.ordering == 'r' ? s.cols : s.rows;
}
size_t extent_of(const in_place_shape& s) {
  const size_t m = lines_of(s), n = line_length(s);
  return std::max(m * s.lda, (transposing(s.trans) ? n : m) * s.ldb);
}
// Where canonical element (i, j) ends up.
size_t result_index(const in_place_shape& s, size_t i, size_t j) {
  return transposing(s.trans) ? j * s.ldb + i : i * s.ldb + j;
}

void call_in_place(const in_place_shape& s, float alpha, float* ab, int spelling) {
  if (spelling == 0) {
    ZEB_Simatcopy(s.ordering, s.trans, s.rows, s.cols, alpha, ab, s.lda, s.ldb);
    return;
  }
  const zeb_int rows = static_cast<zeb_int>(s.rows), cols = static_cast<zeb_int>(s.cols);
  const zeb_int lda = static_cast<zeb_int>(s.lda), ldb = static_cast<zeb_int>(s.ldb);
  auto routine = spelling == 1 ? zeb_simatcopy_ : spelling == 2 ? ZEB_SIMATCOPY : zeb_simatcopy;
  routine(&s.ordering, &s.trans, &rows, &cols, &alpha, ab, &lda, &ldb, 1, 1);
}

const in_place_shape shapes[] = {
    // Squares: remainders, exact blocks, the parallel hook's threshold, the
    // two visiting orders of the block core.
    {'R', 'T', 1, 1, 1, 1},
    {'R', 'T', 17, 17, 17, 17},
    {'C', 'T', 32, 32, 32, 32},
    {'R', 'C', 33, 33, 35, 35},
    {'c', 't', 256, 256, 256, 256},
    {'R', 'T', 300, 300, 300, 300},
    {'C', 'T', 1024, 1024, 1024, 1024},
    {'R', 'T', 257, 257, 260, 260},
    // The classical in-place transposition, and with padding in both layouts.
    {'R', 'T', 2, 3, 3, 2},
    {'R', 'T', 2, 3, 4, 5},
    {'C', 'T', 3, 2, 3, 2},
    // Rectangles and squares whose stride changes, both ways.
    {'R', 'T', 7, 13, 13, 7},
    {'C', 'T', 13, 7, 20, 9},
    {'R', 't', 31, 64, 70, 40},
    {'C', 'c', 100, 37, 100, 37},
    {'R', 'T', 40, 40, 40, 45},
    {'C', 'T', 40, 40, 48, 40},
    {'R', 'T', 1, 9, 9, 1},
    {'C', 'T', 9, 1, 9, 1},
    {'R', 'T', 120, 250, 250, 130},
    // Without transposition: one contiguous block, wider and narrower strides.
    {'R', 'N', 9, 9, 9, 9},
    {'C', 'n', 50, 50, 50, 50},
    {'R', 'N', 7, 13, 13, 20},
    {'R', 'R', 7, 13, 20, 13},
    {'C', 'N', 13, 7, 13, 16},
    {'C', 'r', 13, 7, 30, 14},
    {'R', 'N', 40, 40, 40, 41},
    {'R', 'N', 40, 40, 45, 40},
    {'R', 'N', 500, 300, 300, 301},
};

const float alphas[] = {1.0f, -1.0f, 0.0f, 0.5f, NAN};

TEST(Simatcopy, ResultsFollowTheElementMapping) {
  int spelling = 0;
  for (const in_place_shape& s : shapes)
    for (float alpha : alphas) {
      const size_t m = lines_of(s), n = line_length(s);
      guarded_buffer ab(extent_of(s), 0);
      ab.fill_samples();
      const std::vector<float> before(ab.data(), ab.data() + ab.count());
      // Only the square block exchange moves bits without multiplying.
      const bool copies =
          transposing(s.trans) && s.rows == s.cols && s.lda == s.ldb && alpha == 1.0f;
      expected_image expected(ab);
      for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j)
          expected.set(result_index(s, i, j), before[i * s.lda + j], alpha, copies);
      call_in_place(s, alpha, ab.data(), spelling++ % 4);
      EXPECT_EQ(expected.compare(ab), "")
          << s.ordering << s.trans << " " << s.rows << "x" << s.cols << " lda=" << s.lda
          << " ldb=" << s.ldb << " alpha=" << alpha;
    }
}

TEST(Simatcopy, EqualsTheOutOfPlaceResult) {
  for (const in_place_shape& s : shapes)
    for (float alpha : {1.0f, -1.0f, 0.5f, 0.0f}) {
      // No signalling NaNs: alpha 1 may multiply in place and copy out of
      // place, which only a signalling NaN could tell apart.
      guarded_buffer ab(extent_of(s), 0);
      ab.fill_samples(false);
      std::vector<float> source(ab.data(), ab.data() + ab.count());
      std::vector<float> out_of_place(ab.count(), zeb::test::guard_value);
      ZEB_Somatcopy(s.ordering, s.trans, s.rows, s.cols, alpha, source.data(), s.lda,
                    out_of_place.data(), s.ldb);
      ZEB_Simatcopy(s.ordering, s.trans, s.rows, s.cols, alpha, ab.data(), s.lda, s.ldb);
      size_t differences = 0;
      for (size_t i = 0; i < lines_of(s); ++i)
        for (size_t j = 0; j < line_length(s); ++j) {
          const size_t at = result_index(s, i, j);
          differences += zeb::test::bits_of(ab.data()[at]) != zeb::test::bits_of(out_of_place[at]);
        }
      EXPECT_EQ(differences, 0u) << s.ordering << s.trans << " " << s.rows << "x" << s.cols
                                 << " lda=" << s.lda << " ldb=" << s.ldb << " alpha=" << alpha;
    }
}

TEST(Simatcopy, EmptyShapesAndUnknownLettersDoNothing) {
  guarded_buffer ab(64, 0);
  ab.fill_samples();
  const std::vector<float> before = ab.storage();
  ZEB_Simatcopy('R', 'T', 0, 5, 2.0f, ab.data(), 5, 1);
  ZEB_Simatcopy('C', 'N', 5, 0, 2.0f, ab.data(), 5, 5);
  EXPECT_TRUE(std::memcmp(before.data(), ab.storage().data(), before.size() * 4) == 0);
}

// ---------------------------------------------------------------------------
// No heap allocation
// ---------------------------------------------------------------------------

// The child: when this environment variable names a mode, the test program
// runs the copy routines between mtrace() and muntrace() before any test
// starts, and exits. glibc's debugging allocator (preloaded) writes one line
// per allocation to the file named by MALLOC_TRACE. In the "control" mode
// one deliberate allocation shows that the count works.
constexpr const char* probe_variable = "ZEB_TRANSPOSE_ALLOCATION_PROBE";
constexpr const char* malloc_debug_library = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";

void copy_workload(std::vector<float>& a, std::vector<float>& b) {
  float* ab = b.data();
  ZEB_Simatcopy('R', 'T', 640, 640, 1.0f, ab, 640, 640);  // square block exchange
  ZEB_Simatcopy('C', 'T', 300, 300, 2.0f, ab, 300, 300);  // scaled element pairs
  ZEB_Simatcopy('R', 'T', 120, 250, 1.0f, ab, 250, 130);  // cycle following
  ZEB_Simatcopy('C', 'T', 250, 120, 0.5f, ab, 260, 120);
  ZEB_Simatcopy('R', 'N', 300, 200, 1.0f, ab, 200, 210);  // wider stride
  ZEB_Simatcopy('R', 'N', 300, 200, 1.0f, ab, 210, 200);  // narrower stride
  ZEB_Simatcopy('C', 'N', 200, 200, 3.0f, ab, 200, 200);  // one contiguous block
  const zeb_int n = 100, lead = 8192;
  const float one = 1.0f;
  zeb_simatcopy_("R", "T", &n, &n, &one, ab, &n, &n, 1, 1);
  // Out of place: the staged mode's buffer is on the stack.
  ZEB_Somatcopy('R', 'T', 100, 50, 1.0f, a.data(), 8192, b.data(), 8192);
  ZEB_Somatcopy('C', 'T', 1000, 700, 1.0f, a.data(), 1000, b.data(), 700);
  ZEB_Somatcopy('R', 'N', 300, 300, 0.5f, a.data(), 300, b.data(), 310);
  zeb_somatcopy_("C", "T", &n, &n, &one, a.data(), &lead, b.data(), &lead, 1, 1);
}

int allocation_probe() {
  const char* mode = std::getenv(probe_variable);
  if (mode == nullptr) return 0;
  std::vector<float> a(8192 * 100 + 8192, 1.0f), b(8192 * 100 + 8192, 2.0f);
  copy_workload(a, b);  // first calls resolve the processor class and the dispatchers
  mtrace();
  if (std::strcmp(mode, "control") == 0) {
    void* block = std::malloc(40);
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
  }
  copy_workload(a, b);
  muntrace();
  std::_Exit(0);
}

[[maybe_unused]] const int probe_ran = allocation_probe();

// Allocations recorded in an mtrace file: malloc-like lines ("+") and the
// new block of a realloc (">"); -1 when the file is not a trace.
int allocations_in(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  int count = 0;
  bool started = false;
  while (std::getline(in, line)) {
    if (line.rfind("= Start", 0) == 0) started = true;
    if (line.find(" + 0x") != std::string::npos || line.find(" > 0x") != std::string::npos) ++count;
  }
  return started ? count : -1;
}

TEST(Simatcopy, NoCallAllocatesFromTheHeap) {
  if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr)
    GTEST_SKIP() << "under AddressSanitizer the allocator cannot be traced by glibc";
  if (access(malloc_debug_library, R_OK) != 0)
    GTEST_SKIP() << "glibc's debugging allocator " << malloc_debug_library << " is not installed";
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const std::string trace = testing::TempDir() + "zeb_transpose_mtrace_" + std::to_string(getpid());
  auto count_for = [&](const char* mode) {
    std::remove(trace.c_str());
    const zeb::test::child_result child =
        zeb::test::run_child(self, {},
                             {{probe_variable, mode},
                              {"MALLOC_TRACE", trace.c_str()},
                              {"LD_PRELOAD", malloc_debug_library}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    const int count = allocations_in(trace);
    std::remove(trace.c_str());
    return count;
  };
  EXPECT_GE(count_for("control"), 1) << "the allocation count does not work";
  EXPECT_EQ(count_for("calls"), 0) << "a copy routine allocated from the heap";
}

}  // namespace
