// Call tracing: ZEB_VERBOSE and its output file, the header printed once,
// the trace line's exact form, and whole lines under concurrency.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "service/verbose.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"

namespace {

using zeb::test::run_child;

// Splits on newlines and keeps, in order, the lines that begin with the prefix; a last line
// without a newline counts too. Text from elsewhere in the output is dropped, so the tests can
// count and index trace lines directly.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  return lines;
}

const std::regex header_form(
    "ZEB_VERBOSE Velmor [0-9]+( Update [0-9]+)?( Patch [0-9]+)? Product build [0-9]{8} for "
    "Orvex\\(R\\) 64 architecture .+, Lnx [0-9]+\\.[0-9]{2}GHz ilp64 sequential");
// The time is either a number with two decimals in s, ms or us, or a whole number of ns, so
// "500.00us" and "500ns" pass but "500.00ns" does not. Used with regex_match, the pattern must
// cover the whole line, which also rules out trailing text.
const std::regex saxpby_line(
    "ZEB_VERBOSE SAXPBY\\(1000,0x[0-9a-f]+,0x[0-9a-f]+,1,0x[0-9a-f]+,0x[0-9a-f]+,1\\) "
    "[0-9]+(\\.[0-9]{2}(s|ms|us)|ns) CNR:OFF Dyn:1 FastMM:1");

// Lists the four variables on every run, null where a test gives no value, so that each test
// states the full set of settings it depends on.
zeb::test::environment_changes quiet(const char* verbose, const char* file = nullptr) {
  return {{"ZEB_VERBOSE", verbose}, {"ZEB_VERBOSE_OUTPUT_FILE", file}, {"ZEB_CBWR", nullptr},
          {"ZEB_DISABLE_FAST_MM", nullptr}};
}

TEST(Verbose, HeaderOnceThenOneExactLinePerCall) {
  auto child = run_child(ZEB_PROBE_PATH, {"--calls", "2"}, quiet("1"));
  ASSERT_EQ(child.exit_code, 0) << child.err;
  auto lines = lines_starting(child.out, "ZEB_VERBOSE");
  // One header plus one line for each of the two calls. The assertion stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(lines.size(), 3u) << child.out;
  EXPECT_TRUE(std::regex_match(lines[0], header_form)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], saxpby_line)) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], saxpby_line)) << lines[2];
}

TEST(Verbose, FieldsFollowTheSettings) {
  struct {
    zeb::test::environment_changes environment;
    const char* tail;
  } cases[] = {
      {{{"ZEB_DISABLE_FAST_MM", "1"}}, " CNR:OFF Dyn:1 FastMM:0"},
      {{{"ZEB_CBWR", "COMPATIBLE"}}, " CNR:COMPATIBLE Dyn:1 FastMM:1"},
      {{{"ZEB_CBWR", "BRANCH=SSE4_2,STRICT"}}, " CNR:SSE4_2,STRICT Dyn:1 FastMM:1"},
  };
  for (const auto& c : cases) {
    auto environment = quiet("1");
    // The case's entry goes after the one from quiet, so a variable such as ZEB_CBWR appears
    // twice, first null and then with its value. The case relies on the later entry taking effect.
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    auto child = run_child(ZEB_PROBE_PATH, {"--calls", "1"}, environment);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    auto lines = lines_starting(child.out, "ZEB_VERBOSE SAXPBY");
    ASSERT_EQ(lines.size(), 1u) << child.out;
    const std::string tail = c.tail;
    // Only the end of the line is compared, since the addresses and the time before it vary
    // between runs.
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
  }
}

TEST(Verbose, OnlyZeroToTwoInCNotationSwitchesItOn) {
  struct {
    const char* value;
    // "0x2" and "01" count as 2 and 1 because hexadecimal and octal are accepted, while "1x" is
    // refused for its trailing character.
    bool on;
  } cases[] = {{"1", true}, {"2", true}, {"0x2", true}, {"01", true}, {"0", false},
               {"3", false}, {"-1", false}, {"1x", false}, {"", false}, {" ", false}};
  for (const auto& c : cases) {
    auto child = run_child(ZEB_PROBE_PATH, {"--calls", "1"}, quiet(c.value));
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(lines_starting(child.out, "ZEB_VERBOSE SAXPBY").size(), c.on ? 1u : 0u)
        << "ZEB_VERBOSE=\"" << c.value << "\"";
  }
}

TEST(Verbose, SwitchingOnAfterAnUntracedCallTracesTheNextCall) {
  auto child = run_child(ZEB_PROBE_PATH, {"--switch-on"}, quiet(nullptr));
  ASSERT_EQ(child.exit_code, 0) << child.err;
  auto lines = lines_starting(child.out, "ZEB_VERBOSE");
  // A line from the untraced first call would make this three; the traced call's line must come
  // second.
  ASSERT_EQ(lines.size(), 2u) << child.out;
  EXPECT_TRUE(std::regex_match(lines[1], saxpby_line)) << lines[1];
}

TEST(Verbose, UnopenableFileWarnsAndFallsBackToStandardOutput) {
  auto child =
      run_child(ZEB_PROBE_PATH, {"--calls", "2"}, quiet("1", "/nonexistent-dir/zeb/trace.txt"));
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_NE(child.err.find("ZEB_VERBOSE WARNING: Unable to open verbose output file.\n"),
            std::string::npos)
      << child.err;
  EXPECT_EQ(lines_starting(child.out, "ZEB_VERBOSE SAXPBY").size(), 2u);
}

// mkstemp replaces the X's in place, so the name must be a writable array. It also creates the
// file, which stays behind empty for the caller to unlink.
std::string temporary_file_name() {
  char name[] = "/tmp/zeb-verbose-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  return name;
}

// Gives an empty string when the file is empty or cannot be opened, so a missing trace shows up as
// a wrong line count.
std::string file_contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Verbose, ConcurrentLinesStayWholeOnStandardOutputAndInAFile) {
  std::string path = temporary_file_name();
  for (bool to_file : {false, true}) {
    auto child = run_child(ZEB_PROBE_PATH, {"--trace-threads", "8"},
                           quiet("1", to_file ? path.c_str() : nullptr));
    ASSERT_EQ(child.exit_code, 0) << child.err;
    std::string output = to_file ? file_contents(path) : child.out;
    auto lines = lines_starting(output, "ZEB_VERBOSE");
    // One header plus 800 calls, which is 100 for each of the 8 threads. A second header or a lost
    // line changes the count.
    ASSERT_EQ(lines.size(), 801u) << (to_file ? "file" : "stdout");
    EXPECT_TRUE(std::regex_match(lines[0], header_form)) << lines[0];
    // Two lines mixed together can leave the count right, so each line must also match in full.
    for (size_t i = 1; i < lines.size(); ++i)
      ASSERT_TRUE(std::regex_match(lines[i], saxpby_line)) << lines[i];
    if (to_file) {
      EXPECT_EQ(lines_starting(child.out, "ZEB_VERBOSE").size(), 0u);
    }
  }
  unlink(path.c_str());
}

TEST(VerboseTail, TimeFormatsAtTheirBoundaries) {
  struct {
    double seconds;
    // The larger unit is used only above its boundary: exactly 1.0 stays "1000.00ms" and 0.001
    // stays "1000.00us". Zero and negative times both give "0.00s".
    const char* time;
  } cases[] = {{2.5, "2.50s"},        {1.0, "1000.00ms"}, {0.5, "500.00ms"},
               {0.0005, "500.00us"},  {5e-7, "500ns"},    {0.0, "0.00s"},
               {-3.0, "0.00s"},       {0.001, "1000.00us"}};
  for (const auto& c : cases) {
    char tail[400];
    // This runs inside the test program, not a child, so the expected fields need its own settings
    // to give OFF, 1 and 1.
    zeb_serv_verbose_tail(c.seconds, tail, sizeof tail);
    EXPECT_EQ(std::string(tail), std::string(c.time) + " CNR:OFF Dyn:1 FastMM:1") << c.seconds;
  }
}

TEST(VerboseApi, ModeAboveTwoIsRefused) {
  // Copies the value, because comparing through the returned pointer later would not show a
  // change.
  int32_t before = *zeb_serv_verbose_mode();
  EXPECT_EQ(zeb_serv_verbose(3), -1);
  EXPECT_EQ(zeb_serv_verbose(-1), -1);
  EXPECT_EQ(*zeb_serv_verbose_mode(), before);
  EXPECT_EQ(zeb_serv_verbose(0), 0);
}

TEST(VerboseApi, OutputFileNameIsTrimmedAndChecked) {
  std::string path = temporary_file_name();
  EXPECT_EQ(zeb_serv_verbose_output_file((path + "   ").c_str()), 0);
  EXPECT_EQ(std::string(zeb_serv_verbose_output_file_mode()), path);
  testing::internal::CaptureStderr();
  // Trimming leaves nothing of a name made only of spaces, so it gets the same warning as the
  // 5000-character one. One capture spans both calls, hence the text twice.
  EXPECT_EQ(zeb_serv_verbose_output_file("    "), 1);
  EXPECT_EQ(zeb_serv_verbose_output_file(std::string(5000, 'a').c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZEB_VERBOSE WARNING: incorrect output filename: too long or empty\n"
            "ZEB_VERBOSE WARNING: incorrect output filename: too long or empty\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(zeb_serv_verbose_output_file("/nonexistent-dir/x"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZEB_VERBOSE WARNING: Unable to open verbose output file.\n");
  // After a failed open the name reads back empty; the path accepted earlier is not kept.
  EXPECT_STREQ(zeb_serv_verbose_output_file_mode(), "");
  unlink(path.c_str());
}

}  // namespace
