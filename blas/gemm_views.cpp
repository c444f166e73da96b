// The element-address functions of the level-3 engine's views. They are
// plain baseline code shared by every family that builds views: a family
// only stores their addresses in its records and calls them at block starts,
// never inside a kernel loop.
#include "blas/gemm_engine.h"

extern "C" {

// op(X) = X: element (i, j) is stored at (i, j).
void* getPointer_notrans(const matrix_view* view, int64_t row, int64_t col) noexcept {
  return static_cast<char*>(view->data) + (row + col * view->ld) * view->element_size;
}

// op(X) = X^T: element (i, j) of op(X) is stored at (j, i).
void* getPointer_trans(const matrix_view* view, int64_t row, int64_t col) noexcept {
  return static_cast<char*>(view->data) + (col + row * view->ld) * view->element_size;
}

// The start of the strip that begins at item `item` (depth 0): strips lie
// one after another, each holding its width times the padded depth.
void* getPointer_buffer(const packed_view* view, int64_t depth, int64_t item) noexcept {
  int64_t unroll = view->depth_unroll > 0 ? view->depth_unroll : 1;
  int64_t padded = (view->rows + unroll - 1) / unroll * unroll;
  return static_cast<char*>(view->data) +
         (depth * view->strip_width + item * padded) * view->element_size;
}

}  // extern "C"
