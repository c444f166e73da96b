// What every entry wrapper shares: the per-routine trace word and the
// writing of a trace line.
//
// Each traced routine keeps a pointer to its trace word. It starts at a
// constant -1 ("not yet asked"); the first call that reads -1 asks the
// verbose service for the library-wide mode word and keeps its address, so
// that later calls read the live mode with one load and never ask again.
#pragma once

#include <stdint.h>

#include <atomic>

namespace zeb::entry {

// The value a trace word reads before it has been resolved.
inline constexpr int32_t verbose_unknown = -1;

// Interface code of the Fortran-style ILP64 entry points in trace lines.
inline constexpr int interface_ilp64 = 2;

// Size of the trace-line buffer; one byte is kept for the terminator.
inline constexpr int trace_capacity = 450;

class trace_word {
 public:
  // The current mode: -1 before resolution, 0 off, non-zero on.
  int32_t read() const {
    return __atomic_load_n(pointer_.load(std::memory_order_relaxed), __ATOMIC_RELAXED);
  }
  // Points the word at the library-wide mode and returns that mode.
  int32_t resolve();

 private:
  std::atomic<const int32_t*> pointer_{&verbose_unknown};
};

// Builds the trace line of a call that took `elapsed` seconds from a
// routine's trace format and writes it through the verbose service.
void write_trace(double elapsed, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zeb::entry
