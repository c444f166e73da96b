// slamch: the machine parameters of single precision, from a fixed table.
//
// The table is indexed by the code of the first character minus the code of
// 'A'; indices 0 to 55 are accepted, which covers the upper-case letters
// and, 32 places further on, the lower-case ones, so "e" and "E" answer the
// same. Every other character answers 0.
#include "lapack/lapack.h"

namespace {

constexpr int table_size = 56;  // 'A' to 'x': upper and lower case letters

struct machine_parameter {
  char letter;
  float value;
};

// The parameters that have a value; every other letter answers 0.
constexpr machine_parameter parameters[] = {
    {'E', 0x1p-24f},         // relative machine precision (rounding unit)
    {'S', 0x1p-126f},        // safe minimum: 1/S does not overflow
    {'B', 2.0f},             // base of the representation
    {'P', 0x1p-23f},         // precision: eps times the base
    {'N', 24.0f},            // digits of the mantissa
    {'R', 1.0f},             // rounding mode: round to nearest
    {'M', -125.0f},          // minimum exponent before gradual underflow
    {'U', 0x1p-126f},        // underflow threshold
    {'L', 128.0f},           // maximum exponent before overflow
    {'O', 3.40282347e+38f},  // overflow threshold
    {'A', 0x1p-42f},         // library constant
    {'F', 0x1p-51f},         // library constant
    {'I', 0x1p42f},          // library constant: 1/A
    {'T', 8.0f},             // tolerance multiplier of the bidiagonal QR iteration
    {'X', 0x1p51f},          // library constant: 1/F
};

struct machine_table {
  float value[table_size];
};

constexpr machine_table build_table() {
  machine_table table{};
  for (const machine_parameter& parameter : parameters) {
    const int upper = parameter.letter - 'A';
    table.value[upper] = parameter.value;
    if (upper + 32 < table_size) table.value[upper + 32] = parameter.value;
  }
  return table;
}

constexpr machine_table table = build_table();

}  // namespace

extern "C" float zeb_lapack_slamch(const char* cmach, int64_t) noexcept {
  const int index = static_cast<unsigned char>(*cmach) - 'A';
  if (index < 0 || index >= table_size) return 0.0f;
  return table.value[index];
}
