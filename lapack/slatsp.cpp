// In-place transposition of a square matrix, and the exchange of two
// rectangular blocks with transposition, for the QR iteration's square
// vector matrices.
//
// A square matrix larger than one block is cut into blocks of
// block_order: each diagonal block is transposed in place, and each pair of
// mirror-image off-diagonal blocks (i, j), (j, i) is exchanged with
// transposition, so that every element is read and written once and each
// pair of blocks stays in cache while it moves. Within a block the work
// goes in 4 x 4 tiles, with single elements along the edges.
#include "lapack/bidiagonal_qr.h"
#include "service/zeb_service.h"

namespace {

// The order of the blocks a larger matrix is cut into.
constexpr int64_t block_order = 128;
// The order of the tiles within a block.
constexpr int64_t tile_order = 4;

// A (rows x cols) := B', B (cols x rows) := A'.
void exchange_transposed(int64_t rows, int64_t cols, float* a, int64_t lda, float* b,
                         int64_t ldb) {
  int64_t i = 0;
  for (; i + tile_order <= rows; i += tile_order) {
    int64_t j = 0;
    for (; j + tile_order <= cols; j += tile_order) {
      float tile_a[tile_order][tile_order], tile_b[tile_order][tile_order];
      for (int64_t q = 0; q < tile_order; ++q)
        for (int64_t p = 0; p < tile_order; ++p) {
          tile_a[q][p] = a[(i + p) + (j + q) * lda];
          tile_b[p][q] = b[(j + q) + (i + p) * ldb];
        }
      for (int64_t q = 0; q < tile_order; ++q)
        for (int64_t p = 0; p < tile_order; ++p) {
          a[(i + p) + (j + q) * lda] = tile_b[p][q];
          b[(j + q) + (i + p) * ldb] = tile_a[q][p];
        }
    }
    for (; j < cols; ++j)
      for (int64_t p = 0; p < tile_order; ++p) {
        const float value = a[(i + p) + j * lda];
        a[(i + p) + j * lda] = b[j + (i + p) * ldb];
        b[j + (i + p) * ldb] = value;
      }
  }
  for (; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      const float value = a[i + j * lda];
      a[i + j * lda] = b[j + i * ldb];
      b[j + i * ldb] = value;
    }
}

// A (n x n, n <= block_order) := A': the strictly lower part exchanges
// with the strictly upper part, tile by tile.
void transpose_block(int64_t n, float* a, int64_t lda) {
  for (int64_t j = 0; j < n; j += tile_order) {
    const int64_t width = n - j < tile_order ? n - j : tile_order;
    // The diagonal tile.
    for (int64_t q = 0; q < width; ++q)
      for (int64_t p = q + 1; p < width; ++p) {
        float* below = a + (j + p) + (j + q) * lda;
        float* above = a + (j + q) + (j + p) * lda;
        const float value = *below;
        *below = *above;
        *above = value;
      }
    // The tiles below it against the tiles right of it.
    const int64_t below = j + width;
    if (below < n) exchange_transposed(n - below, width, a + below + j * lda, lda,
                                       a + j + below * lda, lda);
  }
}

void transpose_square(int64_t n, float* a, int64_t lda) {
  for (int64_t j = 0; j < n; j += block_order) {
    const int64_t width = n - j < block_order ? n - j : block_order;
    transpose_block(width, a + j + j * lda, lda);
    for (int64_t i = j + width; i < n; i += block_order) {
      const int64_t height = n - i < block_order ? n - i : block_order;
      exchange_transposed(height, width, a + i + j * lda, lda, a + j + i * lda, lda);
    }
  }
}

}  // namespace

extern "C" void zeb_lapack_slatsp(const char* trans, const int64_t* m, const int64_t* n, float* a,
                                  const int64_t* lda, float* b, const int64_t* ldb,
                                  int64_t) noexcept {
  if (*n <= 0) return;
  if (zeb_serv_lsame(trans, "T")) {
    transpose_square(*n, a, *lda);
  } else if (zeb_serv_lsame(trans, "E")) {
    if (*m > 0) exchange_transposed(*m, *n, a, *lda, b, *ldb);
  }
}
