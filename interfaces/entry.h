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

#include "service/zeb_service.h"
#include "zeb.h"

namespace zeb::entry {

// The value a trace word reads before it has been resolved.
inline constexpr int32_t verbose_unknown = -1;

// Interface code of the Fortran-style ILP64 entry points in trace lines.
inline constexpr int interface_ilp64 = 2;

// Size of the trace-line buffer; one byte is kept for the terminator.
inline constexpr int trace_capacity = 450;

// What a trace line shows for an integer argument (0 for a null address)
// and for an option letter (a blank for a null one, which the argument
// check reports).
inline long long value_or_zero(const int64_t* p) { return p != nullptr ? *p : 0; }
inline char option_or_blank(const char* option) { return option != nullptr ? *option : ' '; }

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

// The first steps of a routine that checks its arguments: install the
// error-handler interface, read the trace mode (resolving it on the first
// call) and run check(), which returns 0 when the arguments are valid and
// reports the error itself otherwise.
struct checked_arguments {
  bool valid;
  bool traced;
};

template <class Check>
checked_arguments check_arguments(trace_word& word, Check check) {
  zeb_set_xerbla_interface(cdecl_xerbla);
  int32_t mode = word.read();
  const bool valid = check() == 0;
  if (mode == verbose_unknown) mode = word.resolve();
  return {valid, mode != 0};
}

// The wrapper of a routine that checks its arguments.
//   check():          0 when the arguments are valid (it reports the error
//                     itself otherwise);
//   compute():        the internal entry;
//   trace(elapsed):   writes the routine's trace line.
// A rejected call is still traced, with the time of two clock readings, so
// that a trace shows every call an application made.
template <class Check, class Compute, class Trace>
void checked_call(trace_word& word, Check check, Compute compute, Trace trace) {
  const checked_arguments arguments = check_arguments(word, check);
  if (!arguments.traced) {
    if (arguments.valid) compute();
    return;
  }
  double start = zeb_serv_iface_dsecnd();
  if (arguments.valid) compute();
  trace(zeb_serv_iface_dsecnd() - start);
}

}  // namespace zeb::entry
