// The cpuid and xgetbv instructions, for the processor-detection services
// only (baseline code).
#pragma once

#include <cpuid.h>
#include <stdint.h>

namespace zeb::cpu {

struct registers {
  uint32_t eax, ebx, ecx, edx;
};

// One cpuid leaf; zeros for a leaf the processor does not have (a processor
// answers an unknown leaf with its highest one, which would be misread).
inline registers query(uint32_t leaf, uint32_t subleaf = 0) {
  registers r{0, 0, 0, 0};
  uint32_t highest = __get_cpuid_max(leaf & 0x80000000u, nullptr);
  if (highest == 0 || leaf > highest) return r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

inline bool bit(uint32_t value, int index) { return (value >> index) & 1u; }

// Extended control register 0: which register states the operating system
// saves and restores. Only valid when cpuid reports OSXSAVE.
inline uint64_t xcr0() {
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
}

// The 12-character vendor string of leaf 0 equals `vendor`.
inline bool vendor_is(const char* vendor) {
  registers r = query(0);
  const uint32_t words[3] = {r.ebx, r.edx, r.ecx};
  for (int i = 0; i < 12; ++i)
    if (static_cast<char>(words[i / 4] >> (8 * (i % 4))) != vendor[i]) return false;
  return true;
}

}  // namespace zeb::cpu
