// Wall-clock seconds from the processor's time-stamp counter, for timing
// traced calls. The counter frequency is measured once, on the first timing
// call, against the system clock.
#include <cpuid.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "service/zeb_service.h"

namespace {

// Shortest usable measurement interval, in seconds.
constexpr double shortest_measurement = 1e-4;

// When the measurement is unusable (a counter that does not move, a clock
// that does not advance) the nominal frequency stands in for it; failing
// that, this one, in GHz. The loop estimate cannot: it times itself with
// the very clock being calibrated.
constexpr double fallback_frequency_ghz = 1.0;

// -1.0 until measured. Concurrent first callers may each measure; every
// reader sees -1.0 or one complete estimate.
std::atomic<double> zeb_clocks_freq{-1.0};

uint64_t read_counter() {
  // cpuid serialises the pipeline, so the counter is not read early.
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  return __builtin_ia32_rdtsc();
}

double seconds_of(const timeval& tv) { return tv.tv_sec + tv.tv_usec * 1e-6; }

double measure_frequency_ghz() {
  time_t start = time(nullptr);
  uint64_t counter_start = read_counter();
  timeval wall_start;
  gettimeofday(&wall_start, nullptr);
  // time() counts whole seconds, so this waits for the next second boundary.
  while (difftime(time(nullptr), start) < 0.005) {
  }
  uint64_t counter_end = read_counter();
  timeval wall_end;
  gettimeofday(&wall_end, nullptr);
  double elapsed = seconds_of(wall_end) - seconds_of(wall_start);
  if (elapsed < shortest_measurement || counter_end == counter_start) {
    double nominal = zeb_serv_get_nominal_cpu_frequency();
    return nominal > 0.0 ? nominal : fallback_frequency_ghz;
  }
  return static_cast<double>(counter_end - counter_start) * 1e-9 / elapsed;
}

}  // namespace

extern "C" {

double zeb_serv_get_clocks_frequency(void) noexcept {
  double frequency = zeb_clocks_freq.load(std::memory_order_acquire);
  if (frequency < 0.0) {
    frequency = measure_frequency_ghz();
    zeb_clocks_freq.store(frequency, std::memory_order_release);
  }
  return frequency;
}

void zeb_serv_get_cpu_clocks(uint64_t* out) noexcept {
  if (out != nullptr) *out = read_counter();
}

double zeb_serv_dsecnd(void) noexcept {
  double frequency = zeb_serv_get_clocks_frequency();
  return static_cast<double>(read_counter()) / (frequency * 999999999.9999999);
}

float zeb_serv_second(void) noexcept { return static_cast<float>(zeb_serv_dsecnd()); }

}  // extern "C"
