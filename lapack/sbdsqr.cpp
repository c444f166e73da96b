// The singular values of a real bidiagonal matrix B = Q*S*P' and, on
// request, the singular vectors: VT := P'*VT, U := U*Q, C := Q'*C.
//
// Theory of operation. Without vectors the values come from dqds
// (slasq1), which is faster and more accurate; only when dqds gives up does
// the QR iteration run. With vectors, the implicit zero-shift QR iteration
// chases one bulge per sweep through the bottom unreduced block, top to
// bottom or bottom to top (slaq1 to slaq4), with the convergence tests and
// the shift rule that keep the small singular values accurate to high
// relative accuracy.
//
// Each sweep produces two sequences of rotations, one for the right vectors
// and one for the left ones. Instead of applying them at once, the
// iteration records up to nbr consecutive sweeps in a batch buffer and
// applies a whole batch with slasr3, which turns many sweeps into a few
// matrix products. The batch covers the union of its sweeps' ranges;
// positions of a sweep outside its own range hold identity rotations. It is
// applied before anything else touches the vectors (a 2 x 2 block, a new
// block, the end), so the vectors always see the sweeps in order. Square
// VT and C are transposed for the duration, so that their rotations act on
// contiguous columns. Without the buffer every sweep is applied at once
// with slasr, from the caller's work.
#include <math.h>
#include <stddef.h>

#include "blas/vector_kernels.h"
#include "lapack/bidiagonal_qr.h"
#include "lapack/lapack.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

// The relative accuracy asked of the singular values, in units of the
// machine epsilon.
constexpr float tolerance_factor = 10.0f;
// The iteration fails after this many sweeps per pair of indices, counted
// in multiples of n.
constexpr int64_t sweeps_per_index = 6;
// Below max(eps, shift_floor * tol) of relative smallest value the shift
// is not worth its rounding errors and the zero-shift sweep runs.
constexpr float shift_floor = 0.01f;
// The batch buffer's alignment in bytes.
constexpr int batch_alignment = 128;

// One matrix the rotations act on: VT and C have their rows rotated (from
// the left), U its columns (from the right); a square VT or C held
// transposed has the array's columns rotated instead.
struct rotated_matrix {
  float* a;
  int64_t ld;
  int64_t lines;  // the length of a rotated row or column
  bool from_left;
};

// Rows (columns) [first, first + rows) of one matrix times k sequences of
// rotations held in cs (leading dimension ldcs), in order. Without scratch
// (or with one sequence) slasr3 applies them directly, as slasr would.
void rotate(const rotated_matrix& x, const char* direct, int64_t first, int64_t rows, int64_t k,
            const float* cs, int64_t ldcs, float* scratch, int64_t scratch_size) {
  if (x.lines == 0) return;
  int64_t info = 0;
  if (x.from_left)
    zeb_lapack_slasr3("L", "V", direct, &rows, &x.lines, &k, cs, &ldcs, x.a + first, &x.ld,
                      scratch, &scratch_size, &info, 1, 1, 1);
  else
    zeb_lapack_slasr3("R", "V", direct, &x.lines, &rows, &k, cs, &ldcs, x.a + first * x.ld,
                      &x.ld, scratch, &scratch_size, &info, 1, 1, 1);
}

// The three matrices: VT takes the right rotations, U and C the left ones.
struct vector_matrices {
  rotated_matrix vt, u, c;

  void rotate_all(const char* direct, int64_t first, int64_t rows, int64_t k, const float* right,
                  const float* left, int64_t ldcs, float* scratch, int64_t scratch_size) const {
    rotate(vt, direct, first, rows, k, right, ldcs, scratch, scratch_size);
    rotate(u, direct, first, rows, k, left, ldcs, scratch, scratch_size);
    rotate(c, direct, first, rows, k, left, ldcs, scratch, scratch_size);
  }
};

// Up to `capacity` sweeps waiting to be applied. Sweep b keeps its right
// rotations in columns 2b, 2b+1 of `right` and its left rotations in the
// same columns of `left` (leading dimension n, rotation i in the plane
// (i, i+1) at row i); slasr3's workspace follows.
struct rotation_batch {
  int64_t capacity = 0, count = 0;
  int64_t n = 0;
  int64_t low = 0, high = 0;  // the rows covered, 0-based, inclusive
  const char* direct = "F";
  float* right = nullptr;
  float* left = nullptr;
  float* scratch = nullptr;
  int64_t scratch_size = 0;

  float* right_cos(int64_t b) const { return right + 2 * b * n; }
  float* right_sin(int64_t b) const { return right + (2 * b + 1) * n; }
  float* left_cos(int64_t b) const { return left + 2 * b * n; }
  float* left_sin(int64_t b) const { return left + (2 * b + 1) * n; }

  // Identity rotations at positions [from, to) of sweep b.
  void fill_identity(int64_t b, int64_t from, int64_t to) const {
    for (int64_t i = from; i < to; ++i) {
      right_cos(b)[i] = 1.0f;
      right_sin(b)[i] = 0.0f;
      left_cos(b)[i] = 1.0f;
      left_sin(b)[i] = 0.0f;
    }
  }

  // Makes room for a sweep over rows [first, last] and returns its index.
  int64_t open_sweep(int64_t first, int64_t last, const char* sweep_direct) {
    const int64_t b = count;
    if (count == 0) {
      low = first;
      high = last;
      direct = sweep_direct;
    } else {
      const int64_t new_low = first < low ? first : low;
      const int64_t new_high = last > high ? last : high;
      for (int64_t earlier = 0; earlier < b; ++earlier) {
        fill_identity(earlier, new_low, low);
        fill_identity(earlier, high, new_high);
      }
      low = new_low;
      high = new_high;
      fill_identity(b, low, first);
      fill_identity(b, last, high);
    }
    ++count;
    return b;
  }

  void apply(const vector_matrices& v) {
    if (count == 0) return;
    v.rotate_all(direct, low, high - low + 1, count, right + low, left + low, n, scratch,
                 scratch_size);
    count = 0;
  }
};

// Row i of a matrix that may be held transposed: its first element and the
// distance between its elements.
struct vector_line {
  float* first;
  int64_t step;
};
vector_line row_of(float* a, int64_t ld, bool transposed, int64_t i) {
  return transposed ? vector_line{a + i * ld, 1} : vector_line{a + i, ld};
}

void rotate_lines(int64_t count, vector_line x, vector_line y, float c, float s) {
  zeb_blas_xsrot(&count, x.first, &x.step, y.first, &y.step, &c, &s);
}

float magnitude(float x) { return fabsf(x); }

}  // namespace

extern "C" void zeb_lapack_sbdsqr(const char* uplo, const int64_t* n_in, const int64_t* ncvt_in,
                                  const int64_t* nru_in, const int64_t* ncc_in, float* d, float* e,
                                  float* vt, const int64_t* ldvt, float* u, const int64_t* ldu,
                                  float* c, const int64_t* ldc, float* work, int64_t* info,
                                  int64_t) noexcept {
  const int64_t n = *n_in, ncvt = *ncvt_in, nru = *nru_in, ncc = *ncc_in;
  const bool lower = zeb_serv_lsame(uplo, "L");
  *info = 0;
  if (!zeb_serv_lsame(uplo, "U") && !lower)
    *info = -1;
  else if (n < 0)
    *info = -2;
  else if (ncvt < 0)
    *info = -3;
  else if (nru < 0)
    *info = -4;
  else if (ncc < 0)
    *info = -5;
  else if ((ncvt == 0 && *ldvt < 1) || (ncvt > 0 && *ldvt < (n > 1 ? n : 1)))
    *info = -9;
  else if (*ldu < (nru > 1 ? nru : 1))
    *info = -11;
  else if ((ncc == 0 && *ldc < 1) || (ncc > 0 && *ldc < (n > 1 ? n : 1)))
    *info = -13;
  if (*info != 0) {
    const int64_t position = -*info;
    zeb_serv_xerbla("SBDSQR", &position, 6);
    return;
  }
  if (n == 0) return;

  vector_matrices v{{vt, *ldvt, ncvt, true}, {u, *ldu, nru, false}, {c, *ldc, ncc, true}};
  bool vt_transposed = false, c_transposed = false;
  rotation_batch batch;
  void* buffer = nullptr;

  if (n > 1) {
    const bool rotate = ncvt > 0 || nru > 0 || ncc > 0;
    if (!rotate) {
      zeb_lapack_slasq1(n_in, d, e, work, info);
      if (*info != 2) return;
      *info = 0;
    }
    const int64_t nm1 = n - 1;
    // A lower bidiagonal matrix is made upper by rotations from the left,
    // which the left vectors take at once.
    if (lower) {
      for (int64_t i = 0; i < nm1; ++i) {
        float cs, sn, r;
        zeb_lapack_slartg(&d[i], &e[i], &cs, &sn, &r);
        d[i] = r;
        e[i] = sn * d[i + 1];
        d[i + 1] = cs * d[i + 1];
        work[i] = cs;
        work[nm1 + i] = sn;
      }
      if (nru > 0) zeb_lapack_slasr("R", "V", "F", &nru, n_in, work, work + nm1, u, ldu, 1, 1, 1);
      if (ncc > 0) zeb_lapack_slasr("L", "V", "F", n_in, &ncc, work, work + nm1, c, ldc, 1, 1, 1);
    }

    const float eps = zeb_lapack_slamch("Epsilon", 7);
    const float unfl = zeb_lapack_slamch("Safe minimum", 12);
    const float tol = tolerance_factor * eps;
    // The threshold below which an off-diagonal element counts as zero: a
    // multiple of a lower bound on the smallest singular value. Comparisons
    // are written so that a NaN never becomes the bound.
    float sminoa = magnitude(d[0]);
    if (sminoa != 0.0f) {
      float mu = sminoa;
      for (int64_t i = 1; i < n; ++i) {
        mu = magnitude(d[i]) * (mu / (mu + magnitude(e[i - 1])));
        if (mu < sminoa) sminoa = mu;
        if (sminoa == 0.0f) break;
      }
    }
    sminoa = sminoa / sqrtf(static_cast<float>(n));
    const float floor_threshold =
        static_cast<float>(sweeps_per_index) *
        (static_cast<float>(n) * (static_cast<float>(n) * unfl));
    float thresh = tol * sminoa;
    if (!(thresh > floor_threshold)) thresh = floor_threshold;

    // The batch buffer; without it every sweep is applied at once.
    const int64_t ispec = 1, one = 1, none = -1;
    int64_t nbr = zeb_lapack_ilaenv(&ispec, "SBDSQR", " ", n_in, &one, &none, &none, 6, 1);
    if (nbr < 1) nbr = 1;
    int64_t widest = ncvt > nru ? ncvt : nru;
    if (ncc > widest) widest = ncc;
    const int64_t buffer_floats = nbr * (widest + 4 * (nbr + n));
    // Values alone (dqds gave up) have nothing to batch.
    if (rotate)
      buffer =
          zeb_serv_malloc(static_cast<size_t>(buffer_floats) * sizeof(float), batch_alignment);
    if (buffer != nullptr) {
      batch.capacity = nbr;
      batch.n = n;
      batch.right = static_cast<float*>(buffer);
      batch.left = batch.right + 2 * nbr * n;
      batch.scratch = batch.left + 2 * nbr * n;
      batch.scratch_size = nbr * widest + 4 * nbr * nbr;
    }
    if (ncvt == n) {
      zeb_lapack_slatsp("T", n_in, n_in, vt, ldvt, vt, ldvt, 1);
      vt_transposed = true;
      v.vt.from_left = false;
    }
    if (ncc == n) {
      zeb_lapack_slatsp("T", n_in, n_in, c, ldc, c, ldc, 1);
      c_transposed = true;
      v.c.from_left = false;
    }

    const int64_t max_multiples = sweeps_per_index * n;
    int64_t multiples = 0, iter = -1;
    int64_t oldll = -1, oldm = -1, idir = 0;
    int64_t m = n;  // 1-based bottom of the active part
    bool converged = true;
    // 1-based element access.
    auto D = [d](int64_t i) -> float& { return d[i - 1]; };
    auto E = [e](int64_t i) -> float& { return e[i - 1]; };
    auto flush = [&]() {
      if (batch.capacity > 0) batch.apply(v);
    };

    while (m > 1) {
      if (iter >= n) {
        iter -= n;
        ++multiples;
        if (multiples >= max_multiples) {
          converged = false;
          break;
        }
      }
      // The bottom unreduced block ll..m.
      float smax = magnitude(D(m));
      int64_t ll = 0;
      bool split = false;
      for (int64_t lll = 1; lll <= m - 1; ++lll) {
        ll = m - lll;
        const float abss = magnitude(D(ll)), abse = magnitude(E(ll));
        if (abse <= thresh) {
          split = true;
          break;
        }
        if (abss > smax) smax = abss;
        if (abse > smax) smax = abse;
      }
      if (split) {
        E(ll) = 0.0f;
        if (ll == m - 1) {
          // A 1 x 1 block at the bottom has converged.
          m -= 1;
          continue;
        }
      } else {
        ll = 0;
      }
      ll += 1;

      if (ll == m - 1) {
        // A 2 x 2 block: diagonalised directly.
        flush();
        float sigmn, sigmx, sinr, cosr, sinl, cosl;
        zeb_lapack_slasv2(&D(m - 1), &E(m - 1), &D(m), &sigmn, &sigmx, &sinr, &cosr, &sinl,
                          &cosl);
        D(m - 1) = sigmx;
        E(m - 1) = 0.0f;
        D(m) = sigmn;
        if (ncvt > 0)
          rotate_lines(ncvt, row_of(vt, *ldvt, vt_transposed, m - 2),
                       row_of(vt, *ldvt, vt_transposed, m - 1), cosr, sinr);
        if (nru > 0)
          rotate_lines(nru, vector_line{u + (m - 2) * *ldu, 1},
                       vector_line{u + (m - 1) * *ldu, 1}, cosl, sinl);
        if (ncc > 0)
          rotate_lines(ncc, row_of(c, *ldc, c_transposed, m - 2),
                       row_of(c, *ldc, c_transposed, m - 1), cosl, sinl);
        m -= 2;
        continue;
      }

      // A new block: chase the bulge from the larger end.
      if (ll > oldm || m < oldll) {
        flush();
        idir = magnitude(D(ll)) >= magnitude(D(m)) ? 1 : 2;
      }

      // Convergence tests, and a lower bound on the smallest singular value.
      float sminl = 0.0f;
      bool deflated = false;
      if (idir == 1) {
        if (magnitude(E(m - 1)) <= tol * magnitude(D(m))) {
          E(m - 1) = 0.0f;
          continue;
        }
        float mu = magnitude(D(ll));
        sminl = mu;
        for (int64_t lll = ll; lll <= m - 1; ++lll) {
          if (magnitude(E(lll)) <= tol * mu) {
            E(lll) = 0.0f;
            deflated = true;
            break;
          }
          mu = magnitude(D(lll + 1)) * (mu / (mu + magnitude(E(lll))));
          if (mu < sminl) sminl = mu;
        }
      } else {
        if (magnitude(E(ll)) <= tol * magnitude(D(ll))) {
          E(ll) = 0.0f;
          continue;
        }
        float mu = magnitude(D(m));
        sminl = mu;
        for (int64_t lll = m - 1; lll >= ll; --lll) {
          if (magnitude(E(lll)) <= tol * mu) {
            E(lll) = 0.0f;
            deflated = true;
            break;
          }
          mu = magnitude(D(lll)) * (mu / (mu + magnitude(E(lll))));
          if (mu < sminl) sminl = mu;
        }
      }
      if (deflated) continue;
      oldll = ll;
      oldm = m;

      // The shift: zero when it would not help against the rounding errors.
      float shift = 0.0f;
      const float floor_ratio = eps > shift_floor * tol ? eps : shift_floor * tol;
      if (!(static_cast<float>(n) * tol * (sminl / smax) <= floor_ratio)) {
        float sll, r;
        if (idir == 1) {
          sll = magnitude(D(ll));
          zeb_lapack_slas2(&D(m - 1), &E(m - 1), &D(m), &shift, &r);
        } else {
          sll = magnitude(D(m));
          zeb_lapack_slas2(&D(ll), &E(ll), &D(ll + 1), &shift, &r);
        }
        if (sll > 0.0f) {
          const float ratio = shift / sll;
          if (ratio * ratio < eps) shift = 0.0f;
        }
      }
      iter += m - ll;

      // The sweep, its rotations recorded in the batch or in work.
      const char* direct = idir == 1 ? "F" : "B";
      float *right_cos, *right_sin, *left_cos, *left_sin;
      if (batch.capacity > 0) {
        const int64_t b = batch.open_sweep(ll - 1, m - 1, direct);
        right_cos = batch.right_cos(b) + (ll - 1);
        right_sin = batch.right_sin(b) + (ll - 1);
        left_cos = batch.left_cos(b) + (ll - 1);
        left_sin = batch.left_sin(b) + (ll - 1);
      } else {
        right_cos = work;
        right_sin = work + nm1;
        left_cos = work + 2 * nm1;
        left_sin = work + 3 * nm1;
      }
      if (shift == 0.0f) {
        if (idir == 1)
          zeb_lapack_slaq3(&ll, &m, d, e, right_cos, right_sin, left_cos, left_sin);
        else
          zeb_lapack_slaq4(&ll, &m, d, e, right_cos, right_sin, left_cos, left_sin);
      } else {
        if (idir == 1)
          zeb_lapack_slaq1(&ll, &m, d, e, right_cos, right_sin, left_cos, left_sin, &shift);
        else
          zeb_lapack_slaq2(&ll, &m, d, e, right_cos, right_sin, left_cos, left_sin, &shift);
      }
      if (batch.capacity > 0) {
        if (batch.count == batch.capacity) batch.apply(v);
      } else {
        // One sequence each, stored as two columns nm1 apart.
        v.rotate_all(direct, ll - 1, m - ll + 1, 1, right_cos, left_cos, nm1, nullptr, 0);
      }
      // The end element that the sweep made small.
      if (idir == 1) {
        if (magnitude(E(m - 1)) <= thresh) E(m - 1) = 0.0f;
      } else {
        if (magnitude(E(ll)) <= thresh) E(ll) = 0.0f;
      }
    }
    flush();
    if (!converged) {
      // The iteration limit: report the elements that did not converge and
      // leave the partial result.
      int64_t nonzero = 0;
      for (int64_t i = 0; i < nm1; ++i)
        if (e[i] != 0.0f) ++nonzero;
      *info = nonzero;
    }
  }

  if (*info == 0) {
    // Positive singular values, the rows of VT following their signs.
    for (int64_t i = 0; i < n; ++i) {
      if (d[i] < 0.0f) {
        d[i] = -d[i];
        if (ncvt > 0) {
          const vector_line row = row_of(vt, *ldvt, vt_transposed, i);
          const float minus_one = -1.0f;
          zeb_blas_xsscal(&ncvt, &minus_one, row.first, &row.step);
        }
      }
    }
    // Decreasing order: each pass moves the smallest of the unsorted values
    // (the last of equal ones) to the end, and its vectors with it.
    for (int64_t i = 1; i <= n - 1; ++i) {
      int64_t isub = 1;
      float smin = d[0];
      for (int64_t j = 2; j <= n + 1 - i; ++j) {
        if (d[j - 1] <= smin) {
          isub = j;
          smin = d[j - 1];
        }
      }
      const int64_t last = n + 1 - i;
      if (isub != last) {
        d[isub - 1] = d[last - 1];
        d[last - 1] = smin;
        if (ncvt > 0) {
          vector_line x = row_of(vt, *ldvt, vt_transposed, isub - 1);
          vector_line y = row_of(vt, *ldvt, vt_transposed, last - 1);
          zeb_blas_xsswap(&ncvt, x.first, &x.step, y.first, &y.step);
        }
        if (nru > 0) {
          const int64_t unit = 1;
          zeb_blas_xsswap(&nru, u + (isub - 1) * *ldu, &unit, u + (last - 1) * *ldu, &unit);
        }
        if (ncc > 0) {
          vector_line x = row_of(c, *ldc, c_transposed, isub - 1);
          vector_line y = row_of(c, *ldc, c_transposed, last - 1);
          zeb_blas_xsswap(&ncc, x.first, &x.step, y.first, &y.step);
        }
      }
    }
  }
  if (vt_transposed) zeb_lapack_slatsp("T", n_in, n_in, vt, ldvt, vt, ldvt, 1);
  if (c_transposed) zeb_lapack_slatsp("T", n_in, n_in, c, ldc, c, ldc, 1);
  zeb_serv_free(buffer);
}
