// The processor's nominal maximum frequency, shown in the verbose header and
// used by the counter-frequency measurement when its own reading is
// unusable; and a loop-based estimate as the last resort.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "service/cpuid.h"
#include "service/zeb_service.h"

namespace {

// Longest /proc/cpuinfo line looked at.
constexpr int cpuinfo_line = 512;

// Dependent decrements per timed loop: 1000 iterations of 1000.
constexpr double decrements_per_loop = 1e6;

// The frequency written in the last 16 characters of the brand string
// ("... @ 2.40GHz"), in GHz; 0 when there is none.
double frequency_from_brand_string() {
  if (__get_cpuid_max(0x80000000u, nullptr) <= 0x80000003u) return 0.0;
  zeb::cpu::registers r = zeb::cpu::query(0x80000004u);
  char brand[17];
  memcpy(brand, &r.eax, 4);
  memcpy(brand + 4, &r.ebx, 4);
  memcpy(brand + 8, &r.ecx, 4);
  memcpy(brand + 12, &r.edx, 4);
  brand[16] = '\0';
  struct unit {
    const char* name;
    double to_mhz;
  };
  const unit units[] = {{"MHz", 1.0}, {"GHz", 1000.0}, {"THz", 1000000.0}};
  for (const unit& u : units) {
    const char* at = strstr(brand, u.name);
    if (at == nullptr) continue;
    const char* start = at;
    while (start > brand && (start[-1] == '.' || (start[-1] >= '0' && start[-1] <= '9'))) --start;
    if (start == at) return 0.0;
    char figure[17] = {};
    memcpy(figure, start, static_cast<size_t>(at - start));
    return strtod(figure, nullptr) * u.to_mhz * 0.001;
  }
  return 0.0;
}

double frequency_from_cpuinfo() {
  FILE* file = fopen("/proc/cpuinfo", "r");
  if (file == nullptr) return 0.0;
  char line[cpuinfo_line];
  double ghz = 0.0;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, "cpu MHz", 7) != 0) continue;
    const char* colon = strchr(line, ':');
    if (colon != nullptr) ghz = strtod(colon + 1, nullptr) * 0.001;
    break;
  }
  fclose(file);
  return ghz;
}

// One chain of a million dependent decrements, one per cycle.
double timed_decrement_loop() {
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  double start = zeb_serv_dsecnd();
  long counter = 1000000;
  for (int iteration = 0; iteration < 1000; ++iteration)
    __asm__ volatile(".rept 1000\n\tdec %0\n\t.endr" : "+r"(counter));
  return zeb_serv_dsecnd() - start;
}

}  // namespace

extern "C" {

double zeb_serv_get_cpu_frequency(void) noexcept {
  double shortest;
  bool negative;
  do {
    double a = timed_decrement_loop(), b = timed_decrement_loop(), c = timed_decrement_loop();
    negative = a < 0 || b < 0 || c < 0;
    shortest = a < b ? a : b;
    shortest = shortest < c ? shortest : c;
  } while (negative);
  return shortest > 0 ? (decrements_per_loop * 1e-9) / shortest : 0.0;
}

double zeb_serv_get_nominal_cpu_frequency(void) noexcept {
  double ghz = frequency_from_brand_string();
  return ghz > 0.0 ? ghz : frequency_from_cpuinfo();
}

double zeb_serv_get_max_cpu_frequency(void) noexcept {
  double ghz = zeb_serv_get_nominal_cpu_frequency();
  return ghz > 0.0 ? ghz : zeb_serv_get_cpu_frequency();
}

}  // extern "C"
