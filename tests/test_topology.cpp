// Thread counts, topology, MPI processes per node and data-cache sizes.
//
// Each of these is decided once per process, so every case runs in a child:
// the test program starts itself with ZEB_TOPOLOGY_PROBE naming what to ask,
// and a constructor answers, one "key=value" line each, before any test runs.
// The expectations are worked out here from /proc/cpuinfo, the affinity mask
// and cpuid, independently of the library.
#include <cpuid.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "service/topology.h"
#include "service/zeb_service.h"
#include "tests/child_process.h"
#include "zeb.h"

namespace {

using zeb::test::environment_changes;
using zeb::test::reported;
using zeb::test::run_child;

constexpr const char* probe_variable = "ZEB_TOPOLOGY_PROBE";

// Levels asked of zeb_serv_get_cache_size, around the valid range 0..4.
constexpr int lowest_level_asked = -1;
// The probe prints and the test checks with the same two bounds, so -1 and 5 exercise the
// out-of-range answer on both ends. Change the bounds only here, or a key will be checked that was
// not printed.
constexpr int highest_level_asked = 5;

// Threads that make their first query at the same moment in the race probe.
constexpr int racing_threads = 16;

// ---- The probe side --------------------------------------------------------

void print_thread_answers(const char* stage) {
  // Keys carry the stage as a prefix, for example "first.max", so that several rounds can share
  // one output. The test rebuilds the same prefix to look them up.
  printf("%s.max=%d\n", stage, zeb_serv_get_max_threads());
  printf("%s.public=%d,%d,%d,%d\n", stage, zeb_get_max_threads(), zeb_get_max_threads_(),
         ZEB_GET_MAX_THREADS(), ZEB_Get_Max_Threads());
  printf("%s.domain_max=%d,%d\n", stage, zeb_serv_domain_get_max_threads(0),
         zeb_serv_domain_get_max_threads(1));
  printf("%s.dynamic=%d\n", stage, zeb_serv_get_dynamic());
  printf("%s.stripes=%d\n", stage, zeb_serv_get_num_stripes());
  printf("%s.in_parallel=%d\n", stage, zeb_serv_omp_in_parallel());
  printf("%s.layer=%d\n", stage, zeb_serv_get_thread_layer());
}

// The order of the rounds is the point: "first" must be printed before anything reads the thread
// settings, the second round after they are read, and the last after explicit requests for 8
// threads, no dynamic adjustment and 4 stripes. The test expects the same answers in all three.
void probe_threads() {
  print_thread_answers("first");
  zeb_serv_get_nlogicalcores();  // the thread settings are read here
  print_thread_answers("after_topology");
  zeb_serv_set_num_threads(8);
  zeb_serv_set_dynamic(0);
  zeb_serv_set_num_stripes(4);
  zeb_serv_mpi_safe();
  // These two setters also return a value, so it is printed and checked (1 for both) besides the
  // getters' answers.
  printf("domain_set=%d\n", zeb_serv_domain_set_num_threads(8, 1));
  printf("set_local=%d\n", zeb_serv_set_num_threads_local(8));
  print_thread_answers("after_requests");
}

void probe_ppn() {
  printf("first=%d\n", zeb_serv_mpi_get_ppn());
  // No case expects 12, so a second answer of 12 can only mean that the environment was read
  // again.
  setenv("ZEB_MPI_PPN", "12", 1);
  printf("second=%d\n", zeb_serv_mpi_get_ppn());
}

// Counts the processors the calling thread may run on. The probe uses it inside the child and the
// topology test in the parent, so the two can be compared; -1 marks a failed call and cannot be
// mistaken for a count.
int affinity_count() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return -1;
  return CPU_COUNT(&mask);
}

void print_topology() {
  printf("packages=%d\n", zeb_serv_get_ncpus());
  printf("cores_per_package=%d\n", zeb_serv_get_ncorespercpu());
  printf("logical=%d\n", zeb_serv_get_nlogicalcores());
  printf("ht=%d\n", zeb_serv_get_ht());
}

// With `pinned`, the probe first restricts itself to the first processor of
// its mask, as a launcher that binds ranks would.
void probe_topology(bool pinned) {
  // This copy is the reference for mask_kept. When pinning, it is overwritten with the narrowed
  // mask, so the final comparison is against the binding the probe chose and not the mask it
  // started with.
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  if (pinned) {
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    // The set is emptied before the one bit is put back: a mask of processors 2, 3 and 6 becomes
    // just 2.
    CPU_ZERO(&before);
    CPU_SET(first, &before);
    sched_setaffinity(0, sizeof before, &before);
  }
  // Taken after any pinning and before the library is asked, because the test derives its fallback
  // expectation from the mask the library will see.
  printf("mask_count=%d\n", affinity_count());
  print_topology();
  // The mask is read again once the queries are done. Comparing whole sets and not counts also
  // catches a thread left on a different processor with the same number of bits.
  cpu_set_t after;
  sched_getaffinity(0, sizeof after, &after);
  printf("mask_kept=%d\n", CPU_EQUAL(&before, &after) ? 1 : 0);
}

// The reproducibility branch comes from ZEB_CBWR, as the test set it.
void probe_caches() {
  // Element 0 receives the number of levels and elements 1 and up the sizes, hence one more
  // element than there are levels.
  int64_t info[zeb_cache_max_levels + 1];
  zeb_serv_cache_info(info);
  printf("levels=%lld\n", static_cast<long long>(info[0]));
  for (int level = 1; level <= zeb_cache_max_levels; ++level)
    printf("size%d=%lld\n", level, static_cast<long long>(info[level]));
  for (int level = lowest_level_asked; level <= highest_level_asked; ++level)
    printf("at%d=%lld\n", level, static_cast<long long>(zeb_serv_get_cache_size(level)));
  int branch = zeb_serv_cbwr_get(1);
  printf("branch=%d\n", branch);
  // Only the automatic branch makes the expected sizes depend on the processor class, so the key
  // is printed for that branch alone.
  if (branch == zeb_cbwr_branch_auto) printf("class=%d\n", zeb_serv_cpu_detect());
}

// Shared by all racing threads; probe_race must initialise it before it creates the first one.
pthread_barrier_t start_line;
// One slot per thread. Each thread writes only its own and the slots are read after the joins, so
// no lock is needed.
struct race_answer {
  int logical, cores, packages;
  long long level1, last;
};

void* race_once(void* slot) {
  // Must come before any library call. Without it an early thread could finish the first query
  // before the others have started, and nothing would be raced.
  pthread_barrier_wait(&start_line);
  race_answer* answer = static_cast<race_answer*>(slot);
  // Every thread asks in the same order, so they all meet on the same first query.
  answer->logical = zeb_serv_get_nlogicalcores();
  answer->cores = zeb_serv_get_ncorespercpu();
  answer->packages = zeb_serv_get_ncpus();
  answer->level1 = zeb_serv_get_cache_size(1);
  answer->last = zeb_serv_get_cache_size(0);
  return nullptr;
}

// Nothing here may ask the library anything before the threads run, or the first query would
// already be settled when they arrive.
void probe_race() {
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  pthread_barrier_init(&start_line, nullptr, racing_threads);
  std::vector<pthread_t> ids(racing_threads);
  // Sized in full up front, so the slot addresses handed to the threads stay valid.
  std::vector<race_answer> answers(racing_threads);
  for (int i = 0; i < racing_threads; ++i) pthread_create(&ids[i], nullptr, race_once, &answers[i]);
  for (pthread_t id : ids) pthread_join(id, nullptr);
  int agreeing = 0;
  // Each comparison adds 0 or 1, and slot 0 agrees with itself. Full agreement therefore gives 16,
  // one odd thread gives 15, and an odd thread 0 gives as little as 1.
  for (const race_answer& answer : answers)
    agreeing += answer.logical == answers[0].logical && answer.cores == answers[0].cores &&
                answer.packages == answers[0].packages && answer.level1 == answers[0].level1 &&
                answer.last == answers[0].last;
  printf("agreeing=%d\n", agreeing);
  print_topology();
  printf("at1=%lld\n", static_cast<long long>(zeb_serv_get_cache_size(1)));
  cpu_set_t after;
  sched_getaffinity(0, sizeof after, &after);
  printf("mask_kept=%d\n", CPU_EQUAL(&before, &after) ? 1 : 0);
}

// Runs before main. Without the variable it returns at once and the tests run as usual; with it
// the process answers and exits here, so a child never starts the test framework and cannot spawn
// children of its own.
__attribute__((constructor)) void answer_as_probe() {
  const char* mode = getenv(probe_variable);
  if (mode == nullptr) return;
  // A mode that matches no line prints nothing and still exits with 0, so a misspelt mode shows up
  // in the value checks and not in the exit code.
  if (strcmp(mode, "threads") == 0) probe_threads();
  if (strcmp(mode, "ppn") == 0) probe_ppn();
  if (strcmp(mode, "topology") == 0) probe_topology(false);
  if (strcmp(mode, "topology-pinned") == 0) probe_topology(true);
  if (strcmp(mode, "caches") == 0) probe_caches();
  if (strcmp(mode, "race") == 0) probe_race();
  // _exit does not flush stdio, and output to a pipe or file is held in a buffer, so without this
  // call the answers would be lost.
  fflush(stdout);
  _exit(0);
}

// ---- The test side ---------------------------------------------------------

std::string self_path() {
  char path[4096];
  // readlink adds no terminator; one byte is held back so that path[length] stays inside the array
  // even when the buffer is filled.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  return path;
}

// The changes are taken by value because the mode is appended to them. Only a pointer to the
// mode's text is stored, which is valid since the caller's string outlives the call to run_child.
zeb::test::child_result probe(const std::string& mode, environment_changes changes = {}) {
  changes.push_back({probe_variable, mode.c_str()});
  return run_child(self_path(), {}, changes);
}

// An absent key becomes -999 and not -1, because -1 is a genuine answer of several queries.
// std::stoll stops at the first character that is not part of the number, so lists such as "1,1"
// are compared as text through reported instead.
long long number(const std::string& output, const std::string& key) {
  std::string text = reported(output, key);
  return text.empty() ? -999 : std::stoll(text);
}

// Cases print as their names in failure messages.
template <class Case>
void print_case_name(const Case& c, std::ostream* os) {
  *os << c.name;
}

// ---- Thread counts ----

struct thread_case {
  // Also used as the suffix of the generated test name, so it must be unique in its table and made
  // of letters, digits and underscores.
  const char* name;
  environment_changes environment;
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the same namespace as
// the type. The same holds for the other PrintTo overloads.
void PrintTo(const thread_case& c, std::ostream* os) { print_case_name(c, os); }

class ThreadCounts : public ::testing::TestWithParam<thread_case> {};

TEST_P(ThreadCounts, AnswersAreSequentialWhateverTheEnvironmentSays) {
  auto child = probe("threads", GetParam().environment);
  ASSERT_EQ(child.exit_code, 0) << child.err;
  for (const char* stage : {"first", "after_topology", "after_requests"}) {
    // The same checks run three times, so a failure message needs the stage to tell which round it
    // came from.
    SCOPED_TRACE(stage);
    std::string prefix = std::string(stage) + ".";
    EXPECT_EQ(reported(child.out, prefix + "max"), "1") << child.out;
    EXPECT_EQ(reported(child.out, prefix + "public"), "1,1,1,1");
    EXPECT_EQ(reported(child.out, prefix + "domain_max"), "1,1");
    EXPECT_EQ(reported(child.out, prefix + "dynamic"), "1");
    EXPECT_EQ(reported(child.out, prefix + "stripes"), "1");
    EXPECT_EQ(reported(child.out, prefix + "in_parallel"), "0");
    EXPECT_EQ(reported(child.out, prefix + "layer"), "1");
  }
  EXPECT_EQ(reported(child.out, "domain_set"), "1");
  EXPECT_EQ(reported(child.out, "set_local"), "1");
}

// No row carries an expected value, since all of them must give the same sequential answers. A
// null value removes the variable, which keeps settings of the shell that runs the tests out of
// the child.
const thread_case thread_cases[] = {
    {"NoSettings",
     {{"ZEB_NUM_THREADS", nullptr}, {"OMP_NUM_THREADS", nullptr}, {"ZEB_DYNAMIC", nullptr}}},
    {"LibraryThreads", {{"ZEB_NUM_THREADS", "8"}, {"OMP_NUM_THREADS", nullptr}}},
    {"OpenMpThreads", {{"ZEB_NUM_THREADS", nullptr}, {"OMP_NUM_THREADS", "4"}}},
    {"EverySetting",
     {{"ZEB_NUM_THREADS", "16"},
      {"OMP_NUM_THREADS", "2"},
      {"ZEB_NUM_STRIPES", "4"},
      {"ZEB_DOMAIN_NUM_THREADS", "ZEB_DOMAIN_ALL=4, ZEB_DOMAIN_BLAS=2"},
      {"ZEB_DYNAMIC", "FALSE"},
      {"R_MPI_THREAD_LEVEL", "3"}}},
};

INSTANTIATE_TEST_SUITE_P(Environments, ThreadCounts, ::testing::ValuesIn(thread_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Equal addresses show that the spellings are aliases of one function; separate wrappers returning
// the same number would fail here. The second loop asks only that the other names can be found by
// the dynamic linker.
TEST(ThreadCountsExports, EveryPublicSpellingIsOneFunction) {
  void* base = dlsym(RTLD_DEFAULT, "zeb_get_max_threads");
  ASSERT_NE(base, nullptr);
  for (const char* name : {"zeb_get_max_threads_", "ZEB_GET_MAX_THREADS", "ZEB_Get_Max_Threads"})
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), base) << name;
  for (const char* name :
       {"zeb_serv_get_max_threads", "zeb_serv_mpi_get_ppn", "zeb_serv_cache_info",
        "ZEB_Read_ThreadENV_Count_Cores", "zeb_get_env_int", "zeb_serv_libc_is_static"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

// ---- MPI processes per node ----

constexpr const char* ppn_names[] = {"ZEB_MPI_PPN", "R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE",
                                     "R_MPI_PIN_MAPPING", "OMPI_COMM_WORLD_LOCAL_SIZE",
                                     "MPI_LOCALNRANKS"};

struct ppn_case {
  const char* name;
  environment_changes environment;  // on top of all five sources removed
  int expected;
};

// A pin mapping as a launcher writes it for `ranks` ranks: "n:0 0,1 1,...".
std::string pin_mapping(int ranks) {
  // Builds the text rank by rank, with a comma before all but the first: pin_mapping(3) gives "3:0
  // 0,1 1,2 2".
  std::string text = std::to_string(ranks) + ":";
  for (int rank = 0; rank < ranks; ++rank)
    text += (rank ? "," : "") + std::to_string(rank) + " " + std::to_string(rank);
  return text;
}
// ppn_cases stores a pointer into this string, so it needs static lifetime and must be defined
// above that table, because objects in one source file are initialised in order.
const std::string long_pin_mapping = pin_mapping(128);  // about 900 characters

void PrintTo(const ppn_case& c, std::ostream* os) { print_case_name(c, os); }

class MpiProcessesPerNode : public ::testing::TestWithParam<ppn_case> {};

TEST_P(MpiProcessesPerNode, FirstValidSourceWinsAndIsKept) {
  const ppn_case& c = GetParam();
  environment_changes environment;
  // All five sources are removed first and the case's own entries appended after, so a launcher
  // that started the tests cannot supply a value the case did not name.
  for (const char* name : ppn_names) environment.push_back({name, nullptr});
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  auto child = probe("ppn", environment);
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(number(child.out, "first"), c.expected) << child.out;
  // The answer is decided once: a later ZEB_MPI_PPN=12 changes nothing.
  EXPECT_EQ(number(child.out, "second"), c.expected) << child.out;
}

// An expected -1 means that no source was valid. The whole text has to be a positive number that
// fits an int: "+4" counts, while "4x", "5 " and 2147483648 are passed over. For the pin mapping
// only the number before the colon counts, so "3:0 0" gives 3 although it lists one rank.
const ppn_case ppn_cases[] = {
    {"NoSource", {}, -1},
    {"OwnSetting", {{"ZEB_MPI_PPN", "4"}}, 4},
    {"OwnSettingWithSign", {{"ZEB_MPI_PPN", "+4"}}, 4},
    {"TrailingGarbageFallsThrough",
     {{"ZEB_MPI_PPN", "4x"}, {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"}},
     6},
    {"TrailingGarbageAlone", {{"ZEB_MPI_PPN", "4x"}}, -1},
    {"ZeroFallsThrough",
     {{"ZEB_MPI_PPN", "0"}, {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"}},
     6},
    {"NegativeFallsThrough",
     {{"ZEB_MPI_PPN", "-3"}, {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"}},
     6},
    // Beyond 32 bits: rejected, not wrapped (4294967300 would wrap to 4).
    {"Beyond32BitsFallsThrough",
     {{"ZEB_MPI_PPN", "4294967300"}, {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"}},
     6},
    {"NegativeBeyond32BitsFallsThrough",
     {{"ZEB_MPI_PPN", "-4294967292"}, {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"}},
     6},
    {"EmptyFallsThrough",
     {{"ZEB_MPI_PPN", ""}, {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"}},
     6},
    {"AllFiveTheOwnSettingWins",
     {{"ZEB_MPI_PPN", "8"},
      {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"},
      {"R_MPI_PIN_MAPPING", "3:0 0,1 1,2 2"},
      {"OMPI_COMM_WORLD_LOCAL_SIZE", "5"},
      {"MPI_LOCALNRANKS", "9"}},
     8},
    {"SecondSourceBeforeTheRest",
     {{"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "6"},
      {"R_MPI_PIN_MAPPING", "3:0 0,1 1,2 2"},
      {"OMPI_COMM_WORLD_LOCAL_SIZE", "5"},
      {"MPI_LOCALNRANKS", "9"}},
     6},
    {"SecondSourceGarbage",
     {{"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "six"}, {"R_MPI_PIN_MAPPING", "3:0 0"}},
     3},
    {"PinMappingBeforeTheLaunchers",
     {{"R_MPI_PIN_MAPPING", "3:0 0,1 1,2 2"},
      {"OMPI_COMM_WORLD_LOCAL_SIZE", "5"},
      {"MPI_LOCALNRANKS", "9"}},
     3},
    {"LongPinMapping", {{"R_MPI_PIN_MAPPING", long_pin_mapping.c_str()}}, 128},
    {"PinMappingWithoutColon",
     {{"R_MPI_PIN_MAPPING", "3"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "5"}},
     5},
    {"PinMappingOfZero", {{"R_MPI_PIN_MAPPING", "0:0 0"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "5"}}, 5},
    {"PinMappingWithoutNumber",
     {{"R_MPI_PIN_MAPPING", ":3"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "5"}},
     5},
    {"OpenLauncherBeforeLocalRanks",
     {{"OMPI_COMM_WORLD_LOCAL_SIZE", "5"}, {"MPI_LOCALNRANKS", "9"}},
     5},
    {"OpenLauncherTrailingBlank",
     {{"OMPI_COMM_WORLD_LOCAL_SIZE", "5 "}, {"MPI_LOCALNRANKS", "9"}},
     9},
    {"LocalRanks", {{"MPI_LOCALNRANKS", "9"}}, 9},
    {"LocalRanksLargest", {{"MPI_LOCALNRANKS", "2147483647"}}, 2147483647},
    {"LocalRanksTooLarge", {{"MPI_LOCALNRANKS", "2147483648"}}, -1},
    {"LocalRanksGarbage", {{"MPI_LOCALNRANKS", "nine"}}, -1},
};

INSTANTIATE_TEST_SUITE_P(Sources, MpiProcessesPerNode, ::testing::ValuesIn(ppn_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Topology ----

struct topology_expectation {
  // False when no expectation can be worked out, in which case the other fields mean nothing and
  // the test is skipped.
  bool known;
  int packages, cores_per_package, logical, ht;
};

// What /proc/cpuinfo says, read the plain way.
struct cpuinfo_summary {
  // The cores and siblings are per package and come from the first processor's entry, while
  // processors counts all entries. Packages are kept as a set of id texts, so repeated ids count
  // once.
  int processors = 0, cores = 0, siblings = 0;
  std::set<std::string> packages;
};

cpuinfo_summary summarise_cpuinfo() {
  cpuinfo_summary file;
  std::ifstream stream("/proc/cpuinfo");
  std::string line;
  // Reads the number after the colon of the current line. std::atoi skips the leading blank and
  // gives 0 when there is no number, which expected_topology treats as a missing field.
  auto value = [&] { return std::atoi(line.substr(line.find(':') + 1).c_str()); };
  while (std::getline(stream, line)) {
    // rfind with position 0 tests whether the line starts with the word, so the same word further
    // along a line is not counted.
    if (line.rfind("processor", 0) == 0) ++file.processors;
    if (line.rfind("physical id", 0) == 0) file.packages.insert(line.substr(line.find(':') + 1));
    // The count is still 1 only within the first processor's entry, so later entries do not
    // overwrite these values.
    if (file.processors == 1 && line.rfind("cpu cores", 0) == 0) file.cores = value();
    if (file.processors == 1 && line.rfind("siblings", 0) == 0) file.siblings = value();
  }
  return file;
}

bool vendor_is_orvex() {
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  char vendor[13];
  // Leaf 0 returns the twelve vendor characters in the order ebx, edx, ecx; copying them in
  // register-name order would scramble the text.
  memcpy(vendor, &ebx, 4);
  memcpy(vendor + 4, &edx, 4);
  memcpy(vendor + 8, &ecx, 4);
  vendor[12] = '\0';
  return strcmp(vendor, "GenuineOrvex") == 0;
}

// The answers for a process whose affinity mask holds `mask_count`
// processors: the file's when it is consistent, else the mask's processors
// as the cores of one package (unknown on an Orvex processor, which would
// measure its APIC identifiers instead).
topology_expectation expected_topology(int mask_count) {
  cpuinfo_summary file = summarise_cpuinfo();
  int packages = static_cast<int>(file.packages.size());
  // A zero means that the file lacks that line, so it cannot be used and the fallback below
  // applies.
  if (file.processors > 0 && packages > 0 && file.cores > 0 && file.siblings > 0) {
    // One thread per core: 2 packages of 8 cores with 8 siblings must list 16 processors, and ht
    // is 0.
    if (file.cores * packages == file.processors && file.cores == file.siblings)
      return {true, packages, file.cores, file.processors, 0};
    // Cores and siblings differ: 2 packages of 8 cores and 16 siblings must list 32 processors. As
    // 32 exceeds 8 * 2, ht is 1.
    if (file.siblings * packages == file.processors && file.cores != file.siblings)
      return {true, packages, file.cores, file.processors, file.processors > file.cores * packages};
  }
  if (vendor_is_orvex()) return {false, 0, 0, 0, 0};
  return {true, 1, mask_count, mask_count, 0};
}

void expect_topology(const zeb::test::child_result& child) {
  // The count comes from the child and not from this process, because a pinned child has a
  // narrower mask than its parent.
  int mask_count = static_cast<int>(number(child.out, "mask_count"));
  topology_expectation expected = expected_topology(mask_count);
  // GTEST_SKIP also returns from this helper, so none of the comparisons below run, the mask check
  // included.
  if (!expected.known) GTEST_SKIP() << "inconsistent /proc/cpuinfo on an Orvex processor";
  EXPECT_EQ(number(child.out, "packages"), expected.packages) << child.out;
  EXPECT_EQ(number(child.out, "cores_per_package"), expected.cores_per_package) << child.out;
  EXPECT_EQ(number(child.out, "logical"), expected.logical) << child.out;
  EXPECT_EQ(number(child.out, "ht"), expected.ht) << child.out;
  EXPECT_EQ(reported(child.out, "mask_kept"), "1") << child.out;
}

TEST(Topology, CountsMatchTheProcessorListAndTheMaskIsKept) {
  auto child = probe("topology");
  ASSERT_EQ(child.exit_code, 0) << child.err;
  // An affinity mask is inherited across fork and exec, so an unpinned child must count the same
  // processors as this process.
  EXPECT_EQ(number(child.out, "mask_count"), affinity_count());
  expect_topology(child);
}

// A process bound to one processor still describes the whole machine when
// the file is consistent, and keeps its binding.
TEST(Topology, BoundProcessDescribesTheMachineAndStaysBound) {
  auto child = probe("topology-pinned");
  ASSERT_EQ(child.exit_code, 0) << child.err;
  // Confirms that the pinning took effect; without it this case would only repeat the previous
  // one.
  EXPECT_EQ(number(child.out, "mask_count"), 1);
  expect_topology(child);
}

TEST(Topology, ConcurrentFirstQueriesAgree) {
  // ZEB_CBWR is removed because a selected branch replaces the measured cache sizes with fixed
  // ones.
  auto child = probe("race", {{"ZEB_CBWR", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(number(child.out, "agreeing"), racing_threads) << child.out;
  EXPECT_EQ(reported(child.out, "mask_kept"), "1");
  expect_topology(child);
}

// Asked in the test process itself, with no child.
TEST(Topology, DynamicallyLinkedCLibraryIsSeen) { EXPECT_EQ(zeb_serv_libc_is_static(), 0); }

// ---- Data caches ----

// The data and unified caches of one cpuid cache leaf, in sub-leaf order.
std::vector<long long> caches_of_leaf(unsigned leaf) {
  std::vector<long long> sizes;
  // The top bit picks the basic or extended range of leaves, each with its own maximum: 4 is
  // checked against the basic one and 0x8000001d against the extended one. An unsupported leaf
  // gives an empty list, since __cpuid_count makes no such check.
  if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf) return sizes;
  // Stops after four caches, and after 64 sub-leaves should no terminating entry turn up.
  for (unsigned subleaf = 0; subleaf < 64 && sizes.size() < 4; ++subleaf) {
    unsigned eax, ebx, ecx, edx;
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
    unsigned type = eax & 0x1f;
    // Type 0 ends the list, 1 is a data cache, 2 an instruction cache and 3 a unified one.
    // Instruction caches are skipped and not counted as a level.
    if (type == 0) break;
    if (type != 1 && type != 3) continue;
    // Each field holds its value minus one. Raw values 7, 0, 63 and 63 mean 8 ways, 1 partition,
    // 64-byte lines and 64 sets, which is 32768 bytes. The set count is widened before the
    // addition so that it cannot wrap at 32 bits.
    long long ways = (ebx >> 22) + 1, partitions = ((ebx >> 12) & 0x3ff) + 1;
    long long line = (ebx & 0xfff) + 1, sets = static_cast<long long>(ecx) + 1;
    sizes.push_back(ways * partitions * line * sets);
  }
  return sizes;
}

// Checks zeb_serv_cache_info and zeb_serv_get_cache_size of every level
// asked against the expected data-cache sizes, level 1 first.
void expect_caches(const zeb::test::child_result& child, const std::vector<long long>& sizes) {
  ASSERT_EQ(child.exit_code, 0) << child.err;
  long long levels = static_cast<long long>(sizes.size());
  EXPECT_EQ(number(child.out, "levels"), levels) << child.out;
  for (int level = 1; level <= zeb_cache_max_levels; ++level) {
    // A level the processor lacks reads 0 in the info array, whereas zeb_serv_get_cache_size
    // answers -1 for it.
    long long expected = level <= levels ? sizes[level - 1] : 0;
    EXPECT_EQ(number(child.out, "size" + std::to_string(level)), expected) << "level " << level;
  }
  for (int level = lowest_level_asked; level <= highest_level_asked; ++level) {
    // Level 0 stands for the last level. With sizes 32768 and 262144, levels 0 and 2 both give
    // 262144 while -1, 3, 4 and 5 give -1. With no caches at all, level 0 gives -1 too.
    long long expected = -1;
    if (level >= 1 && level <= levels) expected = sizes[level - 1];
    if (level == 0 && levels > 0) expected = sizes.back();
    EXPECT_EQ(number(child.out, "at" + std::to_string(level)), expected) << "level " << level;
  }
}

TEST(CacheSizes, ThisProcessorsDataCachesFromCpuid) {
  std::vector<long long> expected = caches_of_leaf(4);
  const char* source = "the deterministic cache leaf";
  if (expected.empty()) {
    // This leaf has the same field layout, so the same decoder serves. If both leaves are empty,
    // the library is expected to report zero levels.
    expected = caches_of_leaf(0x8000001d);
    source = "the extended cache-topology leaf (the deterministic leaf is empty)";
  }
  std::cout << "[ INFO     ] " << expected.size() << " data-cache levels from " << source << "\n";
  expect_caches(probe("caches", {{"ZEB_CBWR", nullptr}}), expected);
}

// Whether the fixed sizes include a third level.
enum class third_level { absent, present, when_class_above_2 };

struct branch_case {
  const char* name;
  const char* setting;  // the ZEB_CBWR value
  int branch;           // the branch it selects
  third_level level3;
  const char* needs;  // a processor feature the branch needs, or nullptr
};

// __builtin_cpu_supports accepts only a string literal, hence one comparison per feature. A name
// not listed here counts as absent, so a new value in the needs column must be added or its cases
// are skipped on every machine.
bool processor_has(const char* feature) {
  if (strcmp(feature, "sse4.2") == 0) return __builtin_cpu_supports("sse4.2");
  if (strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  return false;
}

void PrintTo(const branch_case& c, std::ostream* os) { print_case_name(c, os); }

class CacheSizesUnderBranch : public ::testing::TestWithParam<branch_case> {};

TEST_P(CacheSizesUnderBranch, AreTheFixedSizes) {
  const branch_case& c = GetParam();
  if (c.needs != nullptr && !processor_has(c.needs))
    GTEST_SKIP() << "the processor lacks " << c.needs << ", which the branch needs";
  auto child = probe("caches", {{"ZEB_CBWR", c.setting}});
  // Checked before the sizes, which say nothing about the case unless the setting selected the
  // intended branch.
  ASSERT_EQ(number(child.out, "branch"), c.branch) << child.out;
  bool has_level3 = c.level3 == third_level::present;
  if (c.level3 == third_level::when_class_above_2) {
    // A missing key would read as -999, which is not above 2, and the test would quietly expect
    // two levels. This check stops that.
    ASSERT_NE(reported(child.out, "class"), "") << child.out;
    has_level3 = number(child.out, "class") > 2;
  }
  // The fixed sizes are 32 KiB and 256 KiB, with 4 MiB added where the branch has a third level,
  // whatever the real processor has.
  std::vector<long long> expected = {32768, 262144};
  if (has_level3) expected.push_back(4194304);
  expect_caches(child, expected);
}

// Adding STRICT to a setting must change neither the branch number nor the sizes. Only the
// automatic row depends on the class the child reports.
const branch_case branch_cases[] = {
    {"Compatible", "COMPATIBLE", 3, third_level::absent, nullptr},
    {"CompatibleStrict", "BRANCH=COMPATIBLE,STRICT", 3, third_level::absent, nullptr},
    {"Sse2", "SSE2", 4, third_level::absent, nullptr},
    {"Sse4_1", "SSE4_1", 7, third_level::absent, "sse4.2"},
    {"Sse4_2", "SSE4_2", 8, third_level::present, "sse4.2"},
    {"Avx2", "AVX2", 10, third_level::present, "avx2"},
    {"Avx2Strict", "AVX2,STRICT", 10, third_level::present, "avx2"},
    {"Auto", "AUTO", 2, third_level::when_class_above_2, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Branches, CacheSizesUnderBranch, ::testing::ValuesIn(branch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
