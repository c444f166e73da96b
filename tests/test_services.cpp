// The service primitives: environment reading, the message catalog and its
// printers, bounded formatting, the spin lock, the exit path and the clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "service/zeb_service.h"

namespace {

TEST(Environment, ValueTooLongForTheBufferCountsAsUnset) {
  setenv("ZEB_TEST_VALUE", "abcde", 1);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // Five characters plus the terminator need six bytes, so the four-byte buffer gets an empty
  // string and the negated length, -5. The six-byte one below is the smallest that succeeds.
  EXPECT_EQ(zeb_serv_getenv("ZEB_TEST_VALUE", buffer, sizeof buffer), -5);
  EXPECT_STREQ(buffer, "");
  char wide[6];
  EXPECT_EQ(zeb_serv_getenv("ZEB_TEST_VALUE", wide, sizeof wide), 5);
  EXPECT_STREQ(wide, "abcde");
  unsetenv("ZEB_TEST_VALUE");
  // An absent variable returns 0 and not a negative number, so a caller can tell "not set" from
  // "set but too long".
  EXPECT_EQ(zeb_serv_getenv("ZEB_TEST_VALUE", wide, sizeof wide), 0);
  EXPECT_STREQ(wide, "");
  // Longer than the 4096 characters the library ever reads: never handed out
  // cut short, even into a buffer that could hold the first 4096.
  std::string huge(5000, 'v');
  setenv("ZEB_TEST_VALUE", huge.c_str(), 1);
  std::vector<char> roomy(8192, 'x');
  // The result is -4096 and not -5000: the length reported stops at the number of characters read.
  // The 'x' fill makes the empty string below prove that a terminator was written.
  EXPECT_EQ(zeb_serv_getenv("ZEB_TEST_VALUE", roomy.data(), 8192), -4096);
  EXPECT_STREQ(roomy.data(), "");
  unsetenv("ZEB_TEST_VALUE");
}

TEST(Environment, RestrictedModeHidesAllButTheLoaderAndLocaleNames) {
  setenv("ZEB_VERBOSE", "1", 1);
  setenv("LANG", "C", 1);
  char buffer[16];
  zeb_serv_set_envmode_variable(1);
  EXPECT_EQ(zeb_serv_get_envmode_variable(), 1);
  EXPECT_EQ(zeb_serv_getenv("ZEB_VERBOSE", buffer, sizeof buffer), 0);
  EXPECT_EQ(zeb_serv_getenv("LANG", buffer, sizeof buffer), 1);
  // The mode stays in force until it is set again, so it has to go back to 0 before ZEB_VERBOSE
  // can be read here and before later tests run in this process.
  zeb_serv_set_envmode_variable(0);
  EXPECT_EQ(zeb_serv_getenv("ZEB_VERBOSE", buffer, sizeof buffer), 1);
  unsetenv("ZEB_VERBOSE");
}

TEST(Messages, CatalogEntriesCarryTheirNumberAndKind) {
  // An entry's number equals its index, so the direct subscripts below reach the message with that
  // number.
  for (int number = 0; number < zeb_msg_count; ++number)
    ASSERT_EQ(zeb_msgtab.entry[number].number, number);
  EXPECT_STREQ(zeb_msgtab.entry[0].format, "\n");
  EXPECT_EQ(zeb_msgtab.entry[1455].kind, zeb_msg_warning);
  EXPECT_EQ(zeb_msgtab.entry[1227].kind, zeb_msg_error);
  EXPECT_STREQ(zeb_msgtab.entry[1227].format, "Orvex Velmor ERROR: CPU %d is not supported.");
}

TEST(Messages, PrintFormatsTheEntryThenANewline) {
  testing::internal::CaptureStdout();
  // The arguments are the stream (0 for stdout, 1 for stderr), the message number, the count of
  // values that follow and the values. The printer adds the newline, which the catalog text lacks.
  zeb_serv_print(0, 1227, 1, 17);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Orvex Velmor ERROR: CPU 17 is not supported.\n");

  testing::internal::CaptureStderr();
  // Entry 0 is itself a newline, and exactly one must come out, not a second one after it.
  zeb_serv_print(1, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n");

  testing::internal::CaptureStdout();
  zeb_serv_print(0, 1, 1, "libzeb.so.2");
  zeb_serv_format_print(0, "%s-%d", 0, "ignored", 1);  // nargs 0 prints nothing
  // Unlike zeb_serv_print, this call adds no newline, so the captured text ends right after
  // "shown-2".
  zeb_serv_format_print(0, "%s-%d", 2, "shown", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Orvex Velmor FATAL ERROR: Cannot load libzeb.so.2.\nshown-2");
}

TEST(Messages, GetMsgGivesTheFormatOrTheFormattedText) {
  // Message 0 reads as an empty string here although its catalog format is a newline. With a count
  // of 0 the format comes back with its %d unexpanded.
  EXPECT_STREQ(zeb_serv_get_msg(0, 0), "");
  EXPECT_STREQ(zeb_serv_get_msg(1227, 0), "Orvex Velmor ERROR: CPU %d is not supported.");
  EXPECT_STREQ(zeb_serv_get_msg(1227, 1, 5), "Orvex Velmor ERROR: CPU 5 is not supported.");
  // Each thread formats into its own buffer.
  std::string other;
  // The text is copied into a std::string inside the thread, because the buffer belongs to that
  // thread and must not be read after it ends.
  std::thread([&] { other = zeb_serv_get_msg(1227, 1, 3); }).join();
  EXPECT_EQ(other, "Orvex Velmor ERROR: CPU 3 is not supported.");
}

TEST(BoundedFormatting, SprintfReportsWhatDoesNotFit) {
  char buffer[8];
  // Seven characters and the terminator fill the eight bytes exactly. One character more returns
  // -1 and empties the buffer instead of leaving a shortened text.
  EXPECT_EQ(zeb_serv_sprintf_s(buffer, sizeof buffer, "%s", "1234567"), 7);
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(zeb_serv_sprintf_s(buffer, sizeof buffer, "%s", "12345678"), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(zeb_serv_sprintf_s(nullptr, 8, "%d", 1), -1);
  EXPECT_EQ(zeb_serv_sprintf_s(buffer, 0, "%d", 1), -1);
}

// A result of -1 covers both a text cut short and a buffer emptied, so kept is what tells the two
// outcomes apart.
struct snprintf_case {
  size_t size, limit;
  size_t text_length;
  int result;
  size_t kept;  // characters left in the buffer
};

TEST(BoundedFormatting, SnprintfCutsAtTheLimitOrEmpties) {
  const snprintf_case cases[] = {
      {450, 449, 600, -1, 449},       // cut at the limit, kept
      {450, 449, 449, 449, 449},      // fits exactly
      {450, 10, 20, -1, 10},          // a limit below the size cuts
      {10, 100, 20, -1, 0},           // too long for the buffer: emptied
      {10, SIZE_MAX, 20, -1, 9},      // unlimited keeps what fits
      {10, SIZE_MAX, 9, 9, 9},
  };
  for (const snprintf_case& c : cases) {
    std::string text(c.text_length, 'a');
    // Sixteen '#' bytes lie beyond the size passed to the formatter, and a write past that size
    // would change one of them.
    std::vector<char> buffer(c.size + 16, '#');
    int result = zeb_serv_snprintf_s(buffer.data(), c.size, c.limit, "%s", text.c_str());
    EXPECT_EQ(result, c.result) << c.size << " " << c.limit << " " << c.text_length;
    EXPECT_EQ(strlen(buffer.data()), c.kept) << c.size << " " << c.limit << " " << c.text_length;
    for (size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "overrun";
  }
}

TEST(BoundedFormatting, AppendingFormatterAdvancesAndStopsAtCapacity) {
  char buffer[12];
  memset(buffer, '#', sizeof buffer);
  size_t remaining = 9;  // nine characters and the terminator
  // remaining counts characters without the terminator: 9 drops to 5 after "abcd" and to 0 after
  // "12345". The terminator then sits at index 9, so index 10 must still hold '#'.
  char* end = zeb_serv_sprintf_char_s(buffer, &remaining, "%s", "abcd");
  EXPECT_EQ(end, buffer + 4);
  EXPECT_EQ(remaining, 5u);
  end = zeb_serv_sprintf_char_s(end, &remaining, "%d", 12345);
  EXPECT_EQ(end, buffer + 9);
  EXPECT_EQ(remaining, 0u);
  EXPECT_STREQ(buffer, "abcd12345");
  remaining = 3;
  // "toolong" has seven characters and only three fit. The pointer still moves to the end of the
  // capacity and remaining becomes 0, but the piece is dropped: the string ends at "abcd".
  end = zeb_serv_sprintf_char_s(buffer + 4, &remaining, "%s", "toolong");
  EXPECT_EQ(end, buffer + 7);
  EXPECT_EQ(remaining, 0u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[10], '#');
}

TEST(SpinLock, TryLockFailsWhileHeldAndLockSerialises) {
  static volatile int32_t word = 0;
  EXPECT_EQ(zeb_serv_trylock(&word), 1);
  EXPECT_EQ(zeb_serv_trylock(&word), 0);
  // The word must be free again before the threads start, or all of them would spin in
  // zeb_serv_lock forever.
  zeb_serv_unlock(&word);

  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        zeb_serv_lock(&word);
        // counter is a plain long, so only the lock keeps increments from being lost; eight
        // threads of 20000 rounds must give 160000.
        counter = counter + 1;
        zeb_serv_unlock(&word);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_EQ(word, 0);
}

TEST(SpinLock, CompareExchangeReturnsTheValueFound) {
  volatile intptr_t target = 5;
  intptr_t expected = 5, desired = 9;
  // The operands go in by address and the result is the value found in target, so the exchange
  // took place exactly when the result equals expected.
  EXPECT_EQ(zeb_serv_cmpxchg(&target, &expected, &desired), 5);
  EXPECT_EQ(target, 9);
  EXPECT_EQ(zeb_serv_cmpxchg(&target, &expected, &desired), 9);  // 9 != 5: unchanged
  EXPECT_EQ(target, 9);
}

// The handler lambda captures nothing, so it leaves the code it was given in this variable.
int exit_code_seen = -1;

TEST(ExitPath, InstalledHandlerReceivesTheCodeAndItsResultIsReturned) {
  zeb_serv_set_exit_handler([](int code) {
    exit_code_seen = code;
    return 40 + code;
  });
  EXPECT_EQ(zeb_serv_exit(3), 43);
  EXPECT_EQ(exit_code_seen, 3);
  zeb_serv_set_exit_handler(nullptr);
  // With the handler removed the call ends the process, so EXPECT_EXIT runs it in a child and
  // checks the exit status there.
  EXPECT_EXIT(zeb_serv_exit(2), ::testing::ExitedWithCode(2), "");
}

TEST(SettingWords, DetermineOnFirstUse) {
  int32_t* verbose = zeb_serv_verbose_mode();
  // The function hands out the address of the global word itself, not a copy, and the interface
  // variant below must give the same address.
  EXPECT_EQ(verbose, &zeb_verbose_val);
  EXPECT_EQ(*verbose, 0);
  EXPECT_EQ(zeb_serv_iface_verbose_mode(), verbose);
  EXPECT_EQ(zeb_serv_cbwr_get(1), zeb_cbwr_branch_off);
  EXPECT_EQ(zeb_serv_cbwr_get(-1), zeb_cbwr_branch_off);
  EXPECT_EQ(zeb_serv_cbwr_get(7), -2);
}

TEST(Clock, CountsSeconds) {
  EXPECT_GT(zeb_serv_get_clocks_frequency(), 0.0);
  double start = zeb_serv_dsecnd();
  // usleep takes microseconds, so this waits 0.02 s. A clock counting milliseconds would report
  // about 20 and break the upper bound of 5.
  usleep(20000);
  double elapsed = zeb_serv_dsecnd() - start;
  // Loose bounds: the point is the unit (seconds), not the precision.
  EXPECT_GT(elapsed, 0.01);
  EXPECT_LT(elapsed, 5.0);
  uint64_t counter = 0;
  zeb_serv_get_cpu_clocks(&counter);
  EXPECT_GT(counter, 0u);
  // A null pointer has to be accepted; the test passes if this call simply returns.
  zeb_serv_get_cpu_clocks(nullptr);
}

}  // namespace
