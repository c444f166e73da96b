// The C interface to the singular value decomposition: LAPACKE_sgesvd
// (allocates its own workspace and returns the unconverged superdiagonals
// in superb), LAPACKE_sgesvd_work (the caller's workspace), and the helpers
// they rest on: the NaN check and its switch, the transposition between the
// two storage orders, the error messages and the option comparison.
//
// Both routines end in the Fortran-style SGESVD entry, so every call is
// checked and traced there once more, under its Fortran name. A row-major
// call works on column-major copies: A, U and VT are transposed into
// buffers of the transposed shapes, the SVD runs on those, and the results
// are transposed back.
#include <emmintrin.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>

#include "interfaces/lapack_entries.h"
#include "service/memory.h"
#include "service/zeb_service.h"
#include "zeb.h"

namespace {

// The LAPACKE status codes beyond the negated argument positions.
constexpr zeb_int no_memory_for_work = -1010;
constexpr zeb_int no_memory_for_transposition = -1011;

// Alignment of the work and transposition buffers.
constexpr int buffer_alignment = 128;

// Size of the buffer the NaN-check variable is read into.
constexpr int64_t nancheck_text_size = 256;

// The NaN-check switch: -1 until it is set or read from the environment.
constexpr int32_t nancheck_undecided = -1;
std::atomic<int32_t> nancheck_switch{nancheck_undecided};

// Lines at least this long are first summed in vector registers, since a
// NaN element always makes its line's sum NaN.
constexpr zeb_int summed_column_length = 16;
constexpr zeb_int summed_row_length = 5;

// Hidden length of a one-character option.
constexpr zeb_int option_length = 1;

bool is_row_or_column_major(int layout) {
  return layout == LAPACK_ROW_MAJOR || layout == LAPACK_COL_MAJOR;
}

// True when the `count` contiguous elements of x sum to NaN, summed four
// lanes at a time with two accumulators.
bool line_sum_is_nan(const float* x, zeb_int count) {
  __m128 first = _mm_setzero_ps(), second = _mm_setzero_ps();
  zeb_int i = 0;
  for (; i + 8 <= count; i += 8) {
    first = _mm_add_ps(first, _mm_loadu_ps(x + i));
    second = _mm_add_ps(second, _mm_loadu_ps(x + i + 4));
  }
  float lanes[4];
  _mm_storeu_ps(lanes, _mm_add_ps(first, second));
  float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; i < count; ++i) sum += x[i];
  return sum != sum;
}

bool any_element_is_nan(const float* a, zeb_int lines, zeb_int length, zeb_int lda) {
  for (zeb_int line = 0; line < lines; ++line)
    for (zeb_int i = 0; i < length; ++i)
      if (a[line * lda + i] != a[line * lda + i]) return true;
  return false;
}

void free_all(float* a, float* b, float* c) {
  zeb_serv_iface_free(a);
  zeb_serv_iface_free(b);
  zeb_serv_iface_free(c);
}

float* allocate_floats(zeb_int count) {
  return static_cast<float*>(
      zeb_serv_iface_malloc(sizeof(float) * static_cast<size_t>(count), buffer_alignment));
}

// The Fortran entry's negative positions count from jobu; LAPACKE's count
// the layout argument first.
zeb_int shifted(zeb_int info) { return info < 0 ? info - 1 : info; }

}  // namespace

extern "C" {

zeb_int LAPACKE_lsame(char ca, char cb) noexcept { return lsame(&ca, &cb, 1, 1); }

void LAPACKE_xerbla(const char* name, zeb_int info) noexcept {
  if (info == no_memory_for_transposition)
    zeb_serv_printf_s("Not enough memory to transpose matrix in %s\n", name);
  else if (info == no_memory_for_work)
    zeb_serv_printf_s("Not enough memory to allocate work array in %s\n", name);
  else if (info < 0)
    zeb_serv_printf_s("Wrong parameter %d in %s\n", static_cast<int32_t>(-info), name);
}

int LAPACKE_set_nancheck(int flag) noexcept {
  int32_t value = flag != 0 ? 1 : 0;
  nancheck_switch.store(value, std::memory_order_relaxed);
  return value;
}

// Undecided, the switch is read from LAPACKE_NANCHECK once: unset or empty
// means on, a decimal number means on unless it is zero, anything else off.
// Two first calls may both read the variable; they store the same value.
int LAPACKE_get_nancheck(void) noexcept {
  int32_t value = nancheck_switch.load(std::memory_order_relaxed);
  if (value != nancheck_undecided) return value;
  char text[nancheck_text_size];
  zeb_serv_getenv("LAPACKE_NANCHECK", text, nancheck_text_size);
  if (text[0] == '\0') {
    value = 1;
  } else {
    char* end = text;
    long number = strtol(text, &end, 10);
    value = end != text && number != 0 ? 1 : 0;
  }
  nancheck_switch.store(value, std::memory_order_relaxed);
  return value;
}

zeb_int LAPACKE_sge_nancheck(int matrix_layout, zeb_int m, zeb_int n, const float* a,
                             zeb_int lda) noexcept {
  if (a == nullptr || !is_row_or_column_major(matrix_layout)) return 0;
  // Column-major: n columns of min(m, lda) elements; row-major: m rows of
  // min(n, lda).
  const bool columns = matrix_layout == LAPACK_COL_MAJOR;
  const zeb_int lines = columns ? n : m;
  const zeb_int length = std::min(columns ? m : n, lda);
  if (lines <= 0 || length <= 0) return 0;
  if (length >= (columns ? summed_column_length : summed_row_length)) {
    bool nan_sum = false;
    for (zeb_int line = 0; line < lines && !nan_sum; ++line)
      nan_sum = line_sum_is_nan(a + line * lda, length);
    // A NaN sum may also come from infinities of both signs: only the
    // elements themselves decide.
    if (!nan_sum) return 0;
  }
  return any_element_is_nan(a, lines, length, lda) ? 1 : 0;
}

void LAPACKE_sge_trans(int matrix_layout, zeb_int m, zeb_int n, const float* in, zeb_int ldin,
                       float* out, zeb_int ldout) noexcept {
  // An empty matrix has nothing to move, and its leading dimensions need
  // not satisfy the copy routine's checks.
  if (in == nullptr || out == nullptr || m <= 0 || n <= 0) return;
  const char ordering = matrix_layout == LAPACK_COL_MAJOR ? 'c' : 'r';
  ZEB_Somatcopy(ordering, 't', static_cast<size_t>(m), static_cast<size_t>(n), 1.0f, in,
                static_cast<size_t>(ldin), out, static_cast<size_t>(ldout));
}

zeb_int LAPACKE_sgesvd_work(int matrix_layout, char jobu, char jobvt, zeb_int m, zeb_int n,
                            float* a, zeb_int lda, float* s, float* u, zeb_int ldu, float* vt,
                            zeb_int ldvt, float* work, zeb_int lwork) noexcept {
  zeb_int info = 0;
  if (matrix_layout == LAPACK_COL_MAJOR) {
    zeb_lapack__sgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, &info,
                        option_length, option_length);
    return shifted(info);
  }
  if (matrix_layout != LAPACK_ROW_MAJOR) {
    LAPACKE_xerbla("LAPACKE_sgesvd_work", -1);
    return -1;
  }
  const zeb_int minmn = std::min(m, n);
  const bool u_wanted = LAPACKE_lsame(jobu, 'a') || LAPACKE_lsame(jobu, 's');
  const bool vt_wanted = LAPACKE_lsame(jobvt, 'a') || LAPACKE_lsame(jobvt, 's');
  const zeb_int nrows_u = u_wanted ? m : 1;
  const zeb_int ncols_u = LAPACKE_lsame(jobu, 'a') ? m : LAPACKE_lsame(jobu, 's') ? minmn : 1;
  const zeb_int nrows_vt = LAPACKE_lsame(jobvt, 'a') ? n : LAPACKE_lsame(jobvt, 's') ? minmn : 1;
  const zeb_int ncols_vt = vt_wanted ? n : 1;
  zeb_int lda_t = std::max<zeb_int>(1, m);
  zeb_int ldu_t = std::max<zeb_int>(1, nrows_u);
  zeb_int ldvt_t = std::max<zeb_int>(1, nrows_vt);
  if (lda < n) {
    LAPACKE_xerbla("LAPACKE_sgesvd_work", -7);
    return -7;
  }
  if (ldu < ncols_u) {
    LAPACKE_xerbla("LAPACKE_sgesvd_work", -10);
    return -10;
  }
  if (ldvt < ncols_vt) {
    LAPACKE_xerbla("LAPACKE_sgesvd_work", -12);
    return -12;
  }
  if (lwork == -1) {
    zeb_lapack__sgesvd_(&jobu, &jobvt, &m, &n, a, &lda_t, s, u, &ldu_t, vt, &ldvt_t, work, &lwork,
                        &info, option_length, option_length);
    return shifted(info);
  }
  float* a_t = allocate_floats(lda_t * std::max<zeb_int>(1, n));
  float* u_t = u_wanted ? allocate_floats(ldu_t * std::max<zeb_int>(1, ncols_u)) : nullptr;
  float* vt_t = vt_wanted ? allocate_floats(ldvt_t * std::max<zeb_int>(1, n)) : nullptr;
  if (a_t == nullptr || (u_wanted && u_t == nullptr) || (vt_wanted && vt_t == nullptr)) {
    free_all(a_t, u_t, vt_t);
    LAPACKE_xerbla("LAPACKE_sgesvd_work", no_memory_for_transposition);
    return no_memory_for_transposition;
  }
  LAPACKE_sge_trans(LAPACK_ROW_MAJOR, m, n, a, lda, a_t, lda_t);
  zeb_lapack__sgesvd_(&jobu, &jobvt, &m, &n, a_t, &lda_t, s, u_wanted ? u_t : u, &ldu_t,
                      vt_wanted ? vt_t : vt, &ldvt_t, work, &lwork, &info, option_length,
                      option_length);
  info = shifted(info);
  // A rejected call computed nothing: the caller's arrays stay as they were.
  if (info >= 0) {
    LAPACKE_sge_trans(LAPACK_COL_MAJOR, m, n, a_t, lda_t, a, lda);
    if (u_wanted) LAPACKE_sge_trans(LAPACK_COL_MAJOR, nrows_u, ncols_u, u_t, ldu_t, u, ldu);
    if (vt_wanted) LAPACKE_sge_trans(LAPACK_COL_MAJOR, nrows_vt, n, vt_t, ldvt_t, vt, ldvt);
  }
  free_all(a_t, u_t, vt_t);
  return info;
}

zeb_int LAPACKE_sgesvd(int matrix_layout, char jobu, char jobvt, zeb_int m, zeb_int n, float* a,
                       zeb_int lda, float* s, float* u, zeb_int ldu, float* vt, zeb_int ldvt,
                       float* superb) noexcept {
  if (!is_row_or_column_major(matrix_layout)) {
    LAPACKE_xerbla("LAPACKE_sgesvd", -1);
    return -1;
  }
  if (LAPACKE_get_nancheck() && LAPACKE_sge_nancheck(matrix_layout, m, n, a, lda)) return -6;
  float query = 0.0f;
  zeb_int info = LAPACKE_sgesvd_work(matrix_layout, jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt,
                                     &query, -1);
  if (info != 0) return info;
  const zeb_int lwork = static_cast<zeb_int>(query);
  float* work = allocate_floats(std::max<zeb_int>(1, lwork));
  if (work == nullptr) {
    info = no_memory_for_work;
  } else {
    info = LAPACKE_sgesvd_work(matrix_layout, jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work,
                               lwork);
    for (zeb_int i = 0; i < std::min(m, n) - 1; ++i) superb[i] = work[i + 1];
    zeb_serv_iface_free(work);
  }
  if (info == no_memory_for_work) LAPACKE_xerbla("LAPACKE_sgesvd", no_memory_for_work);
  return info;
}

}  // extern "C"
