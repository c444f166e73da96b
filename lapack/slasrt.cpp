// slasrt: sorts d(1..n) into increasing ('I') or decreasing ('D') order.
//
// Quicksort with a median-of-three pivot and an explicit stack of ranges;
// pieces of at most 20 elements are finished by insertion sort. The larger
// part of each partition is pushed first and the smaller one taken next, so
// the stack holds at most one range per halving of n: 64 ranges suffice for
// every 64-bit n. Hoare's partition stops its scans at elements equal to the
// pivot, which keeps runs of duplicates from degrading the split.
#include <cmath>

#include "lapack/lapack.h"
#include "service/zeb_service.h"

namespace {

constexpr int64_t insertion_limit = 20;  // pieces up to this size are insertion-sorted
constexpr int stack_capacity = 64;       // ranges; one per halving of a 64-bit n

struct increasing {
  static bool before(float a, float b) { return a < b; }
};
struct decreasing {
  static bool before(float a, float b) { return a > b; }
};

template <class Order>
void insertion_sort(float* d, int64_t first, int64_t last) {
  for (int64_t i = first + 1; i <= last; ++i)
    for (int64_t j = i; j > first && Order::before(d[j], d[j - 1]); --j) {
      const float t = d[j];
      d[j] = d[j - 1];
      d[j - 1] = t;
    }
}

// The median of d(first), d(middle), d(last) in the sort's order.
template <class Order>
float median_of_three(const float* d, int64_t first, int64_t last) {
  const float a = d[first], b = d[first + (last - first) / 2], c = d[last];
  if (Order::before(a, b)) {
    if (Order::before(b, c)) return b;
    return Order::before(a, c) ? c : a;
  }
  if (Order::before(c, b)) return b;
  return Order::before(c, a) ? c : a;
}

template <class Order>
void sort(float* d, int64_t n) {
  struct range {
    int64_t first, last;
  };
  range stack[stack_capacity];
  int depth = 0;
  stack[depth++] = {0, n - 1};
  while (depth > 0) {
    const range piece = stack[--depth];
    if (piece.last - piece.first + 1 <= insertion_limit) {
      insertion_sort<Order>(d, piece.first, piece.last);
      continue;
    }
    // Hoare partition: afterwards d(first..j) precede or equal the pivot
    // and d(j+1..last) follow or equal it. Each scan stops at the pivot's
    // value or at an element swapped there, so neither leaves the piece.
    const float pivot = median_of_three<Order>(d, piece.first, piece.last);
    int64_t i = piece.first - 1, j = piece.last + 1;
    for (;;) {
      do --j;
      while (Order::before(pivot, d[j]));
      do ++i;
      while (Order::before(d[i], pivot));
      if (i >= j) break;
      const float t = d[i];
      d[i] = d[j];
      d[j] = t;
    }
    const range left = {piece.first, j}, right = {j + 1, piece.last};
    if (left.last - left.first > right.last - right.first) {
      stack[depth++] = left;
      stack[depth++] = right;
    } else {
      stack[depth++] = right;
      stack[depth++] = left;
    }
  }
}

}  // namespace

extern "C" void zeb_lapack_slasrt(const char* id, const int64_t* n, float* d, int64_t* info,
                                  int64_t) noexcept {
  const bool decreasing_order = zeb_serv_lsame(id, "D") != 0;
  int64_t bad = 0;
  if (!decreasing_order && !zeb_serv_lsame(id, "I"))
    bad = 1;
  else if (*n < 0)
    bad = 2;
  if (bad != 0) {
    *info = -bad;
    zeb_serv_xerbla("SLASRT", &bad, 6);
    return;
  }
  *info = 0;
  if (*n <= 1) return;
  if (decreasing_order)
    sort<decreasing>(d, *n);
  else
    sort<increasing>(d, *n);
}
