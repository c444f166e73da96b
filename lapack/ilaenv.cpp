// ilaenv: the tuning oracle of the blocked LAPACK routines. It answers the
// block size (ispec 1), the minimum block size (2), the crossover to
// unblocked code (3), the SVD's crossover to a preliminary QR or LQ (6) and
// the other standard parameters, from the routine's name, its options and
// up to four problem dimensions.
//
// Evaluation order:
//   1. a name beginning with "CPU" asks for the processor class;
//   2. small problems (n1 <= 10 and n2 <= 10) are answered without looking
//      at the name;
//   3. otherwise the fixed parameters, then the per-name rules for ispec 1,
//      2, 3, 7 and 17 to 20.
// Only the first six characters of the name are read (precision letter,
// matrix kind, operation) and only the first character of the options.
#include <limits.h>

#include "lapack/lapack.h"
#include "lapack/tuning.h"
#include "service/zeb_service.h"

namespace {

constexpr int name_characters = 6;  // precision, kind (2), operation (3)

// The parsed query: name upper-cased and blank-padded to six characters.
struct query {
  int64_t ispec;
  char name[name_characters];
  char option;
  int64_t n1, n2, n3, n4;
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the name from its second character on is `rest`.
bool named(const query& q, const char* rest) {
  int i = 1;
  for (; rest[i - 1] != '\0'; ++i)
    if (i >= name_characters || q.name[i] != rest[i - 1]) return false;
  for (; i < name_characters; ++i)
    if (q.name[i] != ' ') return false;
  return true;
}

// a*b, saturated at the ends of the 64-bit range.
int64_t product(int64_t a, int64_t b) {
  int64_t result = 0;
  if (__builtin_mul_overflow(a, b, &result)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return result;
}

// The SVD's crossover: min(n1, n2) times 1.6, both in single precision, and
// truncated; the float constant is 1.60000002384185791015625, so a minimum
// of 5 gives 8 and 100 gives 160.
constexpr float crossover_factor = 1.6f;
constexpr float int64_limit = 9.2233720368547758e18f;  // 2^63

int64_t svd_crossover(const query& q) {
  const int64_t smaller = q.n1 < q.n2 ? q.n1 : q.n2;
  const float scaled = static_cast<float>(smaller) * crossover_factor;
  if (scaled >= int64_limit) return INT64_MAX;
  if (scaled <= -int64_limit) return INT64_MIN;
  return static_cast<int64_t>(scaled);
}

int64_t hessenberg_parameter(const query& q, const char* name, const char* opts,
                             int64_t name_length, int64_t opts_length) {
  return zeb_lapack_iparmq(&q.ispec, name, opts, &q.n1, &q.n2, &q.n3, &q.n4, name_length,
                           opts_length);
}

// ---- The per-name rules of the SVD path ----------------------------------

// Block size of the two-stage bidiagonal reduction, by the larger dimension.
int64_t gesvd_block(const query& q) {
  struct step {
    int64_t below, block;
  };
  static constexpr step tall[] = {{4000, 24}, {6000, 32}, {8000, 48}, {12000, 64}, {16000, 88}};
  static constexpr step wide[] = {{4000, 24}, {6000, 36}, {8500, 48}, {18000, 64}};
  const bool is_tall = q.n1 >= q.n2;
  const int64_t order = is_tall ? q.n1 : q.n2;
  if (is_tall) {
    for (const step& s : tall)
      if (order < s.below) return s.block;
  } else {
    for (const step& s : wide)
      if (order < s.below) return s.block;
  }
  return 96;
}

int64_t constant_16(const query&) { return 16; }
int64_t constant_32(const query&) { return 32; }

// Whether the LQ factorisation goes through the transposed QR code ("T"),
// or the crossover of the blocked LQ code (0: blocked down to the last
// panel).
constexpr int transposed_lq_class = 4;  // processor classes from here on may transpose

int64_t gelqf_crossover(const query& q) {
  if (q.option != 'T') return 0;
  if (q.n1 < 201 && q.n2 < 201) return 0;
  if (zeb_serv_cpu_detect() < transposed_lq_class) return 0;
  return q.n2 < 150001 && q.n1 < q.n2 ? 1 : 0;
}

int64_t geqrf_block(const query& q) {
  const int64_t k = q.n2;
  if (k <= 300) return 16;
  if (k <= 350) return 24;
  if (k <= 800) return 48;
  if (k <= 1150) return 64;
  if (k <= 3400) return 96;
  return 128;
}

int64_t geqrf_crossover(const query& q) {
  if (q.n2 < 9) return 128;
  if (q.n1 < 4001) return product(q.n1, q.n2) > 25000 ? 8 : 256;
  return 8;
}

int64_t orthogonal_generation_block(const query& q) {
  if (q.n1 <= 64 || q.n2 < 65) return 16;
  const int64_t size = product(q.n1, q.n2);
  if (size < 256000) return 32;
  if (size < 1500000) return 64;
  return 128;
}

// For very tall Q the block size follows the column count closely.
int64_t orgqr_block(const query& q) {
  if (q.n1 < 10000) return orthogonal_generation_block(q);
  struct step {
    int64_t up_to, block;
  };
  static constexpr step steps[] = {{30, 16},  {40, 32},  {50, 16},  {60, 24},  {80, 32},  {90, 40},
                                   {100, 32}, {110, 24}, {120, 56}, {140, 32}, {150, 48}, {160, 24},
                                   {170, 32}, {190, 24}, {200, 32}, {500, 48}};
  for (const step& s : steps)
    if (q.n2 <= s.up_to) return s.block;
  return 128;
}

int64_t orthogonal_update_block(const query& q) {
  if (q.n1 < 65 || q.n2 < 65) return 8;
  if (q.n1 < 129 || q.n2 < 129) return 16;
  const int64_t size = product(q.n1, q.n2);
  if (size < 1000000) return 32;
  if (size < 35000000) return 64;
  return 128;
}

int64_t larft_block(const query& q) { return q.n1 > 14999 || q.n2 < 65 ? 16 : 32; }

int64_t laqrf_block(const query& q) { return q.n1 < 351 ? q.n2 : 16; }

// Rotations gathered per batch of the bidiagonal QR iteration.
int64_t bdsqr_block(const query& q) {
  struct step {
    int64_t below, block;
  };
  static constexpr step single_column[] = {{231, 6},   {301, 56},   {391, 80},
                                           {631, 120}, {1801, 160}, {5201, 200}};
  static constexpr step several[] = {{211, 6}, {331, 56}, {561, 80}, {1201, 120}, {2401, 160}};
  if (q.n2 == 1) {
    for (const step& s : single_column)
      if (q.n1 < s.below) return s.block;
    return 280;
  }
  for (const step& s : several)
    if (q.n1 < s.below) return s.block;
  return 200;
}

struct name_rule {
  int64_t ispec;
  const char* name;  // from the second character on
  int64_t (*answer)(const query&);
};

constexpr name_rule single_precision_rules[] = {
    {1, "GESVD", gesvd_block},
    {1, "GEBRD", constant_16},
    {3, "GEBRD", constant_32},
    {1, "GELQF", constant_32},
    {3, "GELQF", gelqf_crossover},
    {1, "GEQRF", geqrf_block},
    {3, "GEQRF", geqrf_crossover},
    {1, "ORGQR", orgqr_block},
    {1, "ORGLQ", orthogonal_generation_block},
    {1, "ORGBR", orthogonal_generation_block},
    {3, "ORGQR", constant_32},
    {3, "ORGLQ", constant_32},
    {3, "ORGBR", constant_32},
    {1, "ORMBR", orthogonal_update_block},
    {1, "ORMHR", orthogonal_update_block},
    {1, "ORMTR", orthogonal_update_block},
    {1, "ORMLQ", orthogonal_update_block},
    {1, "ORMRQ", orthogonal_update_block},
    {1, "ORMQL", orthogonal_update_block},
    {1, "ORMQR", orthogonal_update_block},
    {1, "LARFT", larft_block},
    {1, "LAQRF", laqrf_block},
    {1, "BDSQR", bdsqr_block},
};

// The answers for a name without a rule of its own: unblocked code, which
// keeps every routine correct.
constexpr int64_t default_block = 1;        // ispec 1
constexpr int64_t default_min_block = 2;    // ispec 2
constexpr int64_t default_crossover = 128;  // ispec 3 and 18
constexpr int64_t default_processors = 1;   // ispec 7: the library is sequential

int64_t per_name_answer(const query& q) {
  const char precision = q.name[0];
  if (precision != 'S' && precision != 'D' && precision != 'C' && precision != 'Z') return 1;
  if (precision == 'S')
    for (const name_rule& rule : single_precision_rules)
      if (rule.ispec == q.ispec && named(q, rule.name)) return rule.answer(q);
  switch (q.ispec) {
    case 1:
      return default_block;
    case 2:
      return default_min_block;
    case 3:
    case 18:
      return default_crossover;
    case 7:
      return default_processors;
    default:
      return 0;  // the switches of other routines: off
  }
}

// The parameters that do not depend on the name, answered alike for small
// and larger problems; false for the others.
bool fixed_parameter(const query& q, int64_t* answer) {
  switch (q.ispec) {
    case 4:  // shifts
      *answer = 6;
      return true;
    case 5:  // minimum column dimension for blocking
      *answer = 2;
      return true;
    case 6:
      *answer = svd_crossover(q);
      return true;
    case 8:  // crossover of the multishift QR iteration
      *answer = 50;
      return true;
    case 9:  // largest subproblem at the bottom of divide and conquer
      *answer = 25;
      return true;
    default:
      return false;
  }
}

// Step 2: small problems, answered without looking at the name.
int64_t small_problem_answer(const query& q, const char* name, const char* opts,
                             int64_t name_length, int64_t opts_length) {
  int64_t answer = 0;
  if (fixed_parameter(q, &answer)) return answer;
  switch (q.ispec) {
    case 2:
      return 2;
    case 3:
    case 18:
      return q.n2 < 0 ? 32 : 22;
    default:
      if (q.ispec <= 15) return 1;
      return hessenberg_parameter(q, name, opts, name_length, opts_length);
  }
}

}  // namespace

extern "C" int64_t zeb_lapack_ilaenv(const int64_t* ispec, const char* name, const char* opts,
                                     const int64_t* n1, const int64_t* n2, const int64_t* n3,
                                     const int64_t* n4, int64_t name_length,
                                     int64_t opts_length) noexcept {
  query q{*ispec, {' ', ' ', ' ', ' ', ' ', ' '}, ' ', *n1, *n2, *n3, *n4};
  // The library's own callers pass 1 as the length of every character
  // argument, so a length below 2 says nothing: the name then ends at its
  // terminating zero or after six characters.
  const int64_t readable =
      name_length >= 2 && name_length < name_characters ? name_length : name_characters;
  for (int i = 0; i < readable && name[i] != '\0'; ++i) q.name[i] = upper(name[i]);
  if (opts_length > 0 && opts[0] != '\0') q.option = upper(opts[0]);

  if (q.name[0] == 'C' && q.name[1] == 'P' && q.name[2] == 'U') return zeb_serv_cpu_detect();
  if (q.n1 <= 10 && q.n2 <= 10)
    return small_problem_answer(q, name, opts, name_length, opts_length);
  int64_t answer = 0;
  if (fixed_parameter(q, &answer)) return answer;
  if (q.ispec == 10 || q.ispec == 11) return 1;
  if (q.ispec >= 12 && q.ispec <= 16)
    return hessenberg_parameter(q, name, opts, name_length, opts_length);
  if (q.ispec < 1 || q.ispec > 20) return -1;
  return per_name_answer(q);
}
