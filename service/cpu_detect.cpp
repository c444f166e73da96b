// Processor class: which kernel family the process runs, decided once.
//
// Theory of operation. The class is a small integer computed from the
// feature word, from the ZEB_ENABLE_INSTRUCTIONS limit and from the
// reproducibility branch, then reduced to one of 0 (SSE2), 3 (SSE4.2),
// 5 (AVX2), 7 (AVX-512) or 17 (AVX10.2). It is resolved once per process
// under ZEB_Detect_Cpu_Global_Lock and cached; the dispatchers turn it into
// a kernel family the first time each of them runs.
//
// The choice is made by features alone, on every processor: a processor
// that has the AVX2 group runs the avx2 kernels whoever made it. The vendor
// tests answer truthfully for the few callers that ask them.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "service/cpuid.h"
#include "service/zeb_service.h"

namespace {

using zeb::cpu::bit;
using zeb::cpu::query;

// ---- Process-wide state --------------------------------------------------

int32_t zeb_cpu_type = -1;
// Follows from the same resolution as zeb_cpu_type: 0 stays 0, the compatible class 1 becomes 2,
// and higher classes gain 2, so class 5 is stored here as 7. Both variables stay at -1 until the
// class is resolved.
int32_t zeb_vml_cpu_type = -1;

// The ZEB_ENABLE_INSTRUCTIONS code (-1 unset or not recognised) and whether
// the setting has been read; read once, under its own lock, because the
// class resolution (which holds the processor lock) reads it too.
int32_t cached_mei = -1;
// Set with release order only after cached_mei and restricted are filled in, so a thread that
// reads true here can use both without taking mei_lock.
bool mei_read = false;
bool mei_was_called = false;
// Taken inside ZEB_Detect_Cpu_Global_Lock during resolution and by zeb_serv_cbwr_set. Code that
// holds mei_lock must therefore not go on to take the processor lock, or the two orders could
// deadlock.
volatile int32_t mei_lock = 0;

// Instruction-set levels switched off by the limit (true = off), and AVX10,
// which is off unless asked for.
struct restrictions {
  bool avx, avx2, avx2_e1, avx512;
  // detect_real_cpu ties these to unreduced classes: E1 to 9, E2 to 10, E3 to 12, E4 to 14 and E5
  // to 16.
  bool avx512_e[6];  // E1 to E5 at indices 1 to 5
  bool avx10_on;
};
// The all-false start means no limit at all, with AVX10 not asked for.
restrictions restricted{};

// Codes of ZEB_ENABLE_INSTRUCTIONS.
enum mei_code : int {
  // The codes do not rise with capability: mei_avx2_e1 is 10, yet it ranks below mei_avx512, which
  // is 4. Compare settings through mei_level and level_rank, not by code. Codes 3 and 5 are not
  // assigned, and zeb_serv_enable_instructions refuses them.
  mei_sse4_2 = 0,
  mei_avx = 1,
  mei_avx2 = 2,
  mei_avx512 = 4,
  mei_avx512_e1 = 6,
  mei_avx512_e2 = 7,
  mei_avx512_e3 = 8,
  mei_avx512_e4 = 9,
  mei_avx2_e1 = 10,
  mei_avx512_e5 = 11,
  mei_avx10 = 12,
};

struct mei_name {
  const char* name;
  int code;
  int level;  // the class whose capability test the setting needs
};

// Searched both ways, from text to code and from code to level. A code without an entry here gets
// level -1, which cpu_supports_mei refuses, so its limit would never be applied.
constexpr mei_name mei_names[] = {
    {"SSE4_2", mei_sse4_2, 3},        {"AVX", mei_avx, 4},
    {"AVX2", mei_avx2, 5},            {"AVX512", mei_avx512, 7},
    {"AVX512_E1", mei_avx512_e1, 9},  {"AVX512_E2", mei_avx512_e2, 10},
    {"AVX512_E3", mei_avx512_e3, 12}, {"AVX512_E4", mei_avx512_e4, 14},
    {"AVX2_E1", mei_avx2_e1, 15},     {"AVX512_E5", mei_avx512_e5, 16},
    {"AVX10", mei_avx10, 17},
};

// Longest ZEB_ENABLE_INSTRUCTIONS value read (with its terminator).
constexpr int64_t mei_buffer_size = 30;

// ---- Single cpuid answers, cached ---------------------------------------

uint64_t features() { return zeb_serv_feature_word(0); }
uint64_t features2() { return zeb_serv_feature_word(1); }
// Needs every bit of the mask, so a group mask passes only when the whole group is present.
bool has_all(uint64_t mask) { return (features() & mask) == mask; }
// Unlike has_all, one matching bit is enough; zeb_serv_cpuhasamx relies on this when it passes a
// mask of several AMX data types.
bool has2(uint64_t mask) { return (features2() & mask) != 0; }

// A cached answer: -1 until first asked. Every thread computes the same
// value, so a relaxed atomic store without a lock is enough.
template <class Compute>
int cached(std::atomic<int>& slot, Compute compute) {
  // The compute function must not return a negative number: that would read as not yet asked and
  // be computed again on each call.
  int answer = slot.load(std::memory_order_relaxed);
  if (answer < 0) {
    answer = compute();
    slot.store(answer, std::memory_order_relaxed);
  }
  return answer;
}

std::atomic<int> avx10_version_answer{-1};
// The result is 0 without the AVX10 feature bit, otherwise the low byte of ebx from leaf 0x24. The
// feature bit is tested first so that the leaf is not read on a processor that does not report
// AVX10.
int avx10_version() {
  return cached(avx10_version_answer, [] {
    if (!has2(zeb_feature2_avx10)) return 0;
    return static_cast<int>(query(0x24, 0).ebx & 0xff);
  });
}

bool has_amx_fp16() { return has2(zeb_feature2_amx_fp16); }
bool has_avx512_fp16() { return has2(zeb_feature2_avx512_fp16); }
bool has_avx512_bf16() { return has2(zeb_feature2_avx512_bf16); }
bool has_avx_vnni() { return has2(zeb_feature2_avx_vnni); }

// ---- Capability of a class ----------------------------------------------

bool cpu_supports_mei(int level) {
  // Asks the processor alone and ignores restricted, so a setting can be checked before its limit
  // is applied. An unknown level, including the -1 that mei_level returns for a missing code,
  // counts as unsupported.
  switch (level) {
    case 3: return has_all(zeb_feature_sse4_2);
    case 4: return has_all(zeb_feature_avx);
    case 5: return has_all(zeb_feature_group_avx2);
    case 7: return has_all(zeb_feature_group_avx512);
    case 9: return has_all(zeb_feature_avx512_vnni);
    case 10: return has_all(zeb_feature_group_vaes);
    case 12: return has_avx512_bf16();
    case 14: return has_avx512_fp16();
    case 15: return has_avx_vnni();
    case 16: return has_amx_fp16();
    case 17: return avx10_version() >= 2;
    default: return false;
  }
}

// Orders the classes by how much they ask of the processor; AVX2 with
// AVX-VNNI (15) sits between AVX2 and AVX-512.
int level_rank(int level) {
  // The compatible class 1 ranks with class 0. Rank 6 for class 15 gives the order 5, 15, 7, where
  // the plain numbers would put 15 above AVX-512.
  if (level == 1) return 0;
  if (level == 15) return 6;
  return level;
}

int mei_level(int code) {
  for (const mei_name& entry : mei_names)
    if (entry.code == code) return entry.level;
  return -1;
}

// ---- ZEB_ENABLE_INSTRUCTIONS --------------------------------------------

void apply_limit(int code) {
  // Starts from a cleared set and replaces restricted as a whole, so a second limit does not add
  // to an earlier one.
  restrictions r{};
  switch (code) {
    // The lower limits fall through and collect everything above them: SSE4_2 turns off avx, then
    // avx2, then AVX-512, AVX2_E1 and E1 to E5. AVX enters one step later and leaves avx on.
    case mei_sse4_2:
      r.avx = true;
      [[fallthrough]];
    case mei_avx:
      r.avx2 = true;
      [[fallthrough]];
    case mei_avx2:
      r.avx512 = true;
      r.avx2_e1 = true;
      for (int e = 1; e <= 5; ++e) r.avx512_e[e] = true;
      break;
    case mei_avx512:
      r.avx2_e1 = true;
      for (int e = 1; e <= 5; ++e) r.avx512_e[e] = true;
      break;
    case mei_avx512_e1:
      r.avx2_e1 = true;
      for (int e = 2; e <= 5; ++e) r.avx512_e[e] = true;
      break;
    case mei_avx512_e2:
      r.avx2_e1 = true;
      for (int e = 3; e <= 5; ++e) r.avx512_e[e] = true;
      break;
    case mei_avx512_e3:
      r.avx2_e1 = r.avx512_e[2] = r.avx512_e[4] = r.avx512_e[5] = true;
      break;
    case mei_avx512_e4:
      r.avx2_e1 = r.avx512_e[5] = true;
      break;
    case mei_avx2_e1:
      r.avx512 = true;
      for (int e = 1; e <= 5; ++e) r.avx512_e[e] = true;
      break;
    case mei_avx512_e5:
      r.avx2_e1 = true;
      break;
    case mei_avx10:
      r.avx2_e1 = true;
      r.avx10_on = true;
      break;
  }
  restricted = r;
}

// Reads ZEB_ENABLE_INSTRUCTIONS on the first call and applies it; later
// calls only report the code.
int read_enable_instructions_env() {
  // The fast path for calls after the first. The flag is tested again under the lock because
  // another thread may have finished the read while this one waited.
  if (__atomic_load_n(&mei_read, __ATOMIC_ACQUIRE)) return cached_mei;
  zeb_serv_lock(&mei_lock);
  if (!mei_read) {
    char value[mei_buffer_size];
    if (zeb_serv_getenv("ZEB_ENABLE_INSTRUCTIONS", value, sizeof value) > 0) {
      cached_mei = -1;
      // Only an exact match counts. Text that matches no entry leaves -1, which sets no limit.
      for (const mei_name& entry : mei_names)
        if (__builtin_strcmp(value, entry.name) == 0) cached_mei = entry.code;
    }
    // The limit takes effect only if the processor has the level, but cached_mei keeps the code
    // either way. That is why setting_replaces_branch tests the capability again. This call runs
    // with mei_lock held, so zeb_serv_enable_instructions must not take that lock.
    zeb_serv_enable_instructions(cached_mei);
    __atomic_store_n(&mei_read, true, __ATOMIC_RELEASE);
  }
  zeb_serv_unlock(&mei_lock);
  return cached_mei;
}

// ---- Detection -----------------------------------------------------------

struct detection {
  int code;
  int failure;  // non-zero: the processor cannot run the library
};

detection detect_real_cpu() {
  // Must come first: it fills restricted, which the tests below read through r.
  read_enable_instructions_env();
  const restrictions& r = restricted;
  // The tests run from the most demanding class down, and a level that is switched off falls
  // through to the next. With AVX512_E2 set, E3 to E5 are off, so a processor that also has
  // AMX-FP16 is reported as 10 instead of 16, and reduce later makes that 7.
  if (!r.avx && has_all(zeb_feature_avx)) {
    // A processor with AVX but without the full AVX2 group gets the SSE4.2 class, as there is no
    // separate class for AVX alone.
    if (!has_all(zeb_feature_group_avx2)) return {3, 0};
    if (!r.avx512 && has_all(zeb_feature_group_avx512)) {
      if (r.avx10_on && avx10_version() > 1) return {17, 0};
      if (!r.avx512_e[5] && has_amx_fp16()) return {16, 0};
      if (!r.avx512_e[4] && has_avx512_fp16()) return {14, 0};
      if (!r.avx512_e[3] && has_avx512_bf16()) return {12, 0};
      if (!r.avx512_e[2] && has_all(zeb_feature_group_vaes)) return {10, 0};
      if (r.avx512_e[1]) return {7, 0};
      return {has_all(zeb_feature_avx512_vnni) ? 9 : 7, 0};
    }
    if (r.avx10_on && avx10_version() > 1) return {5, 0};
    if (!r.avx2_e1 && has_avx_vnni()) return {15, 0};
    // The AVX limit ends here: AVX itself is allowed but avx2 is off, so the answer is 3 even on
    // an AVX2 processor.
    return {r.avx2 ? 3 : 5, 0};
  }
  // Reached when AVX is missing or switched off by the SSE4_2 limit.
  if (has_all(zeb_feature_sse4_2)) return {3, 0};
  // Either SSE3 or SSSE3 is enough for class 0. With neither, two messages are printed and the
  // failure code makes the callers call zeb_serv_exit.
  if ((features() & (zeb_feature_sse3 | zeb_feature_ssse3)) != 0) return {0, 0};
  zeb_serv_print(1, 1224, 0);
  zeb_serv_print(1, 1451, 0);
  return {-1, 1};
}

// Merges classes that share kernels: 15 runs as AVX2, and 9, 10, 12, 14 and 16 run as AVX-512.
// Codes 0, 3, 5, 7 and 17 pass through unchanged.
int reduce(int code) {
  switch (code) {
    case 6: case 8: case 15: return 5;
    case 9: case 10: case 12: case 14: case 16: return 7;
    default: return code;
  }
}

// A reproducibility branch fixes a class and a limit; -1 for branches that
// have none.
struct branch_class {
  // level is the class the branch selects; limit is what a ZEB_ENABLE_INSTRUCTIONS level must rank
  // below to take over. They differ for branch 14, which selects class 7 with limit 9, so the
  // AVX512 setting (7) replaces it but AVX512_E1 (9) does not.
  int branch, level, limit;
};
constexpr branch_class branch_classes[] = {
    {3, 1, 1}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 3, 3},
    {9, 3, 3}, {10, 5, 5}, {12, 7, 7}, {14, 7, 9}, {15, 17, 17},
};

// Under a branch that fixes a class, the ZEB_ENABLE_INSTRUCTIONS setting
// wins when it asks for a lower level than the branch allows, and the
// processor has that level.
bool setting_replaces_branch(int mei, int limit) {
  if (mei < 0) return false;
  int level = mei_level(mei);
  // Under branch 12 the limit is 7. AVX2_E1 has level 15 but rank 6, so it replaces the branch if
  // the processor has AVX-VNNI. Under branch 10 the limit is 5, rank 6 is not below it, and the
  // branch stays.
  return level >= 0 && level_rank(level) < level_rank(limit) && cpu_supports_mei(level);
}

// The one-time resolution; the caller holds ZEB_Detect_Cpu_Global_Lock.
int zeb_cpu_detect_and_load_dll() {
  if (zeb_cpu_type >= 0 && zeb_vml_cpu_type >= 0) return 0;
  // Uses the getter without a lock because the caller already holds the processor lock.
  int branch = zeb_serv_cbwr_get_nolock(1);
  int level = -1;
  bool run_detection = true;
  if (branch != zeb_cbwr_branch_off && branch != zeb_cbwr_branch_auto) {
    const branch_class* fixed = nullptr;
    for (const branch_class& entry : branch_classes)
      if (entry.branch == branch) fixed = &entry;
    int mei = read_enable_instructions_env();
    if (fixed != nullptr) {
      level = fixed->level;
      // When the setting wins, detection runs with the limit already applied, and its result
      // overwrites the level taken from the branch.
      run_detection = setting_replaces_branch(mei, fixed->limit);
    } else {
      // Branches such as 11 and 13 have no entry in the table. The message is printed and
      // detection picks the class, since run_detection is still true.
      zeb_serv_print(0, 1223, 0);
    }
  }
  if (run_detection) {
    detection found = detect_real_cpu();
    if (found.failure != 0) return found.failure;
    level = reduce(found.code);
    if (level > 17) return 1;
  }
  // The negative test must stay first, because level then indexes the name table.
  if (level < 0 || dll_cfg_names[level][0][0] == '\0' || dll_cfg_names[level][1][0] == '\0')
    return 1;
  int vml = level == 1 ? 2 : (level > 1 ? level + 2 : 0);
  // Stored before zeb_cpu_type, since resolve_class looks at zeb_cpu_type alone to decide whether
  // work remains. A thread that sees a class there also sees this value.
  __atomic_store_n(&zeb_vml_cpu_type, vml, __ATOMIC_RELEASE);
  // Class 1 is stored as 0, so both run the same kernel library; only the vector-math number still
  // tells them apart.
  __atomic_store_n(&zeb_cpu_type, level == 1 ? 0 : level, __ATOMIC_RELEASE);
  return 0;
}

int resolve_class() {
  int failure = 0;
  zeb_serv_lock(&ZEB_Detect_Cpu_Global_Lock);
  // Tested again under the lock, so of several threads that arrive together only the first
  // resolves the class and the others find it set.
  if (__atomic_load_n(&zeb_cpu_type, __ATOMIC_ACQUIRE) < 0) failure = zeb_cpu_detect_and_load_dll();
  zeb_serv_unlock(&ZEB_Detect_Cpu_Global_Lock);
  // Called after the lock is released, so zeb_serv_exit does not run while holding it.
  if (failure != 0) zeb_serv_exit(failure);
  return __atomic_load_n(&zeb_cpu_type, __ATOMIC_ACQUIRE);
}

// ---- Helpers of the capability tests ------------------------------------

bool branch_is_off_or_auto(int branch) {
  return branch == zeb_cbwr_branch_off || branch == zeb_cbwr_branch_auto;
}

// The unreduced class, found by features and the instruction limit without regard to the
// reproducibility branch. It can be 10 or 14 where zeb_serv_cpu_detect answers 7, which is why the
// finer capability tests use it.
int real_class() { return zeb_serv_get_cpu_type(1); }

// Membership is tested one class at a time because a range would be wrong: 15 is above 7 in number
// but is an AVX2 class.
bool real_class_in(std::initializer_list<int> classes) {
  int level = real_class();
  for (int c : classes)
    if (c == level) return true;
  return false;
}

bool is_amd() { return zeb::cpu::vendor_is("AuthenticAMD"); }

// ARCH_GET_XCOMP_PERM and ARCH_REQ_XCOMP_PERM, and the tile-data component.
constexpr int arch_get_xcomp_perm = 0x1022;
constexpr int arch_req_xcomp_perm = 0x1023;
constexpr int xfeature_tile_data = 18;

// Linux grants the AMX tile-data state to a process only on request, and tile instructions fault
// without it. The mask is read, permission is requested if bit 18 (0x40000) is clear, and the mask
// is read again to confirm the grant. A kernel that does not know the call counts as a refusal.
bool tile_data_permitted() {
  unsigned long permitted = 0;
  if (syscall(SYS_arch_prctl, arch_get_xcomp_perm, &permitted) != 0) return false;
  if ((permitted >> xfeature_tile_data) & 1) return true;
  if (syscall(SYS_arch_prctl, arch_req_xcomp_perm, xfeature_tile_data) != 0) return false;
  if (syscall(SYS_arch_prctl, arch_get_xcomp_perm, &permitted) != 0) return false;
  return (permitted >> xfeature_tile_data) & 1;
}

// Each test keeps its own answer from the first call for the life of the process. A test that
// reads the reproducibility branch therefore keeps the branch it saw then, even if the branch is
// set later.
#define ZEB_CACHED_TEST(name, ...)        \
  int name(void) noexcept {               \
    static std::atomic<int> answer{-1};   \
    return cached(answer, [] { return static_cast<int>(__VA_ARGS__); }); \
  }

}  // namespace

extern "C" {

// zeb_serv_cbwr_set takes this lock as well, so the branch cannot be changed through it while the
// class is being resolved from it.
volatile int32_t ZEB_Detect_Cpu_Global_Lock = 0;

// The kernel and vector-math library names of each class. Nothing here
// opens them; a class with an empty pair cannot be run.
const char* const dll_cfg_names[18][2] = {
    {"libzeb_def.so.2", "libzeb_vml_def.so.2"},
    {"libzeb_def.so.2", "libzeb_vml_cmpt.so.2"},
    {"", ""},
    {"libzeb_mc3.so.2", "libzeb_vml_mc3.so.2"},
    {"", ""},
    {"libzeb_avx2.so.2", "libzeb_vml_avx2.so.2"},
    {"", ""},
    {"libzeb_avx512.so.2", "libzeb_vml_avx512.so.2"},
    {"", ""},
    {"libzeb_avx512.so.2", "libzeb_vml_avx512.so.2"},
    {"libzeb_avx512.so.2", "libzeb_vml_avx512.so.2"},
    {"", ""},
    {"libzeb_avx512.so.2", "libzeb_vml_avx512.so.2"},
    {"", ""},
    {"libzeb_avx512.so.2", "libzeb_vml_avx512.so.2"},
    {"libzeb_avx2.so.2", "libzeb_vml_avx2.so.2"},
    {"libzeb_avx512.so.2", "libzeb_vml_avx512.so.2"},
    {"libzeb_avx512.so.2", "libzeb_vml_avx512.so.2"},
};

int zeb_serv_cpu_detect(void) noexcept {
  // Once the class is resolved this is one atomic load; the lock is taken only while it still
  // reads -1.
  int level = __atomic_load_n(&zeb_cpu_type, __ATOMIC_ACQUIRE);
  return level >= 0 ? level : resolve_class();
}

int zeb_serv_vml_cpu_detect(void) noexcept {
  if (__atomic_load_n(&zeb_vml_cpu_type, __ATOMIC_ACQUIRE) < 0) resolve_class();
  return __atomic_load_n(&zeb_vml_cpu_type, __ATOMIC_ACQUIRE);
}

int zeb_serv_get_cpu_type(int flag) noexcept {
  // Flag 0 only looks: it gives -1 before resolution and does not start it, which
  // zeb_serv_cbwr_set relies on to know whether the branch may still change.
  if (flag == 0) return __atomic_load_n(&zeb_cpu_type, __ATOMIC_ACQUIRE);
  // Other flags detect afresh, store no class and do not read the branch. The automatic branch can
  // thus be worked out before the class is fixed, even with the processor lock held.
  detection found = detect_real_cpu();
  if (found.failure != 0) zeb_serv_exit(found.failure);
  return found.code;
}

int zeb_serv_enable_instructions(int code) noexcept {
  mei_was_called = true;
  if (code < 0 || code > 12 || code == 3 || code == 5) return 0;
  if (code == mei_avx) zeb_serv_print(1, 1455, 0);
  // Returning 0 leaves the present limit untouched, so asking for a level the processor lacks
  // changes nothing.
  if (!cpu_supports_mei(mei_level(code))) return 0;
  apply_limit(code);
  return 1;
}

int zeb_serv_is_sse4_2_enabled(void) noexcept {
  // No setting goes below SSE4.2, so the answer is fixed; the call still makes sure the
  // environment has been read.
  read_enable_instructions_env();
  return 1;
}
int zeb_serv_is_avx_enabled(void) noexcept {
  // This test and the ones that follow report the limit, not the processor: with no setting, AVX
  // counts as enabled even where the hardware lacks it.
  read_enable_instructions_env();
  return !restricted.avx;
}
int zeb_serv_is_avx2_enabled(void) noexcept {
  read_enable_instructions_env();
  return !restricted.avx2;
}
int zeb_serv_is_avx512_enabled(void) noexcept {
  read_enable_instructions_env();
  return !restricted.avx512;
}
int zeb_serv_is_avx10_enabled(void) noexcept {
  read_enable_instructions_env();
  return restricted.avx10_on;
}
int zeb_serv_is_avx512_pnq_enabled(void) noexcept { return 0; }
int zeb_serv_sngl_was_called(void) noexcept { return 0; }

// ---- Vendor tests ---------------------------------------------------------

ZEB_CACHED_TEST(ZEB_Orvex_CPU_True_Internal, zeb::cpu::vendor_is("GenuineOrvex"))

int ZEB_Orvex_CPU_Internal(void) noexcept {
  static std::atomic<int> answer{-1};
  // The answer depends on the branch, which may change until the class is resolved, so two threads
  // could compute different values. The lock lets one computation decide for all, which cached
  // does not ensure.
  static volatile int32_t answer_lock = 0;
  int known = answer.load(std::memory_order_acquire);
  if (known >= 0) return known;
  zeb_serv_lock(&answer_lock);
  known = answer.load(std::memory_order_relaxed);
  if (known < 0) {
    int branch = zeb_serv_cbwr_get(1);
    // Under a fixed branch the real vendor is ignored: the answer is 1 for every such branch
    // except the compatible one. With the branch off or automatic it is the true vendor test.
    known = branch_is_off_or_auto(branch) ? ZEB_Orvex_CPU_True_Internal()
                                          : (branch != zeb_cbwr_branch_compatible);
    answer.store(known, std::memory_order_release);
  }
  zeb_serv_unlock(&answer_lock);
  return known;
}

zeb_cpu_test zeb_serv_get_cpu_true(void) noexcept {
  return reinterpret_cast<zeb_cpu_test>(&ZEB_Orvex_CPU_True_Internal);
}
zeb_cpu_test zeb_serv_get_cpu(void) noexcept {
  return reinterpret_cast<zeb_cpu_test>(&ZEB_Orvex_CPU_Internal);
}

// ---- Capability tests -----------------------------------------------------

ZEB_CACHED_TEST(zeb_serv_cpuhasgxa, branch_is_off_or_auto(zeb_serv_cbwr_get(1))
                                        ? has_all(zeb_feature_sse4_1)
                                        : zeb_serv_cbwr_get(1) > 6)
ZEB_CACHED_TEST(zeb_serv_cpuhasgxa_true, has_all(zeb_feature_sse4_1))
ZEB_CACHED_TEST(zeb_serv_cpuhasgxb, branch_is_off_or_auto(zeb_serv_cbwr_get(1))
                                        ? zeb_serv_cpu_detect() > 2
                                        : zeb_serv_cbwr_get(1) > 7)
ZEB_CACHED_TEST(zeb_serv_cpuisbulldozer, branch_is_off_or_auto(zeb_serv_cbwr_get(1)) && is_amd() &&
                                             has_all(zeb_feature_avx) &&
                                             bit(query(0x80000001).ecx, 16))
ZEB_CACHED_TEST(zeb_serv_cpuiszen, branch_is_off_or_auto(zeb_serv_cbwr_get(1)) && is_amd() &&
                                       has_all(zeb_feature_avx2))
ZEB_CACHED_TEST(zeb_serv_cpuisitbarcelona, branch_is_off_or_auto(zeb_serv_cbwr_get(1)) && is_amd() &&
                                               (query(1).eax & 0xff00f00) == 0x100f00)
ZEB_CACHED_TEST(zeb_serv_cpuisqlowsse4_2, branch_is_off_or_auto(zeb_serv_cbwr_get(1)) &&
                                              ZEB_Orvex_CPU_True_Internal() && has_all(0x7f8a))
ZEB_CACHED_TEST(zeb_serv_cpuisqlowssse3, branch_is_off_or_auto(zeb_serv_cbwr_get(1)) &&
                                             ZEB_Orvex_CPU_True_Internal() && has_all(0x98a))
ZEB_CACHED_TEST(zeb_serv_cpuisgxc, branch_is_off_or_auto(zeb_serv_cbwr_get(1)) &&
                                       has_all(zeb_feature_mpx) && !has_all(zeb_feature_avx512dq))
int zeb_serv_cpuisgxd(void) noexcept { return 0; }
// With a fixed branch only 14 qualifies, so a class 10 processor answers 1 with the branch off and
// 0 under branch 12.
ZEB_CACHED_TEST(zeb_serv_cpuisgxe, real_class_in({9, 10, 12, 14, 16, 17}) &&
                                       (branch_is_off_or_auto(zeb_serv_cbwr_get(1)) ||
                                        zeb_serv_cbwr_get(1) == 14))
ZEB_CACHED_TEST(zeb_serv_cpuisgxf, real_class_in({10, 12, 14, 16, 17}))
ZEB_CACHED_TEST(zeb_serv_cpuisgxg, real_class_in({12, 14, 16, 17}))
ZEB_CACHED_TEST(zeb_serv_cpuhasavxvnni, real_class() == 15 || (real_class() == 5 && avx10_version() > 0))
ZEB_CACHED_TEST(zeb_serv_cpuhasf16c, real_class() > 4 || (real_class() == 4 && bit(query(1).ecx, 29)))
ZEB_CACHED_TEST(zeb_serv_cpuhasfp16, real_class_in({14, 16, 17}))
ZEB_CACHED_TEST(zeb_serv_cpuhasamxfp16, real_class_in({16, 17}))
ZEB_CACHED_TEST(zeb_serv_cpuhasamxfp8, real_class() == 17 && has2(zeb_feature2_amx_fp8))
ZEB_CACHED_TEST(zeb_serv_cpuhas256bit_vector,
                real_class() > 4 &&
                    (branch_is_off_or_auto(zeb_serv_cbwr_get(1)) || zeb_serv_cbwr_get(1) > 9) &&
                    bit(query(0x24, 0).ebx, 17))
ZEB_CACHED_TEST(zeb_serv_cpuhas512bit_vector,
                real_class() >= 7 && real_class() != 15 &&
                    (branch_is_off_or_auto(zeb_serv_cbwr_get(1)) || zeb_serv_cbwr_get(1) > 11) &&
                    bit(query(0x24, 0).ebx, 18))

int zeb_serv_get_avx10_version(void) noexcept {
  static std::atomic<int> answer{-1};
  return cached(answer, [] {
    int level = real_class();
    int branch = zeb_serv_cbwr_get(1);
    bool switched_on = zeb_serv_is_avx10_enabled() != 0;
    // Class 5 counts only when AVX10 was asked for, which covers a processor that reports AVX10
    // but lacks the AVX-512 group.
    bool class_qualifies = level == 16 || level == 17 || (level == 5 && switched_on);
    bool branch_qualifies = branch_is_off_or_auto(branch) || branch == 15;
    int version = avx10_version();
    if (!class_qualifies || !branch_qualifies || version == 0) return 0;
    // Without the AVX10 setting, a later version is reported as 1. A class 16 processor with
    // version 2 answers 1, while with the setting it becomes class 17 and answers 2.
    return (version > 1 && !switched_on) ? 1 : version;
  });
}

int zeb_serv_cpuhasamx(zeb_amx_info* info) noexcept {
  static std::atomic<int> answer{-1};
  int usable = cached(answer, [] {
    // The checks run from cheap to lasting: class, tile support, at least one data type, and only
    // then the permission request, which changes the state of the process. The outcome is cached,
    // so a refusal is not retried.
    if (!real_class_in({14, 16, 17})) return 0;
    if (!has2(zeb_feature2_amx_tile)) return 0;
    if (!has2(zeb_feature2_amx_int8 | zeb_feature2_amx_bf16 | zeb_feature2_amx_fp16 |
              zeb_feature2_amx_fp8))
      return 0;
    return tile_data_permitted() ? 1 : 0;
  });
  // When AMX is not usable the structure is left as the caller passed it, so the return value must
  // be checked before reading it. A null pointer just asks the question.
  if (info != nullptr && usable) {
    info->tile = has2(zeb_feature2_amx_tile);
    info->int8 = has2(zeb_feature2_amx_int8);
    info->bf16 = has2(zeb_feature2_amx_bf16);
    info->fp16 = has2(zeb_feature2_amx_fp16);
    info->fp8 = has2(zeb_feature2_amx_fp8);
    info->max_palette = query(0x1d, 0).eax;
    zeb::cpu::registers palette = query(0x1d, 1);
    // Two 16-bit halves share each register: eax of 0x04002000 gives 0x2000, or 8192 bytes in
    // total, and 0x0400, or 1024 bytes per tile.
    info->total_tile_bytes = palette.eax & 0xffff;
    info->bytes_per_tile = palette.eax >> 16;
    info->bytes_per_row = palette.ebx & 0xffff;
    info->tile_registers = palette.ebx >> 16;
    info->max_rows = palette.ecx & 0xffff;
    zeb::cpu::registers tmul = query(0x1e, 0);
    info->max_k = tmul.ebx & 0xff;
    // The field is 16 bits wide and starts above the 8 bits of max_k: ebx of 0x4010 gives max_k 16
    // and max_n 64.
    info->max_n = (tmul.ebx >> 8) & 0xffff;
  }
  return usable;
}

int zeb_serv_get_microarchitecture(void) noexcept {
  if (!zeb_serv_get_cpu()()) return 0;
  switch (zeb_serv_cpu_detect()) {
    case 2: return 32;
    case 4: return 128;
    case 3:
      // AES support makes a difference only with the branch off; under the automatic branch or a
      // fixed one the answer is 64 even if AES is present.
      return (has_all(zeb_feature_aes) && zeb_serv_cbwr_get(1) == zeb_cbwr_branch_off) ? 66 : 64;
    default: return 0;
  }
}

// ---- Dispatch ---------------------------------------------------------------

int zeb_serv_switch_family(void) noexcept {
  int level = zeb_serv_cpu_detect();
  switch (level) {
    case 0:
    case 1:
      // Any branch setting other than off, the automatic one included, selects the reproducible
      // variant of the default kernels. The other families do not depend on the branch here.
      return zeb_serv_cbwr_get(1) == zeb_cbwr_branch_off ? zeb_family_def : zeb_family_cnr_def;
    case 3: return zeb_family_mc3;
    case 5: return zeb_family_avx2;
    case 7:
    case 17:  // AVX10.2 processors run the AVX-512 kernels
      return zeb_family_avx512;
    default:
      zeb_serv_print(1, 1227, 1, level);
      zeb_serv_exit(1);
      return zeb_family_unsupported;
  }
}

int zeb_serv_table_family(void) noexcept {
  // Same mapping as zeb_serv_switch_family except that classes 0 and 1 give the default family
  // whatever the branch, so cnr_def is not returned. A new class must be added to both switches.
  int level = zeb_serv_cpu_detect();
  switch (level) {
    case 0:
    case 1: return zeb_family_def;
    case 3: return zeb_family_mc3;
    case 5: return zeb_family_avx2;
    case 7:
    case 17: return zeb_family_avx512;
    default:
      zeb_serv_print(1, 1227, 1, level);
      zeb_serv_exit(1);
      return zeb_family_unsupported;
  }
}

const char* zeb_serv_kernel_family(void) noexcept {
  // Indexed by the family number, so the names must stay in the order of the zeb_family constants;
  // a negative family is caught below before it can index the array.
  static const char* const names[zeb_family_count] = {"def", "cnr_def", "mc3", "avx2", "avx512"};
  int family = zeb_serv_switch_family();
  return family >= 0 ? names[family] : "unsupported";
}

}  // extern "C"
