// A child process for the memory manager's tests: whatever is decided once
// per process (the allocator hooks, the settings, high-bandwidth memory) is
// set up here before the first call, and the results are reported as
// "key=value" lines.
//
//   zeb_memory_probe hooks
//       counting allocator hooks installed before the first call
//   zeb_memory_probe settings [--allocate-first]
//       zeb_serv_disable_fast_mm and what the bank cache then does
//   zeb_memory_probe memkind [--hbw-processor] [--set-limit MIB]
//       where blocks are placed; --hbw-processor pre-fills the feature word
//       with a processor that has high-bandwidth memory
//   zeb_memory_probe workload [--threads N] [--rounds N] [--after-finalize]
//       many threads using the manager, then zeb_free_buffers
//   zeb_memory_probe sharers
//       more than 1024 threads over the process's life, 48 at a time, with
//       hooks that recognise the registry segments by their size
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "service/lifecycle.h"
#include "service/memory.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 2; i < argc; ++i)
    if (strcmp(argv[i], flag) == 0) return true;
  return false;
}

long flag_value(int argc, char** argv, const char* flag, long fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (strcmp(argv[i], flag) == 0) return atol(argv[i + 1]);
  return fallback;
}

// The plain-block header in front of a block: system address, total size,
// alignment.
struct plain_header {
  uint64_t raw, total;
  uint32_t alignment;
};
plain_header header_of(const void* block) {
  plain_header h;
  const char* at = static_cast<const char*>(block) - 24;
  memcpy(&h.raw, at, 8);
  memcpy(&h.total, at + 8, 8);
  memcpy(&h.alignment, at + 16, 4);
  return h;
}

void report_stat(const char* prefix) {
  int32_t blocks = -1;
  long long bytes = static_cast<long long>(zeb_serv_mem_stat(&blocks));
  printf("%s_bytes=%lld\n%s_blocks=%d\n", prefix, bytes, prefix, static_cast<int>(blocks));
}

// ---- hooks --------------------------------------------------------------------

std::atomic<long> malloc_calls{0}, calloc_calls{0}, realloc_calls{0}, free_calls{0};
void* counting_malloc(size_t size) {
  ++malloc_calls;
  return malloc(size);
}
void* counting_calloc(size_t count, size_t size) {
  ++calloc_calls;
  return calloc(count, size);
}
void* counting_realloc(void* pointer, size_t size) {
  ++realloc_calls;
  return realloc(pointer, size);
}
void counting_free(void* pointer) {
  ++free_calls;
  free(pointer);
}
long allocator_calls() { return malloc_calls + calloc_calls + realloc_calls + free_calls; }

int run_hooks() {
  i_malloc = counting_malloc;
  i_calloc = counting_calloc;
  i_realloc = counting_realloc;
  i_free = counting_free;

  void* first = zeb_serv_allocate(4096, 64);
  zeb_serv_deallocate(first);
  printf("first_request_calls=%ld\n", allocator_calls());
  long before = allocator_calls();
  int same = 1;
  for (int i = 0; i < 1000; ++i) {
    void* again = zeb_serv_allocate(4096, 64);
    same &= again == first;
    static_cast<char*>(again)[4095] = 1;
    zeb_serv_deallocate(again);
  }
  printf("cached_request_calls=%ld\nsame_address=%d\n", allocator_calls() - before, same);

  long mallocs = malloc_calls, reallocs = realloc_calls, frees = free_calls;
  void* block = zeb_serv_malloc(1000, 64);
  printf("plain_malloc_calls=%ld\n", malloc_calls - mallocs);
  block = zeb_serv_realloc(block, 100000);
  printf("plain_realloc_calls=%ld\n", realloc_calls - reallocs);
  zeb_serv_free(block);
  printf("plain_free_calls=%ld\n", free_calls - frees);
  printf("calloc_calls=%ld\n", static_cast<long>(calloc_calls));
  return 0;
}

// ---- settings -------------------------------------------------------------------

int run_settings(int argc, char** argv) {
  if (has_flag(argc, argv, "--allocate-first")) zeb_serv_deallocate(zeb_serv_allocate(1000, 64));
  printf("disable_first=%d\n", zeb_serv_disable_fast_mm());
  printf("disable_second=%d\n", zeb_serv_disable_fast_mm());
  printf("status=%d\n", zeb_serv_get_fast_mm_status());
  // With the cache on, a bank buffer carries no plain-block header and the
  // same request gets the same address back.
  void* buffer = zeb_serv_allocate(1000, 64);
  plain_header h = header_of(buffer);
  printf("plain_block=%d\n", h.raw != 0 && h.total == 1000 + 64 + 24 && h.alignment == 64);
  zeb_serv_deallocate(buffer);
  void* again = zeb_serv_allocate(1000, 64);
  printf("reused=%d\n", again == buffer);
  zeb_serv_deallocate(again);
  return 0;
}

// ---- memkind ----------------------------------------------------------------------

struct fake_memkind_counts {
  long version_calls, large_page_calls, small_page_calls, free_calls, blocks_out;
};
typedef void (*read_counts_function)(fake_memkind_counts*);

fake_memkind_counts fake_counts() {
  fake_memkind_counts counts = {-1, -1, -1, -1, -1};
  void* library = dlopen("libmemkind.so", RTLD_NOLOAD | RTLD_LAZY);
  if (library == nullptr) return counts;
  auto read = reinterpret_cast<read_counts_function>(dlsym(library, "fake_memkind_read_counts"));
  if (read != nullptr) read(&counts);
  dlclose(library);
  return counts;
}

// The internal allocator's header in front of the block a plain block was
// placed in: address, high-bandwidth flag, size, page size.
void report_placement(const char* name, void* block) {
  uint64_t raw = header_of(block).raw;
  uint64_t fields[4];
  memcpy(fields, reinterpret_cast<const char*>(raw) - 32, sizeof fields);
  printf("%s_high_bandwidth=%llu\n%s_page=%llu\n%s_size=%llu\n", name,
         static_cast<unsigned long long>(fields[1]), name,
         static_cast<unsigned long long>(fields[3]), name,
         static_cast<unsigned long long>(fields[2]));
}

void report_fake(const char* when) {
  fake_memkind_counts c = fake_counts();
  printf("%s_loaded=%d\n", when, c.version_calls >= 0);
  printf("%s_version_calls=%ld\n%s_large_calls=%ld\n%s_small_calls=%ld\n%s_free_calls=%ld\n"
         "%s_blocks_out=%ld\n",
         when, c.version_calls, when, c.large_page_calls, when, c.small_page_calls, when,
         c.free_calls, when, c.blocks_out);
}

long long remaining() { return static_cast<long long>(zeb_serv_check_fast_memory_size()); }

int run_memkind(int argc, char** argv) {
  if (has_flag(argc, argv, "--hbw-processor")) {
    __orvex_zeb_feature_indicator_x[1] = 0;
    __orvex_zeb_feature_indicator_x[0] = zeb_feature_filled | zeb_feature_avx512f |
                                         zeb_feature_avx512er | zeb_feature_avx512pf |
                                         zeb_feature_avx512cd;
  }
  long limit = flag_value(argc, argv, "--set-limit", -2);
  if (limit != -2) printf("set_limit=%d\n", zeb_serv_set_memory_limit(1, limit));
  printf("set_other_kind=%d\n", zeb_serv_set_memory_limit(2, 1));
  printf("limit_start=%lld\n", remaining());
  // The first block also brings the thread's registry segment and bank
  // record; the charges below are then the blocks' own.
  zeb_serv_free(zeb_serv_malloc(1, 64));

  long long before = remaining();
  void* small = zeb_serv_malloc(100000, 64);
  report_placement("small", small);
  printf("small_charge=%lld\n", before - remaining());
  before = remaining();
  void* large = zeb_serv_malloc(2 << 20, 64);
  report_placement("large", large);
  printf("large_charge=%lld\n", before - remaining());
  void* buffer = zeb_serv_allocate(50000, 128);
  memset(buffer, 1, 50000);
  report_fake("allocated");
  zeb_serv_free(small);
  zeb_serv_free(large);
  zeb_serv_deallocate(buffer);
  zeb_serv_free_buffers();
  printf("limit_end=%lld\n", remaining());
  report_fake("released");
  printf("set_again=%d\n", zeb_serv_set_memory_limit(1, 7));
  printf("limit_after_set_again=%lld\n", remaining());
  return 0;
}

// ---- workload -------------------------------------------------------------------------

// Buffers handed from one thread to another, to be returned by the taker.
std::mutex handoff_lock;
std::vector<std::pair<unsigned char*, size_t>> handed_over;

void fill(unsigned char* data, size_t size, unsigned char mark) {
  memset(data, mark, size);
}
bool intact(const unsigned char* data, size_t size, unsigned char mark) {
  for (size_t i = 0; i < size; ++i)
    if (data[i] != mark) return false;
  return true;
}

std::atomic<int> damaged{0};

void check_and_return(unsigned char* data, size_t size) {
  if (!intact(data, size, data[0])) ++damaged;
  zeb_serv_deallocate(data);
}

void worker(int index, int rounds) {
  const size_t sizes[] = {200, 4096, 9000, 70000, 300000, 1000};
  const int alignments[] = {64, 128, 3, 4096};
  for (int round = 0; round < rounds; ++round) {
    unsigned char mark = static_cast<unsigned char>(index * 31 + round);
    std::vector<std::pair<unsigned char*, size_t>> mine;
    for (int k = 0; k < 4; ++k) {
      size_t size = sizes[(round + k + index) % 6] + static_cast<size_t>(index);
      auto* data = static_cast<unsigned char*>(zeb_serv_allocate(size, alignments[k]));
      if (data == nullptr) continue;
      fill(data, size, mark);
      mine.push_back({data, size});
    }
    // A plain block grown and freed.
    auto* plain = static_cast<unsigned char*>(zeb_serv_malloc(500, 64));
    fill(plain, 500, mark);
    plain = static_cast<unsigned char*>(zeb_serv_realloc(plain, 50000));
    if (!intact(plain, 500, mark)) ++damaged;
    zeb_serv_free(plain);

    std::vector<std::pair<unsigned char*, size_t>> taken;
    {
      std::lock_guard<std::mutex> hold(handoff_lock);
      if (round % 3 == 0 && !mine.empty()) {
        handed_over.push_back(mine.back());
        mine.pop_back();
      }
      if (round % 3 == 1 && !handed_over.empty()) {
        taken.push_back(handed_over.back());
        handed_over.pop_back();
      }
    }
    for (auto& [data, size] : mine)
      if (!intact(data, size, mark)) ++damaged;
    for (auto& [data, size] : mine) zeb_serv_deallocate(data);
    for (auto& [data, size] : taken) check_and_return(data, size);
    if (round % 17 == 0) zeb_serv_thread_free_buffers();
  }
}

int run_workload(int argc, char** argv) {
  int thread_count = static_cast<int>(flag_value(argc, argv, "--threads", 8));
  int rounds = static_cast<int>(flag_value(argc, argv, "--rounds", 100));
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) threads.emplace_back(worker, t, rounds);
  // Meanwhile the caches are released and measured from this thread.
  for (int i = 0; i < 20; ++i) {
    ZEB_Free_Buffers();
    zeb_serv_mem_stat(nullptr);
  }
  for (std::thread& thread : threads) thread.join();
  // What the exited threads handed over and nobody took: their banks are
  // orphaned now, and returning the buffers frees them.
  for (auto& [data, size] : handed_over) check_and_return(data, size);
  handed_over.clear();
  zeb_free_buffers();
  printf("damaged=%d\n", damaged.load());
  report_stat("after_free_buffers");

  if (has_flag(argc, argv, "--after-finalize")) {
    // A buffer still in use at finalisation, returned afterwards, and the
    // manager used once more after it.
    void* held = zeb_serv_allocate(5000, 64);
    zeb_serv_finalize();
    zeb_serv_deallocate(held);
    void* later = zeb_serv_allocate(3000, 64);
    memset(later, 0, 3000);
    zeb_serv_deallocate(later);
    void* plain = zeb_serv_malloc(100, 64);
    zeb_serv_free(plain);
    std::thread([] { zeb_serv_deallocate(zeb_serv_allocate(700, 64)); }).join();
    report_stat("after_finalize");
  }
  return damaged.load() == 0 ? 0 : 1;
}

// ---- sharers --------------------------------------------------------------------------

// A registry segment of 1024 entries of 64 bytes, with its page alignment
// and the 8 bytes that keep the system address.
constexpr size_t segment_request = 1024 * 64 + 4096 + 8;
std::mutex segments_lock;
std::vector<void*> live_segments;
std::atomic<int> segments_made{0}, segments_freed{0};

void* segment_watching_malloc(size_t size) {
  void* block = malloc(size);
  if (size == segment_request && block != nullptr) {
    std::lock_guard<std::mutex> hold(segments_lock);
    live_segments.push_back(block);
    ++segments_made;
  }
  return block;
}
void segment_watching_free(void* pointer) {
  {
    std::lock_guard<std::mutex> hold(segments_lock);
    for (void*& segment : live_segments)
      if (segment == pointer && pointer != nullptr) {
        segment = nullptr;
        ++segments_freed;
      }
  }
  free(pointer);
}

int run_sharers() {
  i_malloc = segment_watching_malloc;
  i_free = segment_watching_free;
  // Held throughout, so that no release starts a new epoch: numbers grow.
  void* anchor = zeb_serv_allocate(64, 64);
  constexpr int waves = 23, wave_size = 48;  // 1104 threads
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done.load()) {
      ZEB_Free_Buffers();
      zeb_serv_mem_stat(nullptr);
    }
  });
  for (int wave = 0; wave < waves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < wave_size; ++t) threads.emplace_back(worker, wave * wave_size + t, 3);
    for (std::thread& thread : threads) thread.join();
  }
  done = true;
  sweeper.join();
  for (auto& [data, size] : handed_over) check_and_return(data, size);
  handed_over.clear();
  printf("segments_made=%d\n", segments_made.load());
  zeb_serv_deallocate(anchor);
  zeb_free_buffers();
  printf("segments_freed=%d\ndamaged=%d\n", segments_freed.load(), damaged.load());
  report_stat("after_free_buffers");
  return damaged.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  int result = 2;
  if (strcmp(mode, "hooks") == 0) result = run_hooks();
  if (strcmp(mode, "settings") == 0) result = run_settings(argc, argv);
  if (strcmp(mode, "memkind") == 0) result = run_memkind(argc, argv);
  if (strcmp(mode, "workload") == 0) result = run_workload(argc, argv);
  if (strcmp(mode, "sharers") == 0) result = run_sharers();
  fflush(stdout);
  return result;
}
