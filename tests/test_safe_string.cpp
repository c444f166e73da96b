// The bounded string and memory routines: every violation reaches the
// installed handler with its code and message, in the order of the checks;
// nothing is written outside the destination (guard bytes around it must
// come back untouched); and the Fortran-style copies pad with blanks.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/safe_string.h"

namespace {

// ---- Recording handlers -------------------------------------------------

struct Reports {
  // Counted rather than flagged, so that a violation reported twice is noticed.
  int calls = 0;
  // A copy of the text, so the checks do not depend on how long the handler's pointer stays valid.
  std::string message;
  int error = 0;
  void* reserved = nullptr;
};

// These are globals because a handler is a plain function pointer and has no place for state of
// its own. Keeping one record per kind shows when a report reaches the wrong handler. They are not
// synchronized, so the threaded test installs other handlers.
Reports string_reports;
Reports memory_reports;

void record(Reports* reports, const char* message, void* reserved, int error) {
  ++reports->calls;
  // A null message is stored as an empty string, since assigning a null pointer to std::string is
  // undefined.
  reports->message = message != nullptr ? message : "";
  reports->error = error;
  reports->reserved = reserved;
}

void record_string(const char* message, void* reserved, int error) {
  record(&string_reports, message, reserved, error);
}

void record_memory(const char* message, void* reserved, int error) {
  record(&memory_reports, message, reserved, error);
}

// Installs the recorders for each test and puts back whatever was there.
class SafeString : public testing::Test {
 protected:
  // The records are cleared before the recorders go in, so each test starts from zero calls. The
  // setters return the handler they replace, which is kept for TearDown().
  void SetUp() override {
    string_reports = Reports();
    memory_reports = Reports();
    previous_string_ = zeb_serv_set_str_constraint_handler_s(record_string);
    previous_memory_ = zeb_serv_set_mem_constraint_handler_s(record_memory);
  }
  // Handlers are shared by the whole process, so they are put back even when a test has replaced
  // the recorders itself.
  void TearDown() override {
    zeb_serv_set_str_constraint_handler_s(previous_string_);
    zeb_serv_set_mem_constraint_handler_s(previous_memory_);
  }

 private:
  zeb_constraint_handler previous_string_ = nullptr;
  zeb_constraint_handler previous_memory_ = nullptr;
};

// Checks that exactly one violation (or none, for code 0) reached the
// handler of the routine's kind, and none the other handler.
void expect_reported(const Reports& own, const Reports& other, int code, const char* message) {
  // Checked before the code is looked at, so a stray report to the other handler also fails the
  // successful cases.
  EXPECT_EQ(other.calls, 0);
  if (code == 0) {
    EXPECT_EQ(own.calls, 0) << "unexpected report: " << own.message;
    // Returning here also keeps the null message of a successful row away from the string
    // comparison below.
    return;
  }
  EXPECT_EQ(own.calls, 1);
  EXPECT_EQ(own.message, message);
  EXPECT_EQ(own.error, code);
  // Reports made by the routines themselves carry no pointer; the test that invokes the handlers
  // directly covers a non-null one.
  EXPECT_EQ(own.reserved, nullptr);
}

// ---- Guarded destination ------------------------------------------------

constexpr size_t guard_size = 16;
// Initial strings must fit here with their terminator, so 31 characters is the longest. Larger
// dmax values appear in rows that are refused or that copy few bytes.
constexpr size_t capacity = 32;
// This character appears in none of the test strings, so a stray copy cannot leave a guard byte
// looking unchanged.
constexpr char guard_byte = '#';

// A destination of `capacity` bytes with guard bytes on both sides, holding
// an initial string.
struct Guarded {
  char bytes[guard_size + capacity + guard_size];
  // The whole block as it was before the call, guards and initial string included; comparisons are
  // made against this, not against the guard byte.
  char snapshot[sizeof bytes];

  // The block is first filled with guard bytes, then the string is placed with its terminator, and
  // the snapshot comes last so that it includes the string. With "old", bytes 16 to 19 hold the
  // string and its terminator, and the other 60 bytes hold '#'.
  explicit Guarded(const char* initial) {
    memset(bytes, guard_byte, sizeof bytes);
    if (initial != nullptr) memcpy(dest(), initial, strlen(initial) + 1);
    memcpy(snapshot, bytes, sizeof bytes);
  }
  char* dest() { return bytes + guard_size; }

  // Every byte outside [dest, dest + extent) is as it was.
  void expect_untouched_outside(size_t extent) const {
    // The extent is capped at the capacity, so a large dmax never excuses a write into the rear
    // guard. An extent of 8 leaves bytes 16 to 23 free to change; an extent of 0 makes begin equal
    // to end, and then all 64 bytes are compared.
    size_t begin = guard_size, end = guard_size + (extent < capacity ? extent : capacity);
    for (size_t i = 0; i < sizeof bytes; ++i) {
      if (i < begin || i >= end) {
        ASSERT_EQ(bytes[i], snapshot[i]) << "byte " << i;
      }
    }
  }
  void expect_untouched() const { expect_untouched_outside(0); }
};

// What the destination must look like afterwards: the whole block unchanged, just its first byte
// set to the terminator, or a given string.
enum class Effect { untouched, emptied, holds };

// Where a string case takes its source from.
enum class Source { text, null, in_buffer };

// ---- strnlen_s ----------------------------------------------------------

struct StrnlenCase {
  const char* label;
  const char* s;
  size_t dmax;
  size_t length;
  int code;
  const char* message;
};

// The rows also fix the order of the checks: a null string counts as length 0 without any report,
// even when the limit is 0 as well, whereas a real string with limit 0 is a violation.
TEST_F(SafeString, StrnlenCountsUpToTheLimit) {
  const StrnlenCase cases[] = {
      {"short string", "abc", 10, 3, 0, nullptr},
      {"limit cuts the count", "abcdefgh", 4, 4, 0, nullptr},
      {"largest limit", "abc", 4096, 3, 0, nullptr},
      {"null string", nullptr, 10, 0, 0, nullptr},
      {"null string before limit 0", nullptr, 0, 0, 0, nullptr},
      {"limit 0", "abc", 0, 0, 401, "strnlen_s: dmax is 0"},
      {"limit above 4096", "abc", 4097, 0, 403, "strnlen_s: dmax exceeds max"},
  };
  for (const StrnlenCase& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp() runs once per test, not per row, so the record has to be cleared here for the count
    // of one call to hold.
    string_reports = Reports();
    EXPECT_EQ(zeb_serv_strnlen_s(c.s, c.dmax), c.length);
    expect_reported(string_reports, memory_reports, c.code, c.message);
  }
  // An unterminated block is never read past the limit.
  const char unterminated[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(zeb_serv_strnlen_s(unterminated, sizeof unterminated), 4u);
}

// ---- strncpy_s and strncat_s --------------------------------------------

struct StringCase {
  const char* label;
  const char* initial;  // the destination's string before the call
  bool null_dest;
  size_t dmax;
  Source source;
  const char* text;  // Source::text
  // May be negative: -4 makes the source begin in the front guard bytes and run into the
  // destination.
  ptrdiff_t offset;  // Source::in_buffer: src = dest + offset
  size_t slen;
  int code;
  const char* message;
  Effect effect;
  const char* result;  // Effect::holds
};

using StringCopy = int (*)(char*, size_t, const char*, size_t);

// Runs one row on a fresh buffer, so rows do not affect each other. It checks the return code,
// then the report, then the bytes outside dmax, and last the effect inside the destination.
void run_string_case(const StringCase& c, StringCopy copy) {
  SCOPED_TRACE(c.label);
  string_reports = Reports();
  Guarded buffer(c.initial);
  char* dest = c.null_dest ? nullptr : buffer.dest();
  // An in-buffer source is computed from the buffer and not from dest, so it stays a valid address
  // even for a row with a null destination.
  const char* src = c.source == Source::text   ? c.text
                    : c.source == Source::null ? nullptr
                                               : buffer.dest() + c.offset;
  EXPECT_EQ(copy(dest, c.dmax, src, c.slen), c.code);
  expect_reported(string_reports, memory_reports, c.code, c.message);
  // A dmax above the maximum is not trusted: nothing may be written then.
  buffer.expect_untouched_outside(c.dmax <= zeb_safe_string_max ? c.dmax : 0);
  switch (c.effect) {
    case Effect::untouched:
      buffer.expect_untouched();
      break;
    case Effect::emptied:
      // Only the first byte is pinned. The routine may change or leave the rest of the dmax bytes.
      EXPECT_EQ(buffer.dest()[0], '\0');
      break;
    case Effect::holds:
      EXPECT_STREQ(buffer.dest(), c.result);
      break;
  }
}

TEST_F(SafeString, StrncpyReportsEachViolationInOrder) {
  using E = Effect;
  using S = Source;
  // Rows with two violations show which check comes first. Violations found before dest and dmax
  // are known to be usable leave the buffer untouched; later ones leave an empty string. "exact
  // fit" needs three characters plus the terminator, so dmax 4 is enough although slen is 10. In
  // "source right after dest" the source starts at offset 4, the first byte past dmax 4, so
  // nothing overlaps and "xy" is copied.
  const StringCase cases[] = {
      // label, initial, null dest, dmax, source, text, offset, slen, code, message, effect, result
      {"dest null", "old", true, 8, S::text, "abc", 0, 3, 400, "strncpy_s: dest is null",
       E::untouched, nullptr},
      {"dmax 0", "old", false, 0, S::text, "abc", 0, 3, 401, "strncpy_s: dmax is 0", E::untouched,
       nullptr},
      {"dmax above max", "old", false, 4097, S::text, "abc", 0, 3, 403,
       "strncpy_s: dmax exceeds max", E::untouched, nullptr},
      {"dmax 0 before src null", "old", false, 0, S::null, nullptr, 0, 3, 401,
       "strncpy_s: dmax is 0", E::untouched, nullptr},
      {"src null", "old", false, 8, S::null, nullptr, 0, 3, 400, "strncpy_s: src is null",
       E::emptied, nullptr},
      {"src null before slen 0", "old", false, 8, S::null, nullptr, 0, 0, 400,
       "strncpy_s: src is null", E::emptied, nullptr},
      {"slen 0", "old", false, 8, S::text, "abc", 0, 0, 401, "strncpy_s: slen is zero", E::emptied,
       nullptr},
      {"slen above max", "old", false, 8, S::text, "abc", 0, 4097, 403,
       "strncpy_s: slen exceeds max", E::emptied, nullptr},
      {"source inside dest", "abcdefgh", false, 16, S::in_buffer, nullptr, 2, 8, 404,
       "strncpy_s: overlapping objects", E::emptied, nullptr},
      {"dest inside source", "abcdefgh", false, 16, S::in_buffer, nullptr, -4, 8, 404,
       "strncpy_s: overlapping objects", E::emptied, nullptr},
      {"overlap before no space", "abcdefgh", false, 4, S::in_buffer, nullptr, 1, 8, 404,
       "strncpy_s: overlapping objects", E::emptied, nullptr},
      {"5 characters into 4 bytes", "old", false, 4, S::text, "abcde", 0, 5, 406,
       "strncpy_s: not enough space for src", E::emptied, nullptr},
      {"no room for the terminator", "old", false, 4, S::text, "abcd", 0, 4, 406,
       "strncpy_s: not enough space for src", E::emptied, nullptr},
      {"fits", "old", false, 8, S::text, "abc", 0, 3, 0, nullptr, E::holds, "abc"},
      {"slen cuts the source", "old", false, 8, S::text, "abcdef", 0, 3, 0, nullptr, E::holds,
       "abc"},
      {"exact fit", "old", false, 4, S::text, "abc", 0, 10, 0, nullptr, E::holds, "abc"},
      {"slen makes it fit", "old", false, 4, S::text, "abcdefgh", 0, 3, 0, nullptr, E::holds,
       "abc"},
      {"empty source", "old", false, 4, S::text, "", 0, 5, 0, nullptr, E::holds, ""},
      {"source right after dest", "abcdxy", false, 4, S::in_buffer, nullptr, 4, 8, 0, nullptr,
       E::holds, "xy"},
  };
  for (const StringCase& c : cases) run_string_case(c, zeb_serv_strncpy_s);
}

TEST_F(SafeString, StrncatReportsEachViolationInOrder) {
  using E = Effect;
  using S = Source;
  // Unlike strncpy_s, the source and slen are checked before dmax, slen 0 is accepted, and of the
  // violations only missing space empties the destination. "abc" plus "def" needs seven bytes with
  // the terminator and fails in six, while "abc" plus "de" needs exactly six. A source at offset 3
  // overlaps because the append starts on the old terminator.
  const StringCase cases[] = {
      // label, initial, null dest, dmax, source, text, offset, slen, code, message, effect, result
      {"dest null", "abc", true, 8, S::text, "de", 0, 2, 400, "strncat_s: dest is null",
       E::untouched, nullptr},
      {"src null", "abc", false, 8, S::null, nullptr, 0, 2, 400, "strncat_s: src is null",
       E::untouched, nullptr},
      {"src null before dmax 0", "abc", false, 0, S::null, nullptr, 0, 2, 400,
       "strncat_s: src is null", E::untouched, nullptr},
      {"slen above max", "abc", false, 8, S::text, "de", 0, 4097, 403,
       "strncat_s: slen exceeds max", E::untouched, nullptr},
      {"slen above max before dmax 0", "abc", false, 0, S::text, "de", 0, 4097, 403,
       "strncat_s: slen exceeds max", E::untouched, nullptr},
      {"dmax 0", "abc", false, 0, S::text, "de", 0, 2, 401, "strncat_s: dmax is 0", E::untouched,
       nullptr},
      {"dmax above max", "abc", false, 4097, S::text, "de", 0, 2, 403,
       "strncat_s: dmax exceeds max", E::untouched, nullptr},
      {"dest unterminated", "abcdefgh", false, 4, S::text, "de", 0, 2, 407,
       "strncat_s: dest unterminated", E::untouched, nullptr},
      {"unterminated before overlap", "abcdefgh", false, 4, S::in_buffer, nullptr, 1, 2, 407,
       "strncat_s: dest unterminated", E::untouched, nullptr},
      {"source inside the dest string", "abc", false, 16, S::in_buffer, nullptr, 1, 2, 404,
       "strncat_s: overlapping objects", E::untouched, nullptr},
      {"source where the append goes", "abc", false, 16, S::in_buffer, nullptr, 3, 2, 404,
       "strncat_s: overlapping objects", E::untouched, nullptr},
      {"not enough space", "abc", false, 6, S::text, "def", 0, 3, 406,
       "strncat_s: not enough space for src", E::emptied, nullptr},
      {"appends", "abc", false, 6, S::text, "de", 0, 2, 0, nullptr, E::holds, "abcde"},
      {"slen cuts the source", "abc", false, 6, S::text, "defgh", 0, 2, 0, nullptr, E::holds,
       "abcde"},
      {"slen 0 appends nothing", "abc", false, 4, S::text, "de", 0, 0, 0, nullptr, E::holds, "abc"},
      {"empty dest", "", false, 4, S::text, "xyz", 0, 3, 0, nullptr, E::holds, "xyz"},
      {"empty source", "abc", false, 4, S::text, "", 0, 3, 0, nullptr, E::holds, "abc"},
  };
  for (const StringCase& c : cases) run_string_case(c, zeb_serv_strncat_s);
}

TEST_F(SafeString, LargestStringSizesAreAccepted) {
  // The last byte becomes the terminator, so the source is one character shorter than the maximum
  // and fills the largest destination exactly. Both dmax and slen are at their limit, not above
  // it.
  std::vector<char> source(zeb_safe_string_max, 'a');
  source.back() = '\0';
  // The extra bytes past the maximum serve as guards behind the destination, since Guarded is too
  // small for this size.
  std::vector<char> dest(zeb_safe_string_max + guard_size, guard_byte);
  EXPECT_EQ(
      zeb_serv_strncpy_s(dest.data(), zeb_safe_string_max, source.data(), zeb_safe_string_max), 0);
  EXPECT_EQ(strlen(dest.data()), zeb_safe_string_max - 1);
  for (size_t i = zeb_safe_string_max; i < dest.size(); ++i) ASSERT_EQ(dest[i], guard_byte);
  EXPECT_EQ(string_reports.calls, 0);
}

// ---- memcpy_s, memcpy_unbounded_s, memmove_unbounded_s ------------------

enum class Routines { all, bounded_only, unbounded_only };

struct MemoryCase {
  const char* label;
  bool null_dest;
  // Lets a row place the destination behind the source, which a source offset alone could not do
  // without leaving the buffer.
  size_t dest_offset;  // dest = buffer + dest_offset
  size_t dmax;
  Source source;  // text: a separate block; in_buffer: buffer + offset
  ptrdiff_t offset;
  size_t smax;
  int code;
  const char* message;
  // Chooses which of the two copy routines run the row; the move test does not look at it.
  Routines routines;
};

using MemoryCopy = int (*)(void*, size_t, const void*, size_t);

// Builds the expected buffer first, then makes the call and compares the two whole blocks, guards
// included. The same comparison therefore covers stray writes, wrong bytes and violations that
// must copy nothing.
void run_memory_case(const MemoryCase& c, MemoryCopy copy) {
  SCOPED_TRACE(c.label);
  memory_reports = Reports();
  // These 31 characters and the terminator occupy the 32 bytes, and the characters all differ, so
  // bytes taken from a wrong offset show up.
  Guarded buffer("0123456789abcdefghijklmnopqrstu");  // fills the capacity
  // As long as the capacity, so the row that copies 32 bytes stays inside this array.
  static const char separate[capacity] = "ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwv";
  char* base = buffer.dest();
  char* dest = c.null_dest ? nullptr : base + c.dest_offset;
  const char* src = c.source == Source::text   ? separate
                    : c.source == Source::null ? nullptr
                                               : base + c.offset;
  // What the buffer holds after a successful copy or move.
  char expected[sizeof buffer.bytes];
  // Taken before the call, because the call changes the buffer. The model uses memmove so that it
  // stays defined when source and destination overlap.
  memcpy(expected, buffer.bytes, sizeof expected);
  if (c.code == 0)
    memmove(expected + guard_size + c.dest_offset,
            c.source == Source::text ? separate : expected + guard_size + c.offset, c.smax);

  EXPECT_EQ(copy(dest, c.dmax, src, c.smax), c.code);
  expect_reported(memory_reports, string_reports, c.code, c.message);
  // A violation copies nothing at all; a copy changes exactly its smax bytes.
  EXPECT_EQ(memcmp(buffer.bytes, expected, sizeof expected), 0);
}

TEST_F(SafeString, MemcpyReportsEachViolationInOrder) {
  using S = Source;
  using R = Routines;
  // Overlap is judged over dmax, not over the bytes really copied: with dmax 16, a source at 12
  // and smax 4, bytes 0 to 3 and 12 to 15 are apart, yet the result is 404. Ranges that merely
  // touch are accepted. Rows with a dmax far beyond the buffer rely on the routine writing no more
  // than smax bytes.
  const MemoryCase cases[] = {
      // label, null dest, dest offset, dmax, source, offset, smax, code, message, routines
      {"dest null", true, 0, 8, S::text, 0, 8, 400, "memcpy_s: dest is NULL", R::all},
      {"dmax 0", false, 0, 0, S::text, 0, 8, 401, "memcpy_s: dmax is 0", R::all},
      {"dmax above 256 MiB", false, 0, zeb_safe_memory_max + 1, S::text, 0, 8, 403,
       "memcpy_s: dmax exceeds max", R::bounded_only},
      {"dmax above 256 MiB without the maximum", false, 0, zeb_safe_memory_max + 1, S::text, 0, 8,
       0, nullptr, R::unbounded_only},
      {"dmax of 256 MiB", false, 0, zeb_safe_memory_max, S::text, 0, 8, 0, nullptr, R::all},
      {"smax 0", false, 0, 8, S::text, 0, 0, 401, "memcpy_s: smax is 0", R::all},
      {"smax 0 before src null", false, 0, 8, S::null, 0, 0, 401, "memcpy_s: smax is 0", R::all},
      {"smax above dmax", false, 0, 8, S::text, 0, 9, 403, "memcpy_s: smax exceeds dmax", R::all},
      {"src null", false, 0, 8, S::null, 0, 8, 400, "memcpy_s: src is NULL", R::all},
      {"source starts inside dest", false, 0, 16, S::in_buffer, 4, 8, 404,
       "memcpy_s: overlap undefined", R::all},
      {"dest starts inside source", false, 4, 8, S::in_buffer, 0, 8, 404,
       "memcpy_s: overlap undefined", R::all},
      {"same start", false, 0, 8, S::in_buffer, 0, 8, 404, "memcpy_s: overlap undefined", R::all},
      {"source inside dmax but past smax", false, 0, 16, S::in_buffer, 12, 4, 404,
       "memcpy_s: overlap undefined", R::all},
      {"source right after dest", false, 0, 8, S::in_buffer, 8, 8, 0, nullptr, R::all},
      {"dest right after source", false, 8, 8, S::in_buffer, 0, 8, 0, nullptr, R::all},
      {"whole capacity", false, 0, capacity, S::text, 0, capacity, 0, nullptr, R::all},
      {"smax below dmax", false, 0, 16, S::text, 0, 5, 0, nullptr, R::all},
  };
  for (const MemoryCase& c : cases) {
    // An untagged row runs through both routines, each time on a new buffer. The unbounded one
    // must report under the same "memcpy_s" text and differs in having no upper limit for dmax.
    if (c.routines != R::unbounded_only) run_memory_case(c, zeb_serv_memcpy_s);
    if (c.routines != R::bounded_only) run_memory_case(c, zeb_serv_memcpy_unbounded_s);
  }
}

TEST_F(SafeString, MemmoveReportsEachViolationInOrderAndMovesOverlaps) {
  using S = Source;
  using R = Routines;
  // Overlap is no violation here. In "overlap, moving up" bytes 0 to 15 go to 3 to 18; a plain
  // forward copy would overwrite byte 3 before reading it, so the result shows whether the
  // direction is right. dmax is checked before smax, and it has no maximum.
  const MemoryCase cases[] = {
      // label, null dest, dest offset, dmax, source, offset, smax, code, message, routines
      {"dest null", true, 0, 8, S::text, 0, 8, 400, "memmove_s: dest is null", R::all},
      {"dmax 0", false, 0, 0, S::text, 0, 8, 401, "memmove_s: dmax is 0", R::all},
      {"dmax 0 before smax 0", false, 0, 0, S::text, 0, 0, 401, "memmove_s: dmax is 0", R::all},
      {"smax 0", false, 0, 8, S::text, 0, 0, 401, "memmove_s: smax is 0", R::all},
      {"smax above dmax", false, 0, 8, S::text, 0, 9, 403, "memmove_s: smax exceeds max", R::all},
      {"src null", false, 0, 8, S::null, 0, 8, 400, "memmove_s: src is null", R::all},
      {"no maximum size", false, 0, zeb_safe_memory_max + 1, S::text, 0, 8, 0, nullptr, R::all},
      {"overlap, moving up", false, 3, 16, S::in_buffer, 0, 16, 0, nullptr, R::all},
      {"overlap, moving down", false, 0, 16, S::in_buffer, 3, 16, 0, nullptr, R::all},
      {"same block", false, 0, 8, S::in_buffer, 0, 8, 0, nullptr, R::all},
      {"separate blocks", false, 0, capacity, S::text, 0, capacity, 0, nullptr, R::all},
  };
  for (const MemoryCase& c : cases) run_memory_case(c, zeb_serv_memmove_unbounded_s);
}

TEST_F(SafeString, PrimitivesFillAndMoveExactlyNBytes) {
  Guarded buffer("0123456789");
  // Gives "****456789". The fill with length 0 that follows must change nothing, and a '!' in the
  // result would show that it did.
  zeb_serv_mem_prim_set(buffer.dest(), 4, '*');
  zeb_serv_mem_prim_set(buffer.dest(), 0, '!');
  // The six bytes "****45" land at positions 2 to 7, between the two leading stars and the
  // trailing "89", which gives "******4589". Copying forward byte by byte would repeat the stars
  // and lose "45".
  zeb_serv_mem_prim_move(buffer.dest() + 2, buffer.dest(), 6);  // up, overlapping
  zeb_serv_mem_prim_move(buffer.dest() + 1, buffer.dest(), 0);
  EXPECT_STREQ(buffer.dest(), "******4589");
  // Ten characters may have changed; the terminator at position 10 must be the original one.
  buffer.expect_untouched_outside(10);
}

// ---- Handlers -----------------------------------------------------------

TEST_F(SafeString, InstallingReturnsThePreviousHandlerAndNullRestoresTheIgnoringOne) {
  // The setter's return value is the one way used here to see the current handler, so installing
  // the next one reveals what null had put in place. Each pair of calls ends with the recorder
  // installed again.
  EXPECT_EQ(zeb_serv_set_str_constraint_handler_s(nullptr), record_string);
  EXPECT_EQ(zeb_serv_set_str_constraint_handler_s(record_string), zeb_serv_ignore_handler_s);
  EXPECT_EQ(zeb_serv_set_mem_constraint_handler_s(nullptr), record_memory);
  EXPECT_EQ(zeb_serv_set_mem_constraint_handler_s(record_memory), zeb_serv_ignore_handler_s);

  // With the ignoring handlers back, a violation only shows in its code.
  zeb_serv_set_str_constraint_handler_s(nullptr);
  zeb_serv_set_mem_constraint_handler_s(nullptr);
  // No terminator at first, so the zero found in the first byte later must come from the refused
  // copy.
  char dest[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(zeb_serv_strncpy_s(dest, sizeof dest, "abcde", 5), 406);
  EXPECT_EQ(dest[0], '\0');
  // The source starts one byte into the four bytes of dmax, so this is an overlap although only
  // two bytes are requested.
  EXPECT_EQ(zeb_serv_memcpy_s(dest, sizeof dest, dest + 1, 2), 404);
  EXPECT_EQ(string_reports.calls, 0);
  EXPECT_EQ(memory_reports.calls, 0);
}

TEST_F(SafeString, InvokePassesMessagePointerAndCodeToItsOwnHandler) {
  // Only the address matters: it has to arrive at the handler unchanged.
  int marker = 0;
  zeb_serv_invoke_safe_str_constraint_handler("a string message", &marker, 7);
  EXPECT_EQ(memory_reports.calls, 0);
  EXPECT_EQ(string_reports.calls, 1);
  EXPECT_EQ(string_reports.message, "a string message");
  EXPECT_EQ(string_reports.reserved, &marker);
  EXPECT_EQ(string_reports.error, 7);

  zeb_serv_invoke_safe_mem_constraint_handler("a memory message", &marker, 9);
  // Still one, so the second call reached the memory handler alone.
  EXPECT_EQ(string_reports.calls, 1);
  EXPECT_EQ(memory_reports.calls, 1);
  EXPECT_EQ(memory_reports.message, "a memory message");
  EXPECT_EQ(memory_reports.reserved, &marker);
  EXPECT_EQ(memory_reports.error, 9);
}

// Atomic because several threads report at the same time. There are two counters since either
// handler may be the current one when a report is made; their sum is what counts.
std::atomic<int> first_counter{0};
std::atomic<int> second_counter{0};
void count_first(const char*, void*, int) { first_counter.fetch_add(1); }
void count_second(const char*, void*, int) { second_counter.fetch_add(1); }

TEST_F(SafeString, HandlersCanBeReplacedWhileOtherThreadsReportViolations) {
  constexpr int reports_per_thread = 20000;
  constexpr int reporting_threads = 3;
  // The counters live as long as the process, so a repeated run of this test has to reset them.
  first_counter = 0;
  second_counter = 0;
  // Installed before any thread starts. Otherwise early reports would reach record_string, which
  // updates a plain struct without synchronization and would be missing from the total.
  zeb_serv_set_str_constraint_handler_s(count_first);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // Begins with the second handler, since the first is already installed, and alternates until
    // the reporters are finished.
    for (bool first = false; !done.load(); first = !first)
      zeb_serv_set_str_constraint_handler_s(first ? count_first : count_second);
  });
  std::vector<std::thread> reporters;
  for (int t = 0; t < reporting_threads; ++t)
    reporters.emplace_back([] {
      // A limit of 0 is a violation that reports exactly once, so each call adds one to the total.
      for (int i = 0; i < reports_per_thread; ++i) zeb_serv_strnlen_s("x", 0);
    });
  // The reporters are joined before the swapper is told to stop, so handlers keep changing as long
  // as reports are being made.
  for (std::thread& reporter : reporters) reporter.join();
  done = true;
  swapper.join();
  // Every violation reached one of the installed handlers, never a torn one.
  EXPECT_EQ(first_counter + second_counter, reporting_threads * reports_per_thread);
}

// ---- Fortran-style strings ----------------------------------------------

struct FortranCase {
  const char* label;
  const char* first;
  // The lengths are signed, so rows can pass negative ones, which are expected to act like 0.
  int64_t first_length;
  const char* second;  // strcat2 only
  int64_t second_length;
  int64_t dlen;
  const char* result;  // the dlen characters of dst
};

void expect_fortran_result(const Guarded& buffer, const FortranCase& c) {
  // A negative dlen is mapped to 0 before the cast, since -1 as size_t would be a huge length.
  size_t length = c.dlen > 0 ? static_cast<size_t>(c.dlen) : 0;
  // Compared by length, because the destination has no terminator to stop at; trailing blanks
  // count as part of the result.
  EXPECT_EQ(std::string(buffer.bytes + guard_size, length), c.result);
  // No terminator and nothing else past dlen.
  buffer.expect_untouched_outside(length);
}

TEST_F(SafeString, FortranCopyPadsWithBlanks) {
  // The given length decides, not the terminator: "ABC" with length 0 or -2 yields four blanks for
  // dlen 4. With dlen 0 or -1 nothing at all may be written.
  const FortranCase cases[] = {
      // label, src, slen, -, -, dlen, result
      {"ABC into length 6", "ABC", 3, nullptr, 0, 6, "ABC   "},
      {"cut to dlen", "ABCDEF", 6, nullptr, 0, 3, "ABC"},
      {"same length", "ABC", 3, nullptr, 0, 3, "ABC"},
      {"empty source", "ABC", 0, nullptr, 0, 4, "    "},
      {"negative slen", "ABC", -2, nullptr, 0, 4, "    "},
      {"dlen 0", "ABC", 3, nullptr, 0, 0, ""},
      {"negative dlen", "ABC", 3, nullptr, 0, -1, ""},
  };
  for (const FortranCase& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty initial string leaves one terminator and then guard bytes, so for dlen 0 even that
    // first byte is checked for change.
    Guarded buffer("");
    // The destination length comes before the source length in the call, the reverse of their
    // order in the rows.
    zeb_serv_strcpy(buffer.dest(), c.first, c.dlen, c.first_length);
    expect_fortran_result(buffer, c);
  }
}

TEST_F(SafeString, FortranConcatenationFillsThenPads) {
  // The first string has priority and the second takes what is left: with dlen 3, "AB" leaves one
  // place and only "C" follows. "ZEB_" and "SGESVD" make ten characters, cut to the first eight.
  // Blanks appear only when both strings together are shorter than dlen.
  const FortranCase cases[] = {
      // label, src1, len1, src2, len2, dlen, result
      {"both fit", "AB", 2, "CD", 2, 6, "ABCD  "},
      {"exact fit", "AB", 2, "CD", 2, 4, "ABCD"},
      {"second cut", "AB", 2, "CD", 2, 3, "ABC"},
      {"first cut", "AB", 2, "CD", 2, 1, "A"},
      {"empty first", "", 0, "CD", 2, 4, "CD  "},
      {"empty second", "AB", 2, "", 0, 3, "AB "},
      {"routine name", "ZEB_", 4, "SGESVD", 6, 8, "ZEB_SGES"},
      {"dlen 0", "AB", 2, "CD", 2, 0, ""},
  };
  for (const FortranCase& c : cases) {
    SCOPED_TRACE(c.label);
    Guarded buffer("");
    // Both source lengths follow dlen, in the order of the strings. They are all plain integers,
    // so the compiler would not notice a swap.
    zeb_serv_strcat2(buffer.dest(), c.first, c.second, c.dlen, c.first_length, c.second_length);
    expect_fortran_result(buffer, c);
  }
}

}  // namespace
