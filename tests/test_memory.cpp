// The memory manager: plain aligned blocks and their header, the per-thread
// banks and their reuse rules, release of the caches, thread exit and
// orphaned banks, many threads over a process's life, the statistics and
// the executable mappings; in child processes, the allocator hooks, the
// settings, high-bandwidth memory and the leak check.
//
// The bank tests run in a fresh thread each, so that they start from an
// empty bank whatever ran before them in this process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/memory.h"
#include "tests/child_process.h"
#include "zeb.h"

namespace {

using zeb::test::reported;
using zeb::test::run_child;

constexpr size_t header_size = 24;

struct plain_header {
  uint64_t raw, total;
  uint32_t alignment;
};

plain_header header_of(const void* block) {
  plain_header h;
  const char* at = static_cast<const char*>(block) - header_size;
  memcpy(&h.raw, at, 8);
  memcpy(&h.total, at + 8, 8);
  memcpy(&h.alignment, at + 16, 4);
  return h;
}

struct stat_snapshot {
  int64_t bytes;
  int32_t blocks;
};

stat_snapshot stat_now() {
  stat_snapshot s;
  s.bytes = zeb_serv_mem_stat(&s.blocks);
  return s;
}

// The change in held bytes and blocks since `before`.
::testing::AssertionResult changed_by(const stat_snapshot& before, int64_t bytes, int32_t blocks) {
  stat_snapshot now = stat_now();
  if (now.bytes - before.bytes == bytes && now.blocks - before.blocks == blocks)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "held bytes changed by " << now.bytes - before.bytes << " (expected " << bytes
         << "), blocks by " << now.blocks - before.blocks << " (expected " << blocks << ")";
}

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

template <class Body>
void in_fresh_thread(Body body) {
  std::thread(body).join();
}

bool bank_cache_on() { return zeb_serv_get_fast_mm_status() == 0; }

#define REQUIRE_BANK_CACHE() \
  if (!bank_cache_on()) GTEST_SKIP() << "ZEB_DISABLE_FAST_MM switches the bank cache off here"

// ---- Plain blocks -----------------------------------------------------------------

struct alignment_case {
  size_t size;
  int requested;
  uint32_t effective;
};

TEST(MemoryPlainBlocks, AlignmentAndHeader) {
  const alignment_case cases[] = {
      {100, 3, 64},    {100, 0, 64},   {100, -64, 64},     {100, 32, 64},     {100, 96, 64},
      {1, 64, 64},     {1000, 128, 128}, {1, 4096, 4096},  {5000, 1 << 16, 1 << 16},
      {77, 1 << 30 | 1, 64},
  };
  for (const alignment_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " alignment " << c.requested);
    auto* block = static_cast<unsigned char*>(zeb_serv_malloc(c.size, c.requested));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(address(block) % c.effective, 0u);
    plain_header h = header_of(block);
    EXPECT_EQ(h.alignment, c.effective);
    EXPECT_EQ(h.total, c.size + c.effective + header_size);
    // The header and the data both lie inside what the system gave.
    EXPECT_LE(h.raw, address(block) - header_size);
    EXPECT_LE(address(block) + c.size, h.raw + h.total);
    memset(block, 0xa5, c.size);
    zeb_serv_free(block);

    void* buffer = zeb_serv_allocate(c.size, c.requested);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(address(buffer) % c.effective, 0u);
    memset(buffer, 0x5a, c.size);
    zeb_serv_deallocate(buffer);
  }
}

TEST(MemoryPlainBlocks, NullAnswersAndIgnoredReleases) {
  EXPECT_EQ(zeb_serv_malloc(0, 64), nullptr);
  EXPECT_EQ(zeb_serv_malloc(SIZE_MAX - 50, 64), nullptr);  // size + A + 24 overflows
  EXPECT_EQ(zeb_serv_calloc(SIZE_MAX / 2, 3, 64), nullptr);
  EXPECT_EQ(zeb_serv_calloc(0, 10, 64), nullptr);
  EXPECT_EQ(zeb_serv_allocate(0, 64), nullptr);
  zeb_serv_free(nullptr);
  zeb_serv_deallocate(nullptr);

  // A header whose system address is 0 marks an invalid block: releasing
  // or reallocating it does nothing.
  alignas(64) unsigned char fake[128] = {};
  unsigned char* block = fake + 64;
  memset(fake, 0, sizeof fake);
  stat_snapshot before = stat_now();
  zeb_serv_free(block);
  EXPECT_EQ(zeb_serv_realloc(block, 10), nullptr);
  EXPECT_TRUE(changed_by(before, 0, 0));
}

TEST(MemoryPlainBlocks, CallocZeroFills) {
  // Dirty the allocator's free lists first, so zeros are not an accident.
  for (int i = 0; i < 4; ++i) {
    void* dirty = zeb_serv_malloc(3000, 128);
    memset(dirty, 0xff, 3000);
    zeb_serv_free(dirty);
  }
  auto* block = static_cast<unsigned char*>(zeb_serv_calloc(100, 30, 128));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(address(block) % 128, 0u);
  EXPECT_EQ(header_of(block).total, 3000u + 128 + header_size);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(block[i], 0) << i;
  zeb_serv_free(block);
}

TEST(MemoryPlainBlocks, ReallocKeepsThePointerWhenItFitsAndTheDataWhenItMoves) {
  auto* block = static_cast<unsigned char*>(zeb_serv_malloc(4000, 256));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4000; ++i) block[i] = static_cast<unsigned char>(i * 7);
  stat_snapshot before = stat_now();
  EXPECT_EQ(zeb_serv_realloc(block, 1000), block);  // smaller
  EXPECT_EQ(zeb_serv_realloc(block, 4000), block);  // the same
  EXPECT_TRUE(changed_by(before, 0, 0));

  size_t kept = 4000;
  const size_t growth[] = {10000, 100000, 3000000};
  for (size_t size : growth) {
    SCOPED_TRACE(size);
    auto* grown = static_cast<unsigned char*>(zeb_serv_realloc(block, size));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(address(grown) % 256, 0u);
    plain_header h = header_of(grown);
    EXPECT_EQ(h.alignment, 256u);
    EXPECT_EQ(h.total, size + 256 + header_size);
    EXPECT_LE(address(grown) + size, h.raw + h.total);
    for (size_t i = 0; i < kept; ++i)
      ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
    for (size_t i = kept; i < size; ++i) grown[i] = static_cast<unsigned char>(i * 7);
    kept = size;
    block = grown;
  }
  EXPECT_TRUE(changed_by(before, static_cast<int64_t>(kept) - 4000, 0));
  zeb_serv_free(block);

  auto* fresh = static_cast<unsigned char*>(zeb_serv_realloc(nullptr, 100));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(address(fresh) % 64, 0u);
  EXPECT_EQ(header_of(fresh).alignment, 64u);
  zeb_serv_free(fresh);
}

// ---- Banks -----------------------------------------------------------------------

TEST(MemoryBanks, ARepeatedRequestGetsTheSameBufferWithoutNewMemory) {
  REQUIRE_BANK_CACHE();
  in_fresh_thread([] {
    void* first = zeb_serv_allocate(1000, 64);
    ASSERT_NE(first, nullptr);
    zeb_serv_deallocate(first);
    stat_snapshot before = stat_now();
    for (int i = 0; i < 100; ++i) {
      void* again = zeb_serv_allocate(1000, 64);
      ASSERT_EQ(again, first);
      zeb_serv_deallocate(again);
    }
    EXPECT_TRUE(changed_by(before, 0, 0));
    // The same block size with another alignment fits the same block.
    void* realigned = zeb_serv_allocate(936, 128);
    EXPECT_EQ(address(realigned) % 128, 0u);
    EXPECT_TRUE(changed_by(before, 0, 0));
    zeb_serv_deallocate(realigned);
    zeb_serv_thread_free_buffers();
  });
}

TEST(MemoryBanks, FreeBuffersAreReusedByBestFit) {
  REQUIRE_BANK_CACHE();
  in_fresh_thread([] {
    stat_snapshot start = stat_now();
    void* small = zeb_serv_allocate(1000, 64);
    void* large = zeb_serv_allocate(5000, 64);
    void* middle = zeb_serv_allocate(3000, 64);
    EXPECT_TRUE(changed_by(start, 1064 + 5064 + 3064, 3));
    zeb_serv_deallocate(small);
    zeb_serv_deallocate(large);
    zeb_serv_deallocate(middle);

    struct request {
      size_t size;
      void* expected;
    };
    const request requests[] = {
        {2000, middle},  // the smallest free block that is larger
        {1000, small},   // an exact fit
        {4000, large},   // the only one left that is large enough
    };
    std::vector<void*> taken;
    for (const request& r : requests) {
      void* got = zeb_serv_allocate(r.size, 64);
      EXPECT_EQ(got, r.expected) << r.size;
      taken.push_back(got);
    }
    EXPECT_TRUE(changed_by(start, 1064 + 5064 + 3064, 3));
    for (void* p : taken) zeb_serv_deallocate(p);
    zeb_serv_thread_free_buffers();
    EXPECT_TRUE(changed_by(start, 0, 0));
  });
}

TEST(MemoryBanks, TheSixthBufferIsAPlainBlockAndAFullBankReplacesASmallerBlock) {
  REQUIRE_BANK_CACHE();
  in_fresh_thread([] {
    stat_snapshot start = stat_now();
    std::vector<void*> five;
    for (int i = 0; i < 5; ++i) five.push_back(zeb_serv_allocate(1000 + 100 * i, 64));
    EXPECT_TRUE(changed_by(start, 5 * 1064 + 1000, 5));

    // All five slots lend their buffers: the sixth is a plain block, with
    // the plain header, and its release frees it at once.
    void* sixth = zeb_serv_allocate(1000, 64);
    plain_header h = header_of(sixth);
    EXPECT_NE(h.raw, 0u);
    EXPECT_EQ(h.total, 1000u + 64 + header_size);
    EXPECT_TRUE(changed_by(start, 5 * 1064 + 1000 + 1088, 6));
    zeb_serv_deallocate(sixth);
    EXPECT_TRUE(changed_by(start, 5 * 1064 + 1000, 5));

    // Five free blocks, none large enough: the first smaller one is
    // replaced, so the bank still holds five blocks.
    for (void* p : five) zeb_serv_deallocate(p);
    void* big = zeb_serv_allocate(20000, 64);
    EXPECT_TRUE(changed_by(start, 5 * 1064 + 1000 - 1064 + 20064, 5));
    zeb_serv_deallocate(big);
    EXPECT_EQ(zeb_serv_allocate(20000, 64), big);
    zeb_serv_deallocate(big);
    zeb_serv_thread_free_buffers();
    EXPECT_TRUE(changed_by(start, 0, 0));
  });
}

TEST(MemoryBanks, RequestsAbove128MiBBypassTheBank) {
  REQUIRE_BANK_CACHE();
  in_fresh_thread([] {
    constexpr size_t limit = zeb::memory::bank_bypass_size;
    static_assert(limit == 134217728, "128 MiB");
    stat_snapshot start = stat_now();
    void* cached = zeb_serv_allocate(limit, 64);
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(changed_by(start, limit + 64, 1));  // a bank block: size + alignment
    void* plain = zeb_serv_allocate(limit + 1, 64);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(header_of(plain).total, limit + 1 + 64 + header_size);
    EXPECT_TRUE(changed_by(start, limit + 64 + limit + 1 + 64 + header_size, 2));
    zeb_serv_deallocate(plain);
    zeb_serv_deallocate(cached);
    EXPECT_TRUE(changed_by(start, limit + 64, 1));
    zeb_serv_thread_free_buffers();
    EXPECT_TRUE(changed_by(start, 0, 0));
  });
}

// A thread that takes a buffer and holds it until told to go on.
class holding_thread {
 public:
  explicit holding_thread(size_t size) : size_(size), thread_([this] { run(); }) {
    while (!holding_.load()) std::this_thread::yield();
  }
  ~holding_thread() {
    if (thread_.joinable()) finish();
  }
  void* buffer() const { return buffer_; }
  // Lets the thread return its buffer, take the same size again and exit.
  void* finish() {
    release_ = true;
    thread_.join();
    return again_;
  }

 private:
  void run() {
    buffer_ = zeb_serv_allocate(size_, 64);
    holding_ = true;
    while (!release_.load()) std::this_thread::yield();
    zeb_serv_deallocate(buffer_);
    again_ = zeb_serv_allocate(size_, 64);
    zeb_serv_deallocate(again_);
  }
  size_t size_;
  void* buffer_ = nullptr;
  void* again_ = nullptr;
  std::atomic<bool> holding_{false}, release_{false};
  std::thread thread_;
};

TEST(MemoryBanks, FreeBuffersWhileAnotherThreadHoldsABufferKeepsThatBank) {
  REQUIRE_BANK_CACHE();
  ZEB_Free_Buffers();
  stat_snapshot start = stat_now();
  // A free buffer of this thread, cached.
  zeb_serv_deallocate(zeb_serv_allocate(7000, 64));
  holding_thread holder(3000);
  EXPECT_TRUE(changed_by(start, 7064 + 3064, 2));

  ZEB_Free_Buffers();
  // Only the free buffer went; the held one and its bank stay, and so does
  // the thread's number: the holder gets the same buffer back.
  EXPECT_TRUE(changed_by(start, 3064, 1));
  void* held = holder.buffer();
  memset(held, 1, 3000);
  EXPECT_EQ(holder.finish(), held);
  // The holder has exited with nothing in use: its bank is gone.
  EXPECT_TRUE(changed_by(start, 0, 0));
}

TEST(MemoryBanks, EverySpellingOfFreeBuffersIsOneFunction) {
  void* primary = reinterpret_cast<void*>(&zeb_free_buffers);
  EXPECT_EQ(reinterpret_cast<void*>(&zeb_free_buffers_), primary);
  EXPECT_EQ(reinterpret_cast<void*>(&ZEB_FREE_BUFFERS), primary);
  EXPECT_EQ(reinterpret_cast<void*>(&ZEB_Free_Buffers), primary);
}

// ---- Threads ---------------------------------------------------------------------

TEST(MemoryThreads, AThreadThatEndsLeavesNothingBehind) {
  REQUIRE_BANK_CACHE();
  stat_snapshot start = stat_now();
  std::thread([&] {
    std::vector<void*> buffers;
    for (size_t size : {100, 5000, 70000}) buffers.push_back(zeb_serv_allocate(size, 128));
    void* plain = zeb_serv_malloc(12345, 64);
    for (void* p : buffers) zeb_serv_deallocate(p);
    EXPECT_TRUE(changed_by(start, 228 + 5128 + 70128 + 12345 + 64 + 24, 4));
    zeb_serv_free(plain);
  }).join();
  EXPECT_TRUE(changed_by(start, 0, 0));
}

TEST(MemoryThreads, ABufferStillInUseAtThreadExitIsFreedByWhoeverReturnsIt) {
  REQUIRE_BANK_CACHE();
  stat_snapshot start = stat_now();
  // Returned by this thread, and by a third thread.
  for (bool third_thread : {false, true}) {
    SCOPED_TRACE(third_thread ? "returned by a third thread" : "returned by this thread");
    void* kept = nullptr;
    std::thread([&] {
      kept = zeb_serv_allocate(9000, 64);
      zeb_serv_deallocate(zeb_serv_allocate(500, 64));
    }).join();
    // The free buffer went with the thread; the one in use is still held.
    EXPECT_TRUE(changed_by(start, 9064, 1));
    memset(kept, 3, 9000);
    if (third_thread)
      std::thread([&] { zeb_serv_deallocate(kept); }).join();
    else
      zeb_serv_deallocate(kept);
    EXPECT_TRUE(changed_by(start, 0, 0));
  }
}

// Buffers handed between threads, each filled with its owner's mark.
struct exchange {
  std::mutex lock;
  std::vector<std::pair<unsigned char*, unsigned char>> pending;
};

std::atomic<int> damaged_buffers{0};

bool marked(const unsigned char* data, size_t size, unsigned char mark) {
  for (size_t i = 0; i < size; ++i)
    if (data[i] != mark) return false;
  return true;
}

constexpr size_t exchange_size = 2048;

// One thread's work: buffers of several sizes filled, checked and returned,
// one of them passed to whichever thread comes next.
void use_buffers(int index, exchange& shared) {
  unsigned char mark = static_cast<unsigned char>(index % 251 + 1);
  void* mine[4];
  const size_t sizes[] = {exchange_size, 700, 33000, 4096};
  for (int k = 0; k < 4; ++k) {
    mine[k] = zeb_serv_allocate(sizes[k], 64 << (k % 2));
    if (mine[k] != nullptr) memset(mine[k], mark, sizes[k]);
  }
  std::this_thread::yield();
  for (int k = 0; k < 4; ++k)
    if (mine[k] != nullptr && !marked(static_cast<unsigned char*>(mine[k]), sizes[k], mark))
      ++damaged_buffers;
  std::pair<unsigned char*, unsigned char> taken{nullptr, 0};
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (!shared.pending.empty()) {
      taken = shared.pending.back();
      shared.pending.pop_back();
    }
    shared.pending.push_back({static_cast<unsigned char*>(mine[0]), mark});
  }
  for (int k = 1; k < 4; ++k) zeb_serv_deallocate(mine[k]);
  if (taken.first != nullptr) {
    if (!marked(taken.first, exchange_size, taken.second)) ++damaged_buffers;
    zeb_serv_deallocate(taken.first);
  }
}

TEST(MemoryThreads, MoreThan1024ThreadsOverTheProcessLifeWithManyAtOnce) {
  REQUIRE_BANK_CACHE();
  ZEB_Free_Buffers();
  stat_snapshot start = stat_now();
  // This thread holds a buffer throughout, so no release of the caches can
  // start a new epoch: the thread numbers only grow, past 1024.
  void* anchor = zeb_serv_allocate(64, 64);
  exchange shared;
  damaged_buffers = 0;

  // Meanwhile another thread keeps releasing and measuring every bank.
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done.load()) {
      ZEB_Free_Buffers();
      zeb_serv_mem_stat(nullptr);
      zeb_serv_thread_free_buffers();
    }
  });

  constexpr int waves = 24, wave_size = 48;  // 1152 threads
  for (int wave = 0; wave < waves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < wave_size; ++t)
      threads.emplace_back(use_buffers, wave * wave_size + t, std::ref(shared));
    for (std::thread& thread : threads) thread.join();
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(damaged_buffers.load(), 0);

  // What is left in the exchange belongs to exited threads' banks.
  for (auto& [data, mark] : shared.pending) {
    EXPECT_TRUE(marked(data, exchange_size, mark));
    zeb_serv_deallocate(data);
  }
  zeb_serv_deallocate(anchor);
  ZEB_Free_Buffers();
  EXPECT_TRUE(changed_by(start, 0, 0));
}

// ---- Statistics --------------------------------------------------------------------

TEST(MemoryStatistics, PeakTracking) {
  EXPECT_EQ(zeb_serv_peak_mem_usage(0), 0);
  EXPECT_EQ(zeb_serv_peak_mem_usage(2), -1);  // off
  EXPECT_EQ(zeb_serv_peak_mem_usage(-1), -1);
  EXPECT_EQ(zeb_serv_peak_mem_usage(1), 0);   // on, peak reset
  EXPECT_EQ(zeb_serv_peak_mem_usage(2), 0);

  constexpr int64_t mebibyte = 1 << 20;
  stat_snapshot before = stat_now();
  void* block = zeb_serv_malloc(mebibyte, 64);
  EXPECT_TRUE(changed_by(before, mebibyte + 64 + 24, 1));
  int64_t peak = zeb_serv_peak_mem_usage(2);
  EXPECT_GE(peak, mebibyte + 64 + 24);
  zeb_serv_free(block);
  EXPECT_EQ(zeb_serv_peak_mem_usage(2), peak);  // freeing does not lower it
  // -1 answers the peak and resets it to what is held now, which no longer
  // includes the mebibyte.
  EXPECT_EQ(zeb_serv_peak_mem_usage(-1), peak);
  int64_t reset = zeb_serv_peak_mem_usage(2);
  EXPECT_LE(reset, peak - mebibyte);
  void* small = zeb_serv_malloc(1000, 64);
  EXPECT_GE(zeb_serv_peak_mem_usage(2), reset + 1000);
  zeb_serv_free(small);

  EXPECT_EQ(zeb_serv_peak_mem_usage(7), -1);
  EXPECT_EQ(zeb_serv_peak_mem_usage(0), 0);
  EXPECT_EQ(zeb_serv_peak_mem_usage(2), -1);
}

TEST(MemoryStatistics, StatusQueryNeedsNoPointer) {
  int32_t blocks = -7;
  int64_t bytes = zeb_serv_mem_stat(&blocks);
  EXPECT_GE(blocks, 0);
  EXPECT_EQ(zeb_serv_mem_stat(nullptr), bytes);
}

// ---- Executable memory -------------------------------------------------------------

TEST(MemoryExecutable, MappingsRunGeneratedCodeAndAreCounted) {
  EXPECT_EQ(zeb_serv_jit_alloc(0), nullptr);
  stat_snapshot before = stat_now();
  auto* code = static_cast<unsigned char*>(zeb_serv_jit_alloc(100));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(address(code) % 4096, 0u);
  EXPECT_TRUE(changed_by(before, 4096, 1));
  const unsigned char return_42[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};  // mov eax, 42; ret
  memcpy(code, return_42, sizeof return_42);
  ASSERT_EQ(zeb_serv_jit_set_exec(code, 100, 1), 1);
  int (*function)(void) = nullptr;
  memcpy(&function, &code, sizeof function);
  EXPECT_EQ(function(), 42);
  ASSERT_EQ(zeb_serv_jit_set_exec(code, 100, 0), 1);
  code[1] = 0x07;  // writable again
  ASSERT_EQ(zeb_serv_jit_set_exec(code, 100, 1), 1);
  EXPECT_EQ(function(), 7);
  zeb_serv_jit_free(code, 100);
  EXPECT_TRUE(changed_by(before, 0, 0));
}

// ---- Child processes -----------------------------------------------------------------

TEST(MemoryChild, CachedRequestsMakeNoAllocatorCalls) {
  auto child = run_child(ZEB_MEMORY_PROBE_PATH, {"hooks"});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  // The first request needs the registry segment, the bank record and the
  // block itself; the next 1000 need nothing.
  EXPECT_EQ(reported(child.out, "first_request_calls"), "3") << child.out;
  EXPECT_EQ(reported(child.out, "cached_request_calls"), "0") << child.out;
  EXPECT_EQ(reported(child.out, "same_address"), "1");
  EXPECT_EQ(reported(child.out, "plain_malloc_calls"), "1");
  EXPECT_EQ(reported(child.out, "plain_realloc_calls"), "1");
  EXPECT_EQ(reported(child.out, "plain_free_calls"), "1");
  EXPECT_EQ(reported(child.out, "calloc_calls"), "0");
}

struct settings_case {
  const char* disable_variable;  // nullptr: unset
  bool allocate_first;
  const char *first, *second, *status, *plain_block;
  const char* reused;  // nullptr: not checked (plain blocks may come back anyway)
};

TEST(MemoryChild, DisablingTheBankCache) {
  const settings_case cases[] = {
      // The environment switches the cache off: nothing left to switch.
      {"1", false, "0", "0", "1", "1", nullptr},
      {"yes", true, "0", "0", "1", "1", nullptr},
      // Before first use the call switches it off, once.
      {nullptr, false, "1", "0", "1", "1", nullptr},
      {"", false, "1", "0", "1", "1", nullptr},
      // After first use it is too late.
      {nullptr, true, "0", "0", "0", "0", "1"},
  };
  for (const settings_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ZEB_DISABLE_FAST_MM="
                                      << (c.disable_variable ? c.disable_variable : "(unset)")
                                      << (c.allocate_first ? ", allocating first" : ""));
    std::vector<std::string> args{"settings"};
    if (c.allocate_first) args.push_back("--allocate-first");
    auto child = run_child(ZEB_MEMORY_PROBE_PATH, args, {{"ZEB_DISABLE_FAST_MM", c.disable_variable}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(reported(child.out, "disable_first"), c.first);
    EXPECT_EQ(reported(child.out, "disable_second"), c.second);
    EXPECT_EQ(reported(child.out, "status"), c.status);
    EXPECT_EQ(reported(child.out, "plain_block"), c.plain_block);
    if (c.reused != nullptr) {
      EXPECT_EQ(reported(child.out, "reused"), c.reused);
    }
  }
}

TEST(MemoryChild, ThreadsBeyond1024WorkAsSharersOfTheRegistry) {
  auto child = run_child(ZEB_MEMORY_PROBE_PATH, {"sharers"});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // Two registry segments of 1024 entries: the thread numbers went past
  // 1024, and the threads beyond worked through the shared global word.
  EXPECT_EQ(reported(child.out, "segments_made"), "2") << child.out;
  EXPECT_EQ(reported(child.out, "damaged"), "0");
  // Once every bank was free, the release gave the segments back too.
  EXPECT_EQ(reported(child.out, "segments_freed"), "2");
  EXPECT_EQ(reported(child.out, "after_free_buffers_bytes"), "0");
  EXPECT_EQ(reported(child.out, "after_free_buffers_blocks"), "0");
}

// Programs built with a sanitizer runtime cannot run under valgrind; the
// address sanitizer's own leak checker covers the child instead.
const char* sanitizer_in_use() {
  if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr) return "the address sanitizer";
  if (dlsym(RTLD_DEFAULT, "__tsan_init") != nullptr) return "the thread sanitizer";
  return nullptr;
}

std::string find_on_path(const char* program) {
  const char* path = getenv("PATH");
  std::string directories = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

TEST(MemoryChild, ManyThreadsThenFreeBuffersLeaveNothingHeld) {
  struct workload_case {
    const char* name;
    std::vector<std::string> args;
  };
  const workload_case cases[] = {
      {"workload", {"workload", "--threads", "12", "--rounds", "150"}},
      {"used after finalisation", {"workload", "--threads", "6", "--rounds", "60", "--after-finalize"}},
  };
  for (const workload_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Under the address sanitizer the child also runs the leak checker.
    auto child = run_child(ZEB_MEMORY_PROBE_PATH, c.args);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_EQ(reported(child.out, "damaged"), "0");
    EXPECT_EQ(reported(child.out, "after_free_buffers_bytes"), "0") << child.out;
    EXPECT_EQ(reported(child.out, "after_free_buffers_blocks"), "0") << child.out;
    if (c.args.back() == "--after-finalize") {
      EXPECT_EQ(reported(child.out, "after_finalize_bytes"), "0") << child.out;
      EXPECT_EQ(reported(child.out, "after_finalize_blocks"), "0") << child.out;
    }
  }
}

TEST(MemoryChild, NothingLeaksUnderValgrind) {
  if (const char* sanitizer = sanitizer_in_use())
    GTEST_SKIP() << "built with " << sanitizer << ", which valgrind cannot run";
  std::string valgrind = find_on_path("valgrind");
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not on PATH (apt-get install valgrind)";
  const std::vector<std::string> workloads[] = {
      {"workload", "--threads", "4", "--rounds", "25"},
      {"workload", "--threads", "3", "--rounds", "10", "--after-finalize"},
  };
  for (const std::vector<std::string>& workload : workloads) {
    std::vector<std::string> args{"--leak-check=full", "--error-exitcode=99", "--fair-sched=yes",
                                  "-q", ZEB_MEMORY_PROBE_PATH};
    args.insert(args.end(), workload.begin(), workload.end());
    auto child = run_child(valgrind, args);
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(reported(child.out, "damaged"), "0");
    EXPECT_EQ(reported(child.out, "after_free_buffers_bytes"), "0") << child.out;
  }
}

// ---- High-bandwidth memory (a fake memkind found through LD_LIBRARY_PATH) ----------

struct memkind_case {
  const char* name;
  bool hbw_processor;
  bool fake_on_path;
  zeb::test::environment_changes environment;
  std::vector<std::string> extra_args;
  std::vector<std::pair<const char*, const char*>> expected;
};

std::string fake_library_path() {
  const char* inherited = getenv("LD_LIBRARY_PATH");
  std::string path = ZEB_FAKE_MEMKIND_DIR;
  if (inherited != nullptr && *inherited != '\0') path += std::string(":") + inherited;
  return path;
}

// Block sizes as the internal allocator records them: the plain block
// (size + 64 + 24) plus its own 32-byte header; also what a block costs of
// a high-bandwidth limit.
constexpr const char* small_size = "100120";   // 100000 + 64 + 24 + 32
constexpr const char* large_size = "2097272";  // 2 MiB + 64 + 24 + 32

TEST(MemoryChild, HighBandwidthMemory) {
  const std::string one_mib = std::to_string(1 << 20);
  const std::string three_mib = std::to_string(3 << 20);
  const std::string seven_mib = std::to_string(7 << 20);
  const memkind_case cases[] = {
      {"qualifying processor, no limit", true, true, {}, {},
       {{"allocated_loaded", "1"}, {"limit_start", "-1"}, {"set_other_kind", "0"},
        {"small_high_bandwidth", "1"}, {"small_page", "2097152"}, {"small_size", small_size},
        {"large_high_bandwidth", "1"}, {"large_page", "2097152"}, {"large_size", large_size},
        {"small_charge", "0"}, {"large_charge", "0"},
        // The first block with its registry segment and bank record, two
        // plain blocks and a bank block: six requests, all met with 2 MiB
        // pages, and all given back in the end.
        {"allocated_large_calls", "6"}, {"allocated_small_calls", "0"},
        {"allocated_blocks_out", "5"}, {"released_blocks_out", "0"},
        {"released_free_calls", "6"}, {"limit_end", "-1"},
        {"set_again", "1"}, {"limit_after_set_again", seven_mib.c_str()}}},
      {"limit from the environment", true, true, {{"ZEB_FAST_MEMORY_LIMIT", "1"}}, {},
       {{"limit_start", one_mib.c_str()}, {"small_high_bandwidth", "1"},
        {"small_charge", small_size},
        // 2 MiB do not fit in what is left: ordinary memory, no charge.
        {"large_high_bandwidth", "0"}, {"large_page", "4096"}, {"large_size", large_size},
        {"large_charge", "0"}, {"limit_end", one_mib.c_str()}, {"released_blocks_out", "0"},
        // A limit that is set stays.
        {"set_again", "1"}, {"limit_after_set_again", one_mib.c_str()}}},
      {"limit set by the service call", true, true, {}, {"--set-limit", "3"},
       {{"set_limit", "1"}, {"limit_start", three_mib.c_str()}, {"small_high_bandwidth", "1"},
        {"small_charge", small_size}, {"large_high_bandwidth", "1"},
        {"large_charge", large_size}, {"limit_end", three_mib.c_str()}}},
      {"a negative limit is none", true, true, {{"ZEB_FAST_MEMORY_LIMIT", "-5"}}, {},
       {{"limit_start", "-1"}, {"large_high_bandwidth", "1"}}},
      {"a zero limit allows none", true, true, {{"ZEB_FAST_MEMORY_LIMIT", "0"}}, {},
       {{"limit_start", "0"}, {"small_high_bandwidth", "0"}, {"allocated_large_calls", "0"},
        {"limit_end", "0"}}},
      {"no 2 MiB pages", true, true, {{"FAKE_MEMKIND_FAIL", "large"}}, {},
       {{"small_high_bandwidth", "1"}, {"small_page", "4096"}, {"allocated_large_calls", "6"},
        {"allocated_small_calls", "6"}, {"released_blocks_out", "0"}}},
      {"no high-bandwidth memory to be had", true, true,
       {{"FAKE_MEMKIND_FAIL", "all"}, {"ZEB_FAST_MEMORY_LIMIT", "1"}}, {},
       {{"small_high_bandwidth", "0"}, {"small_page", "4096"}, {"small_charge", "0"},
        {"released_free_calls", "0"}, {"limit_end", one_mib.c_str()}}},
      {"too old a version", true, true, {{"FAKE_MEMKIND_VERSION", "1000999"}}, {"--set-limit", "3"},
       {{"set_limit", "0"}, {"allocated_loaded", "0"}, {"small_high_bandwidth", "0"},
        {"limit_start", "-1"}}},
      {"a processor without high-bandwidth memory", false, true, {}, {},
       {{"allocated_loaded", "0"}, {"small_high_bandwidth", "0"}, {"small_page", "4096"},
        {"small_size", small_size}}},
      {"no memkind library", true, false, {}, {"--set-limit", "3"},
       {{"set_limit", "0"}, {"allocated_loaded", "0"}, {"small_high_bandwidth", "0"},
        {"limit_after_set_again", "-1"}, {"set_again", "0"}}},
  };
  for (const memkind_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"memkind"};
    if (c.hbw_processor) args.push_back("--hbw-processor");
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    zeb::test::environment_changes environment = c.environment;
    std::string library_path = fake_library_path();
    if (c.fake_on_path) environment.push_back({"LD_LIBRARY_PATH", library_path.c_str()});
    auto child = run_child(ZEB_MEMORY_PROBE_PATH, args, environment);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(reported(child.out, key), value) << key << "\n" << child.out;
  }
}

TEST(MemoryChild, TooOldAMemkindIsReportedInVerboseMode) {
  std::string library_path = fake_library_path();
  const char* line = "Minimal supported version of the memkind library is 1.1.0\n";
  for (const char* verbose : {"1", "0"}) {
    auto child = run_child(ZEB_MEMORY_PROBE_PATH, {"memkind", "--hbw-processor"},
                           {{"LD_LIBRARY_PATH", library_path.c_str()},
                            {"FAKE_MEMKIND_VERSION", "1000000"},
                            {"ZEB_VERBOSE", verbose}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out.find(line) != std::string::npos, verbose[0] == '1')
        << "ZEB_VERBOSE=" << verbose << "\n" << child.out;
  }
}

}  // namespace
