// Processor topology and data-cache sizes, worked out once per process.
//
// Theory of operation. The topology (packages, cores, logical processors)
// comes from /proc/cpuinfo whenever the file is self-consistent, because the
// kernel already knows the answer there for every vendor. Only when the file
// is missing or contradicts itself does the library measure: on an Orvex
// processor by visiting each processor of the affinity mask and splitting
// its APIC identifier into package, core and thread fields; elsewhere by
// counting the processors of the mask as cores of one package.
//
// The data-cache sizes feed the blocking of the level-3 kernels and the
// tuning parameters. They come from the deterministic cache leaf of cpuid,
// or from the extended cache-topology leaf on processors that leave the
// first one empty. Under a reproducibility branch they are fixed values
// instead, so that block sizes, and with them the order of operations, do
// not depend on the machine.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "service/cpuid.h"
#include "service/topology.h"
#include "service/zeb_service.h"

namespace {

using zeb::cpu::bit;
using zeb::cpu::query;
using zeb::cpu::registers;

// ---- Topology -------------------------------------------------------------

// Most logical processors counted, and the affinity mask handed to the
// kernel: 1024 bytes, one bit for each of them.
constexpr int most_processors = 8192;
constexpr size_t affinity_mask_bytes = most_processors / 8;

// Most distinct "physical id" values collected from /proc/cpuinfo.
constexpr int most_packages = 4096;

// A /proc/cpuinfo line is read in pieces of this size; only the start of a
// line is ever looked at, so the long "flags" lines need no bigger buffer.
constexpr int line_piece_size = 256;

// The initial APIC identifier of cpuid leaf 1 has 8 bits.
constexpr int apic_identifiers = 256;

struct topology_counts {
  int packages, total_cores, logical;
};

// What /proc/cpuinfo says: the "processor" lines, the distinct "physical id"
// values, and "cpu cores" and "siblings" of the first processor (0 where
// the file says nothing).
struct cpuinfo_counts {
  int processors, packages, cores, siblings;
};

topology_counts counted{1, 1, 1};
bool topology_done = false;
volatile int32_t topology_lock = 0;

// The distinct package identifiers; only touched under topology_lock.
int package_ids[most_packages];

bool starts_with(const char* line, const char* prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

// The number after the colon of a "name : value" line; 0 when there is none.
int field_value(const char* line) {
  const char* colon = strchr(line, ':');
  if (colon == nullptr) return 0;
  char* end = nullptr;
  long value = strtol(colon + 1, &end, 10);
  if (end == colon + 1 || value < 0 || value > INT32_MAX) return 0;
  return static_cast<int>(value);
}

cpuinfo_counts read_cpuinfo() {
  cpuinfo_counts file{0, 0, 0, 0};
  FILE* stream = zeb_serv_fopen("/proc/cpuinfo", "r");
  if (stream == nullptr) return file;
  char piece[line_piece_size];
  bool at_line_start = true;
  int blocks = 0;  // "processor" lines seen, not capped: the first block ends at the second
  while (fgets(piece, sizeof piece, stream) != nullptr) {
    bool line_start = at_line_start;
    at_line_start = strchr(piece, '\n') != nullptr;
    if (!line_start) continue;  // the rest of a long line
    if (starts_with(piece, "processor")) {
      ++blocks;
      if (file.processors < most_processors) ++file.processors;
    } else if (starts_with(piece, "physical id")) {
      int id = field_value(piece);
      bool known = false;
      for (int i = 0; i < file.packages && !known; ++i) known = package_ids[i] == id;
      if (!known && file.packages < most_packages) package_ids[file.packages++] = id;
    } else if (blocks == 1 && starts_with(piece, "cpu cores")) {
      file.cores = field_value(piece);
    } else if (blocks == 1 && starts_with(piece, "siblings")) {
      file.siblings = field_value(piece);
    }
  }
  zeb_serv_fclose(stream);
  return file;
}

int processors_in(const unsigned char* mask) {
  int count = 0;
  for (size_t i = 0; i < affinity_mask_bytes; ++i) count += __builtin_popcount(mask[i]);
  return count;
}

bool in_mask(const unsigned char* mask, int processor) {
  return (mask[processor / 8] >> (processor % 8)) & 1;
}

// Bits needed to number `count` things: 0 for one, 1 for two, 2 for 3 or 4.
int field_width(uint32_t count) {
  int width = 0;
  while ((1u << width) < count) ++width;
  return width;
}

// Runs the calling thread on each processor of the mask in turn and reads
// its initial APIC identifier. The identifier is package | core | thread,
// the field widths given by the logical processors and cores per package.
// The thread's own mask is put back before returning.
topology_counts measure_apic_topology(const unsigned char* mask) {
  registers leaf1 = query(1);
  uint32_t logical_per_package = bit(leaf1.edx, 28) ? (leaf1.ebx >> 16) & 0xff : 1;
  uint32_t cores_per_package = (query(4, 0).eax >> 26) + 1;
  if (logical_per_package < cores_per_package) logical_per_package = cores_per_package;
  int thread_width = field_width(logical_per_package / cores_per_package);
  int core_width = field_width(cores_per_package);

  bool package_seen[apic_identifiers] = {};
  bool core_seen[apic_identifiers] = {};
  topology_counts measured{0, 0, 0};
  unsigned char single[affinity_mask_bytes];
  for (int processor = 0; processor < most_processors; ++processor) {
    if (!in_mask(mask, processor)) continue;
    memset(single, 0, sizeof single);
    single[processor / 8] = static_cast<unsigned char>(1u << (processor % 8));
    if (syscall(SYS_sched_setaffinity, 0, sizeof single, single) != 0) continue;
    sleep(0);  // let the scheduler move the thread before cpuid runs
    uint32_t apic = query(1).ebx >> 24;
    uint32_t package = apic >> (thread_width + core_width);
    uint32_t core = apic >> thread_width;  // package and core together
    if (!package_seen[package]) {
      package_seen[package] = true;
      ++measured.packages;
    }
    if (!core_seen[core]) {
      core_seen[core] = true;
      ++measured.total_cores;
    }
    ++measured.logical;
  }
  syscall(SYS_sched_setaffinity, 0, affinity_mask_bytes, mask);
  return measured;
}

// The file's counts when they agree with each other: either one thread per
// core (cores x packages = processors, cores = siblings) or several
// (siblings x packages = processors, cores != siblings).
bool file_is_consistent(const cpuinfo_counts& file, topology_counts* result) {
  if (file.processors <= 0 || file.packages <= 0 || file.cores <= 0 || file.siblings <= 0)
    return false;
  if (file.cores * file.packages == file.processors && file.cores == file.siblings) {
    *result = {file.packages, file.processors, file.processors};
    return true;
  }
  if (file.siblings * file.packages == file.processors && file.cores != file.siblings) {
    *result = {file.packages, file.cores * file.packages, file.processors};
    return true;
  }
  return false;
}

topology_counts count_cores() {
  unsigned char mask[affinity_mask_bytes] = {};
  if (syscall(SYS_sched_getaffinity, 0, sizeof mask, mask) <= 0) return {1, 1, 1};

  // The file is read first: when it is consistent the caller's thread is
  // never moved between processors.
  topology_counts counts{0, 0, 0};
  if (file_is_consistent(read_cpuinfo(), &counts)) return counts;
  if (ZEB_Orvex_CPU_True_Internal()) counts = measure_apic_topology(mask);
  if (counts.logical <= 0) {
    int available = processors_in(mask);
    counts = {1, available, available};
  }
  return counts;
}

// ---- Data caches ------------------------------------------------------------

struct cache_table {
  int64_t levels;
  int64_t size[zeb_cache_max_levels];
};

cache_table caches{0, {0, 0, 0, 0}};
bool caches_done = false;
volatile int32_t cache_lock = 0;

// The sizes reported under a reproducibility branch, whatever the machine.
constexpr int64_t fixed_level1_size = 32768;
constexpr int64_t fixed_level2_size = 262144;
constexpr int64_t fixed_level3_size = 4194304;
// Branches from SSE4_2 up assume a third level; so does AUTO on a processor
// whose class is above this one.
constexpr int first_branch_with_level3 = 8;
constexpr int highest_class_without_level3 = 2;

// The deterministic cache leaf and the extended cache-topology leaf, which
// has the same register layout; processors that leave the first empty
// describe their caches in the second.
constexpr uint32_t cache_leaf = 4;
constexpr uint32_t extended_cache_leaf = 0x8000001d;
// Cache types in EAX bits 4..0.
constexpr uint32_t cache_type_none = 0;
constexpr uint32_t cache_type_data = 1;
constexpr uint32_t cache_type_unified = 3;
// Sub-leaves visited at most, in case a hypervisor never answers "no more".
constexpr uint32_t most_cache_subleaves = 64;

cache_table fixed_cache_sizes(int branch) {
  bool third_level =
      branch >= first_branch_with_level3 ||
      (branch == zeb_cbwr_branch_auto && zeb_serv_cpu_detect() > highest_class_without_level3);
  if (third_level) return {3, {fixed_level1_size, fixed_level2_size, fixed_level3_size, 0}};
  return {2, {fixed_level1_size, fixed_level2_size, 0, 0}};
}

// Adds each data or unified cache of the leaf, in sub-leaf order, as the
// next level; instruction caches are skipped.
void walk_cache_leaf(uint32_t leaf, cache_table* table) {
  for (uint32_t subleaf = 0; subleaf < most_cache_subleaves; ++subleaf) {
    if (table->levels == zeb_cache_max_levels) return;
    registers r = query(leaf, subleaf);
    uint32_t type = r.eax & 0x1f;
    if (type == cache_type_none) return;
    if (type != cache_type_data && type != cache_type_unified) continue;
    int64_t ways = (r.ebx >> 22) + 1;
    int64_t partitions = ((r.ebx >> 12) & 0x3ff) + 1;
    int64_t line_size = (r.ebx & 0xfff) + 1;
    int64_t sets = static_cast<int64_t>(r.ecx) + 1;
    table->size[table->levels++] = ways * partitions * line_size * sets;
  }
}

void update_cache_sizes() {
  if (__atomic_load_n(&caches_done, __ATOMIC_ACQUIRE)) return;
  // The branch and the class take the processor lock: ask before taking
  // ours, so the two locks are never held together.
  int branch = zeb_serv_cbwr_get(1);
  cache_table fixed{0, {0, 0, 0, 0}};
  if (branch != zeb_cbwr_branch_off) fixed = fixed_cache_sizes(branch);
  zeb_serv_lock(&cache_lock);
  if (!caches_done) {
    if (branch != zeb_cbwr_branch_off) {
      caches = fixed;
    } else {
      cache_table found{0, {0, 0, 0, 0}};
      walk_cache_leaf(cache_leaf, &found);
      if (found.levels == 0) walk_cache_leaf(extended_cache_leaf, &found);
      caches = found;
    }
    __atomic_store_n(&caches_done, true, __ATOMIC_RELEASE);
  }
  zeb_serv_unlock(&cache_lock);
}

}  // namespace

extern "C" {

void ZEB_Read_ThreadENV_Count_Cores(void) noexcept {
  if (__atomic_load_n(&topology_done, __ATOMIC_ACQUIRE)) return;
  zeb_serv_lock(&topology_lock);
  if (!topology_done) {
    zeb::threads::read_thread_environment();
    counted = count_cores();
    __atomic_store_n(&topology_done, true, __ATOMIC_RELEASE);
  }
  zeb_serv_unlock(&topology_lock);
}

int zeb_serv_get_ncpus(void) noexcept {
  ZEB_Read_ThreadENV_Count_Cores();
  return counted.packages;
}

int zeb_serv_get_ncorespercpu(void) noexcept {
  ZEB_Read_ThreadENV_Count_Cores();
  return counted.total_cores / counted.packages;
}

int zeb_serv_get_ht(void) noexcept {
  ZEB_Read_ThreadENV_Count_Cores();
  return counted.logical > counted.total_cores ? 1 : 0;
}

int zeb_serv_get_nlogicalcores(void) noexcept {
  ZEB_Read_ThreadENV_Count_Cores();
  return counted.logical;
}

void zeb_serv_cache_info(int64_t* sizes) noexcept {
  update_cache_sizes();
  sizes[0] = caches.levels;
  for (int level = 0; level < zeb_cache_max_levels; ++level) sizes[level + 1] = caches.size[level];
}

int64_t zeb_serv_get_cache_size(int level) noexcept {
  update_cache_sizes();
  if (level < 0 || level > caches.levels) return -1;
  if (level == 0) return caches.levels > 0 ? caches.size[caches.levels - 1] : -1;
  return caches.size[level - 1];
}

int zeb_serv_libc_is_static(void) noexcept {
  Dl_info where;
  return dladdr(reinterpret_cast<void*>(&printf), &where) == 0 ? 1 : 0;
}

}  // extern "C"
