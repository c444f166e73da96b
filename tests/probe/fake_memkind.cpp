// A stand-in for the high-bandwidth memory library, built as libmemkind.so
// in a directory of its own, so that the memory manager's tests can find it
// through LD_LIBRARY_PATH. It implements the three functions the manager
// uses with ordinary memory and counts every call.
//
//   FAKE_MEMKIND_VERSION=N   the version it reports (default 1.5.0)
//   FAKE_MEMKIND_FAIL=large  refuse 2 MiB pages
//   FAKE_MEMKIND_FAIL=all    refuse every request
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// Page-size kinds of hbw_posix_memalign_psize.
constexpr int pagesize_4kb = 1;
constexpr int pagesize_2mb = 2;
constexpr int default_version = 1005000;

std::atomic<long> version_calls{0}, large_page_calls{0}, small_page_calls{0}, free_calls{0};
std::atomic<long> blocks_out{0};

bool refuses(int pagesize) {
  const char* fail = getenv("FAKE_MEMKIND_FAIL");
  if (fail == nullptr) return false;
  return strcmp(fail, "all") == 0 || (strcmp(fail, "large") == 0 && pagesize == pagesize_2mb);
}

}  // namespace

extern "C" {

struct fake_memkind_counts {
  long version_calls, large_page_calls, small_page_calls, free_calls, blocks_out;
};

int memkind_get_version(void) {
  ++version_calls;
  const char* version = getenv("FAKE_MEMKIND_VERSION");
  return version != nullptr ? atoi(version) : default_version;
}

int hbw_posix_memalign_psize(void** memptr, size_t alignment, size_t size, int pagesize) {
  (pagesize == pagesize_2mb ? large_page_calls : small_page_calls)++;
  if (pagesize != pagesize_2mb && pagesize != pagesize_4kb) return EINVAL;
  if (refuses(pagesize)) return ENOMEM;
  int result = posix_memalign(memptr, alignment, size);
  if (result == 0) ++blocks_out;
  return result;
}

void hbw_free(void* pointer) {
  ++free_calls;
  if (pointer != nullptr) --blocks_out;
  free(pointer);
}

void fake_memkind_read_counts(fake_memkind_counts* counts) {
  counts->version_calls = version_calls;
  counts->large_page_calls = large_page_calls;
  counts->small_page_calls = small_page_calls;
  counts->free_calls = free_calls;
  counts->blocks_out = blocks_out;
}

}  // extern "C"
