// Applies k sequences of plane rotations at once, in sequence order, so
// that the result equals k calls of slasr while the matrix is read far
// fewer times.
//
// Theory of operation (variable pivot). Write the dimension the rotations
// mix as p positions and the other one as q. Rotation j of a sequence acts
// on positions j, j+1, and rotation j of sequence l may run as soon as
// rotation j+1 of sequence l-1 has: the sequences form a wavefront, each one
// position behind the one before.
//
// When q exceeds the crossover, the positions are taken in windows of 2k
// that advance by k. A window's rotations are the ones that finish its
// first k positions: they are accumulated into a 2k x 2k orthogonal matrix
// B (the identity rotated with SROT, each rotation only over the rows of B
// that can already be nonzero), and the window is multiplied by B through
// the matrix-multiply engine. The window's first k positions ("held", kept
// in the workspace since the window before) are finished and written back
// to the matrix; its other k positions ("fresh", still untouched in the
// matrix) become the held part of the next window. In terms of the blocks
// of B, with H held and F fresh (from the right, A*B):
//
//   finished = H*B11 + F*B21,   new held = H*B12 + F*B22,
//
// where B21 is upper and B12 lower triangular. The triangles let both
// products run in place: the finished part is F copied into the matrix and
// multiplied by B21 with STRMM, then H*B11 is added; the new held part is H
// multiplied by B12 with STRMM in the workspace, then F*B22 is added. A
// backward sequence is the mirror image (positions counted from the other
// end, so the triangles swap), and rotations from the left are the
// transposed products. The rounding then differs from slasr's.
//
// When q is at most the crossover, accumulating does not pay: the rotations
// are applied directly, each pair of positions receiving the rotations of
// every sequence in order, so the result equals slasr's bit for bit. From
// the right the column pairs go in wavefront order, so the few columns the
// wavefront spans stay in cache; from the left slasr applies the sequences
// one after another to column blocks.
//
// The other pivots, a workspace too small for the accumulation, and every
// case without work for it take the direct application.
#include <math.h>
#include <string.h>

#include "blas/gemm.h"
#include "blas/strmm.h"
#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"
#include "service/numeric.h"
#include "service/zeb_service.h"

namespace {

// Elements in one column block of the direct application from the left,
// which slasr sweeps once per sequence.
constexpr int64_t direct_block_elements = 32768;
// The narrowest such block, and the multiple its width is rounded to.
constexpr int64_t direct_block_columns = 8;

// The crossover: at most this many unmixed rows (from the right) or
// columns (from the left) take the direct application.
int64_t crossover(bool left) {
  const int64_t ispec = 3, two = 2, none = -1;
  return zeb_lapack_ilaenv(&ispec, left ? "SBDSQR" : "SSTEQR", " ", &two, &none, &none, &none, 6,
                           1);
}

// ---- The direct application -------------------------------------------------

void direct_sequences(bool left, const char* pivot, const char* direct, int64_t m, int64_t n,
                      int64_t k, const float* cs, int64_t ldcs, float* a, int64_t lda) {
  if (left) {
    int64_t width = direct_block_elements / (n > 0 ? n : 1);
    width -= width % direct_block_columns;
    if (width < direct_block_columns) width = direct_block_columns;
    for (int64_t col = 0; col < n; col += width) {
      const int64_t columns = n - col < width ? n - col : width;
      for (int64_t l = 0; l < k; ++l)
        zeb_lapack_slasr("L", pivot, direct, &m, &columns, cs + 2 * l * ldcs,
                         cs + (2 * l + 1) * ldcs, a + col * lda, &lda, 1, 1, 1);
    }
    return;
  }
  if (!zeb_serv_lsame(pivot, "V")) {
    for (int64_t l = 0; l < k; ++l)
      zeb_lapack_slasr("R", pivot, direct, &m, &n, cs + 2 * l * ldcs, cs + (2 * l + 1) * ldcs, a,
                       &lda, 1, 1, 1);
    return;
  }
  // Wavefront order: at step t sequence l performs its rotation t - l
  // (counted in the direction of the sequences), after sequence l-1 has
  // performed rotation t - l + 1 in the same step.
  const bool forward = zeb_serv_lsame(direct, "F");
  const int64_t rotations = n - 1;
  const int64_t two = 2;
  for (int64_t t = 0; t < rotations + k - 1; ++t) {
    for (int64_t l = 0; l < k; ++l) {
      const int64_t along = t - l;
      if (along < 0) break;
      if (along >= rotations) continue;
      const int64_t j = forward ? along : rotations - 1 - along;
      zeb_lapack_slasr("R", "V", "F", &m, &two, cs + 2 * l * ldcs + j,
                       cs + (2 * l + 1) * ldcs + j, a + j * lda, &lda, 1, 1, 1);
    }
  }
}

// ---- The accumulated application ---------------------------------------------

// The geometry of one call: which side, which direction, the matrix, and how
// consecutive positions are laid out (a position is a column from the
// right, a row from the left).
struct rotation_geometry {
  bool left, forward;
  int64_t positions;  // p, the dimension the rotations mix
  int64_t across;     // q, the other dimension
  float* a;
  int64_t lda;
  int64_t a_step;  // distance between consecutive positions of A
  int64_t held_ld, held_step;
};

// Consecutive positions [first, first + count) in the order of the
// sequences, stored at `base` in memory order (which for a backward
// sequence is the reverse).
struct position_block {
  float* base;
  int64_t count;
  int64_t step;
  int64_t ld;
};

// The sub-block of positions [from, to) of a block, in sequence order.
position_block part(const rotation_geometry& g, const position_block& block, int64_t from,
                    int64_t to) {
  const int64_t offset = g.forward ? from : block.count - to;
  return {block.base + offset * block.step, to - from, block.step, block.ld};
}

// The accumulated window matrix B (order `order`, leading dimension ldb),
// stored in memory order; rows [r0, r1) and columns [c0, c1) in sequence
// order.
struct window_matrix {
  float* b;
  int64_t ldb, order;
};

const float* part(const rotation_geometry& g, const window_matrix& w, int64_t r0, int64_t r1,
                  int64_t c0, int64_t c1) {
  if (g.forward) return w.b + r0 + c0 * w.ldb;
  return w.b + (w.order - r1) + (w.order - c1) * w.ldb;
}

// Y := X * Bpart + beta*Y from the right, Y := Bpart' * X + beta*Y from the
// left; Bpart has X.count rows and Y.count columns.
void multiply(const rotation_geometry& g, const position_block& x, const float* bpart,
              int64_t ldb, float beta, const position_block& y) {
  const float one = 1.0f;
  if (y.count == 0) return;
  if (x.count == 0) return;
  if (g.left)
    zeb_blas_sgemm("T", "N", &y.count, &g.across, &x.count, &one, bpart, &ldb, x.base, &x.ld,
                   &beta, y.base, &y.ld);
  else
    zeb_blas_sgemm("N", "N", &g.across, &y.count, &x.count, &one, x.base, &x.ld, bpart, &ldb,
                   &beta, y.base, &y.ld);
}

// Y := Y * T from the right, Y := T' * Y from the left, T triangular
// (upper in sequence order when `upper`, which a backward sequence turns
// into lower in memory order).
void multiply_triangular(const rotation_geometry& g, const position_block& y, const float* t,
                         int64_t ldb, bool upper) {
  if (y.count == 0) return;
  const float one = 1.0f;
  const char* uplo = (upper == g.forward) ? "U" : "L";
  if (g.left)
    zeb_blas_strmm("L", uplo, "T", "N", &y.count, &g.across, &one, t, &ldb, y.base, &y.ld);
  else
    zeb_blas_strmm("R", uplo, "N", "N", &g.across, &y.count, &one, t, &ldb, y.base, &y.ld);
}

void copy_block(const rotation_geometry& g, const position_block& from, const position_block& to) {
  if (g.left) {
    for (int64_t j = 0; j < g.across; ++j)
      memcpy(to.base + j * to.ld, from.base + j * from.ld, sizeof(float) * from.count);
  } else {
    for (int64_t j = 0; j < from.count; ++j)
      memcpy(to.base + j * to.ld, from.base + j * from.ld, sizeof(float) * g.across);
  }
}

// The accumulated matrix keeps no entry smaller in magnitude than this
// (2^-63, the square root of the smallest normal number), nor does it use
// a cosine or sine that small: then no product of two of its numbers is
// subnormal. Long chains of small sines would otherwise fill B with
// subnormal numbers, on which the processor's arithmetic (and with it every
// product with B) runs many times slower. What is dropped, at most 2^-63
// against entries of magnitude up to 1, lies eleven decimal orders below
// the rounding of the products.
constexpr float negligible_entry = 0x1p-63f;

float kept(float value) { return fabsf(value) < negligible_entry ? 0.0f : value; }

// x := c*x + s*y, y := c*y - s*x on two columns of the window matrix,
// dropping the negligible parts.
void rotate_window_columns(int64_t rows, float* __restrict x, float* __restrict y, float c,
                           float s) {
  c = kept(c);
  s = kept(s);
  for (int64_t i = 0; i < rows; ++i) {
    const float xi = x[i], yi = y[i];
    x[i] = kept(c * xi + s * yi);
    y[i] = kept(c * yi - s * xi);
  }
}

void accumulated_sequences(const rotation_geometry& g, int64_t k, const float* cs, int64_t ldcs,
                           float* work) {
  const int64_t p = g.positions;
  const int64_t ldb = 2 * k;
  float* b = work;
  float* held_base = work + 4 * k * k;
  // The rows of each column of B that can be nonzero.
  // Without room to track them (more than reach_limit / 2 sequences),
  // every rotation runs over all rows of B.
  constexpr int64_t reach_limit = 1024;
  int64_t* reach_low = nullptr;
  int64_t reach_storage[2][reach_limit];
  const bool small_reach = 2 * k <= reach_limit;
  int64_t* reach_high = nullptr;
  if (small_reach) {
    reach_low = reach_storage[0];
    reach_high = reach_storage[1];
  }
  const float zero = 0.0f, one = 1.0f;
  position_block held{held_base, 0, g.held_step, g.held_ld};
  for (int64_t w = -k;; w += k) {
    const int64_t held_first = w > 0 ? w : 0;
    const int64_t held_end = w + k < p ? w + k : p;
    const int64_t held_count = held_end > held_first ? held_end - held_first : 0;
    if (w >= 0 && held_count == 0) break;
    const int64_t fresh_first = w + k;
    const int64_t fresh_end = w + 2 * k < p ? w + 2 * k : p;
    const int64_t fresh_count = fresh_end > fresh_first ? fresh_end - fresh_first : 0;
    const int64_t window_first = held_count > 0 ? held_first : fresh_first;
    const int64_t order = held_count + fresh_count;

    // B := the window's rotations applied to the identity.
    zeb_lapack_slaset("A", &order, &order, &zero, &one, b, &ldb, 1);
    for (int64_t x = 0; x < order && small_reach; ++x) reach_low[x] = reach_high[x] = x;
    for (int64_t l = 0; l < k; ++l) {
      const int64_t sequence = l + 1;
      int64_t first = w + k - sequence;
      if (first < 0) first = 0;
      int64_t last = w + 2 * k - 1 - sequence;
      if (last > p - 2) last = p - 2;
      const float* cosines = cs + 2 * l * ldcs;
      const float* sines = cs + (2 * l + 1) * ldcs;
      for (int64_t j = first; j <= last; ++j) {
        // The pair in memory order within the window, and the rotation as
        // stored.
        const int64_t local = g.forward ? j - window_first : order - 2 - (j - window_first);
        const int64_t stored = g.forward ? j : p - 2 - j;
        int64_t low = 0, high = order - 1;
        if (small_reach) {
          low = reach_low[local] < reach_low[local + 1] ? reach_low[local] : reach_low[local + 1];
          high = reach_high[local] > reach_high[local + 1] ? reach_high[local]
                                                           : reach_high[local + 1];
          reach_low[local] = reach_low[local + 1] = low;
          reach_high[local] = reach_high[local + 1] = high;
        }
        rotate_window_columns(high - low + 1, b + low + local * ldb, b + low + (local + 1) * ldb,
                              cosines[stored], sines[stored]);
      }
    }
    const window_matrix bw{b, ldb, order};

    // The matrix's blocks: the finished positions go where the held ones
    // came from; the fresh ones are read in place.
    auto matrix_block = [&](int64_t first, int64_t count) {
      const int64_t memory_first = g.forward ? first : p - first - count;
      return position_block{g.a + memory_first * g.a_step, count, g.a_step, g.lda};
    };
    const position_block fresh = matrix_block(fresh_first, fresh_count);
    const int64_t h = held_count, f = fresh_count;
    if (h > 0) {
      const position_block done = matrix_block(held_first, held_count);
      if (f > 0) {
        // done := F*B21 + H*B11, B21 upper triangular in its first f columns.
        const position_block done_head = part(g, done, 0, f);
        copy_block(g, fresh, done_head);
        multiply_triangular(g, done_head, part(g, bw, h, h + f, 0, f), ldb, true);
        if (f < h) multiply(g, fresh, part(g, bw, h, h + f, f, h), ldb, 0.0f, part(g, done, f, h));
        multiply(g, held, part(g, bw, 0, h, 0, h), ldb, 1.0f, done);
      } else {
        multiply(g, held, part(g, bw, 0, h, 0, h), ldb, 0.0f, done);
      }
    }
    if (f > 0) {
      if (h > 0) {
        // new held := H*B12 + F*B22 in place, B12 lower triangular in its
        // first f rows.
        const position_block head = part(g, held, 0, f);
        multiply_triangular(g, head, part(g, bw, 0, f, h, h + f), ldb, false);
        if (f < h) multiply(g, part(g, held, f, h), part(g, bw, f, h, h, h + f), ldb, 1.0f, head);
        multiply(g, fresh, part(g, bw, h, h + f, h, h + f), ldb, 1.0f, head);
        held = head;
      } else {
        held = position_block{held_base, f, g.held_step, g.held_ld};
        multiply(g, fresh, part(g, bw, 0, f, 0, f), ldb, 0.0f, held);
      }
    } else {
      held.count = 0;
    }
  }
}

}  // namespace

extern "C" void zeb_lapack_slasr3(const char* side, const char* pivot, const char* direct,
                                  const int64_t* m_in, const int64_t* n_in, const int64_t* k_in,
                                  const float* cs, const int64_t* ldcs_in, float* a,
                                  const int64_t* lda_in, float* work, const int64_t* lwork,
                                  int64_t* info, int64_t, int64_t, int64_t) noexcept {
  const int64_t m = *m_in, n = *n_in, k = *k_in, ldcs = *ldcs_in, lda = *lda_in;
  const bool left = zeb_serv_lsame(side, "L");
  const bool variable = zeb_serv_lsame(pivot, "V");
  const bool forward = zeb_serv_lsame(direct, "F");
  const int64_t positions = left ? m : n, across = left ? n : m;
  const int64_t larger = m > n ? m : n;
  const int64_t needed = larger * k + 4 * k * k;
  *info = 0;
  if (!left && !zeb_serv_lsame(side, "R"))
    *info = -1;
  else if (!variable && !zeb_serv_lsame(pivot, "T") && !zeb_serv_lsame(pivot, "B"))
    *info = -2;
  else if (!forward && !zeb_serv_lsame(direct, "B"))
    *info = -3;
  else if (m < 0)
    *info = -4;
  else if (n < 0)
    *info = -5;
  else if (k < 0)
    *info = -6;
  else if (ldcs < (positions > 2 ? positions - 1 : 1))
    *info = -8;
  else if (lda < (m > 1 ? m : 1))
    *info = -10;
  if (*info != 0) {
    const int64_t position = -*info;
    zeb_serv_xerbla("SLASR3", &position, 6);
    return;
  }
  if (*lwork == -1) {
    const int64_t size = needed > 1 ? needed : 1;
    work[0] = zeb_serv_int2f_ceil(&size);
    return;
  }
  if (m == 0 || n == 0 || k == 0 || positions < 2) return;
  const bool accumulate = variable && across > crossover(left) && *lwork >= needed;
  if (!accumulate) {
    direct_sequences(left, pivot, direct, m, n, k, cs, ldcs, a, lda);
    return;
  }
  rotation_geometry g;
  g.left = left;
  g.forward = forward;
  g.positions = positions;
  g.across = across;
  g.a = a;
  g.lda = lda;
  g.a_step = left ? 1 : lda;
  g.held_ld = left ? k : m;
  g.held_step = left ? 1 : m;
  accumulated_sequences(g, k, cs, ldcs, work);
}
