// The matrix copy routines under all of their exported names: the scaled
// copy or transposition into a separate matrix (ZEB_Somatcopy and the
// Fortran-style ZEB_SOMATCOPY, zeb_somatcopy, zeb_somatcopy_) and the same in
// place (ZEB_Simatcopy, ZEB_SIMATCOPY, zeb_simatcopy, zeb_simatcopy_), with
// their argument checks.
//
// The C forms take their sizes by value as unsigned numbers; the
// Fortran-style forms take signed 64-bit integers by address, and reject a
// negative size or leading dimension at its own position before the
// unsigned check could take it for a huge valid value: rows (3), cols (4)
// and the source's leading dimension (7) right after the ordering, the
// result's leading dimension (9 or 8) last. The hidden lengths of the two
// character arguments are accepted and ignored.
#include <stdint.h>

#include "interfaces/entry.h"
#include "interfaces/matcopy_checks.h"
#include "service/safe_string.h"
#include "service/zeb_service.h"
#include "trans/transpose.h"
#include "zeb.h"

namespace {

zeb::entry::trace_word somatcopy_trace;
zeb::entry::trace_word somatcopy_fortran_trace;
zeb::entry::trace_word simatcopy_trace;
zeb::entry::trace_word simatcopy_fortran_trace;

constexpr const char* somatcopy_name = "zeb_somatcopy";
constexpr const char* simatcopy_name = "zeb_simatcopy";

// Positions of the arguments (the same in both routines up to the result's
// leading dimension).
constexpr int64_t position_ordering = 1;
constexpr int64_t position_trans = 2;
constexpr int64_t position_rows = 3;
constexpr int64_t position_cols = 4;
constexpr int64_t position_lda = 7;
constexpr int64_t position_somatcopy_ldb = 9;
constexpr int64_t position_simatcopy_ldb = 8;

bool is_ordering(char c) { return c == 'C' || c == 'c' || c == 'R' || c == 'r'; }
bool is_row_major(char c) { return c == 'R' || c == 'r'; }
bool is_trans(char c) {
  return c == 'N' || c == 'n' || c == 'R' || c == 'r' || c == 'T' || c == 't' || c == 'C' ||
         c == 'c';
}
bool is_transposing(char c) { return c == 'T' || c == 't' || c == 'C' || c == 'c'; }

// The first bad argument, or 0. Both leading dimensions must be nonzero and
// at least the length of a line of their matrix.
int64_t bad_position(char ordering, char trans, uint64_t rows, uint64_t cols, uint64_t lda,
                     uint64_t ldb, int64_t ldb_position) {
  if (!is_ordering(ordering)) return position_ordering;
  const bool row_major = is_row_major(ordering);
  const uint64_t lda_min = row_major ? cols : rows;
  if (lda == 0 || lda < lda_min) return position_lda;
  if (!is_trans(trans)) return position_trans;
  const bool transposed = is_transposing(trans);
  const uint64_t ldb_min = row_major == transposed ? rows : cols;
  if (ldb == 0 || ldb < ldb_min) return ldb_position;
  return 0;
}

int report(const char* name, int64_t position) {
  const int64_t info = position;
  zeb_serv_iface_xerbla(name, &info,
                        static_cast<int64_t>(zeb_serv_strnlen_s(name, zeb_safe_string_max)));
  return 1;
}

// The arguments of a Fortran-style call, read once through their addresses.
struct fortran_arguments {
  char ordering, trans;
  int64_t rows, cols, lda, ldb;
  float alpha;

  fortran_arguments(const char* ordering_at, const char* trans_at, const zeb_int* rows_at,
                    const zeb_int* cols_at, const float* alpha_at, const zeb_int* lda_at,
                    const zeb_int* ldb_at)
      : ordering(*ordering_at),
        trans(*trans_at),
        rows(*rows_at),
        cols(*cols_at),
        lda(*lda_at),
        ldb(*ldb_at),
        alpha(*alpha_at) {}

  // The sizes as the unsigned check and the routines take them.
  size_t m() const { return static_cast<size_t>(rows); }
  size_t n() const { return static_cast<size_t>(cols); }
  size_t lead_a() const { return static_cast<size_t>(lda); }
  size_t lead_b() const { return static_cast<size_t>(ldb); }

  // The signed tests around the unsigned check.
  template <class UnsignedCheck>
  int check(const char* name, int64_t ldb_position, UnsignedCheck unsigned_check) const {
    if (is_ordering(ordering)) {
      if (rows < 0) return report(name, position_rows);
      if (cols < 0) return report(name, position_cols);
      if (lda < 0) return report(name, position_lda);
    }
    if (unsigned_check() != 0) return 1;
    if (ldb < 0) return report(name, ldb_position);
    return 0;
  }
};

}  // namespace

extern "C" {

int zeb_trans_errchk_zeb_somatcopy(char ordering, char trans, size_t rows, size_t cols, float,
                                   const float*, size_t lda, const float*, size_t ldb) noexcept {
  const int64_t position =
      bad_position(ordering, trans, rows, cols, lda, ldb, position_somatcopy_ldb);
  return position == 0 ? 0 : report(somatcopy_name, position);
}

int zeb_trans_errchk_zeb_simatcopy(char ordering, char trans, size_t rows, size_t cols, float,
                                   const float*, size_t lda, size_t ldb) noexcept {
  const int64_t position =
      bad_position(ordering, trans, rows, cols, lda, ldb, position_simatcopy_ldb);
  return position == 0 ? 0 : report(simatcopy_name, position);
}

void ZEB_Somatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha, const float* a,
                   size_t lda, float* b, size_t ldb) noexcept {
  zeb::entry::checked_call(
      somatcopy_trace,
      [&] {
        return zeb_trans_errchk_zeb_somatcopy(ordering, trans, rows, cols, alpha, a, lda, b, ldb);
      },
      [&] { zeb_trans_zeb_somatcopy(ordering, trans, rows, cols, alpha, a, lda, b, ldb); },
      [&](double elapsed) {
        zeb::entry::write_trace(elapsed, "ZEB_SOMATCOPY(%c, %c, %zu, %zu, %f, %p, %zu, %p, %zu)",
                                ordering, trans, rows, cols, static_cast<double>(alpha),
                                static_cast<const void*>(a), lda, static_cast<void*>(b), ldb);
      });
}

void zeb_somatcopy_(const char* ordering, const char* trans, const zeb_int* rows,
                    const zeb_int* cols, const float* alpha, const float* a, const zeb_int* lda,
                    float* b, const zeb_int* ldb, zeb_int, zeb_int) noexcept {
  const fortran_arguments f(ordering, trans, rows, cols, alpha, lda, ldb);
  zeb::entry::checked_call(
      somatcopy_fortran_trace,
      [&] {
        return f.check(somatcopy_name, position_somatcopy_ldb, [&] {
          return zeb_trans_errchk_zeb_somatcopy(f.ordering, f.trans, f.m(), f.n(), f.alpha, a,
                                                f.lead_a(), b, f.lead_b());
        });
      },
      [&] {
        zeb_trans_zeb_somatcopy(f.ordering, f.trans, f.m(), f.n(), f.alpha, a, f.lead_a(), b,
                                f.lead_b());
      },
      [&](double elapsed) {
        zeb::entry::write_trace(
            elapsed, "ZEB_SOMATCOPY(%c, %c, %lli, %lli, %f, %p, %lli, %p, %lli)", f.ordering,
            f.trans, static_cast<long long>(f.rows), static_cast<long long>(f.cols),
            static_cast<double>(f.alpha), static_cast<const void*>(a),
            static_cast<long long>(f.lda), static_cast<void*>(b), static_cast<long long>(f.ldb));
      });
}

void ZEB_Simatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha, float* ab,
                   size_t lda, size_t ldb) noexcept {
  zeb::entry::checked_call(
      simatcopy_trace,
      [&] {
        return zeb_trans_errchk_zeb_simatcopy(ordering, trans, rows, cols, alpha, ab, lda, ldb);
      },
      [&] { zeb_trans_zeb_simatcopy(ordering, trans, rows, cols, alpha, ab, lda, ldb); },
      [&](double elapsed) {
        zeb::entry::write_trace(elapsed, "ZEB_SIMATCOPY(%c, %c, %zu, %zu, %f, %p, %zu, %zu)",
                                ordering, trans, rows, cols, static_cast<double>(alpha),
                                static_cast<void*>(ab), lda, ldb);
      });
}

void zeb_simatcopy_(const char* ordering, const char* trans, const zeb_int* rows,
                    const zeb_int* cols, const float* alpha, float* ab, const zeb_int* lda,
                    const zeb_int* ldb, zeb_int, zeb_int) noexcept {
  const fortran_arguments f(ordering, trans, rows, cols, alpha, lda, ldb);
  zeb::entry::checked_call(
      simatcopy_fortran_trace,
      [&] {
        return f.check(simatcopy_name, position_simatcopy_ldb, [&] {
          return zeb_trans_errchk_zeb_simatcopy(f.ordering, f.trans, f.m(), f.n(), f.alpha, ab,
                                                f.lead_a(), f.lead_b());
        });
      },
      [&] {
        zeb_trans_zeb_simatcopy(f.ordering, f.trans, f.m(), f.n(), f.alpha, ab, f.lead_a(),
                                f.lead_b());
      },
      [&](double elapsed) {
        zeb::entry::write_trace(elapsed, "ZEB_SIMATCOPY(%c, %c, %lli, %lli, %f, %p, %lli, %lli)",
                                f.ordering, f.trans, static_cast<long long>(f.rows),
                                static_cast<long long>(f.cols), static_cast<double>(f.alpha),
                                static_cast<void*>(ab), static_cast<long long>(f.lda),
                                static_cast<long long>(f.ldb));
      });
}

#define ZEB_SOMATCOPY_ALIAS(name)                                                                 \
  void name(const char* ordering, const char* trans, const zeb_int* rows, const zeb_int* cols,    \
            const float* alpha, const float* a, const zeb_int* lda, float* b, const zeb_int* ldb, \
            zeb_int ordering_length, zeb_int trans_length) noexcept                               \
      __attribute__((alias("zeb_somatcopy_")));
#define ZEB_SIMATCOPY_ALIAS(name)                                                              \
  void name(const char* ordering, const char* trans, const zeb_int* rows, const zeb_int* cols, \
            const float* alpha, float* ab, const zeb_int* lda, const zeb_int* ldb,             \
            zeb_int ordering_length, zeb_int trans_length) noexcept                            \
      __attribute__((alias("zeb_simatcopy_")));

ZEB_SOMATCOPY_ALIAS(ZEB_SOMATCOPY)
ZEB_SOMATCOPY_ALIAS(zeb_somatcopy)
ZEB_SIMATCOPY_ALIAS(ZEB_SIMATCOPY)
ZEB_SIMATCOPY_ALIAS(zeb_simatcopy)

#undef ZEB_SOMATCOPY_ALIAS
#undef ZEB_SIMATCOPY_ALIAS

}  // extern "C"
