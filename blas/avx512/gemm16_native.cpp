// The avx512 family's native path for the products with 16-bit inputs (see
// blas/avx512/gemm16_native.h): the strategies, the kernel-information
// tables, the blocking rule and buffer plan, the driver, the packers and
// copy routines, the block-kernel entries and the fallback without buffers.
//
// This unit uses AVX-512 F/BW only; the dot-product and tile kernels it
// names live in units of their own and are reached only through strategies
// that the processor's answers allow.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "blas/avx512/gemm16_native.h"
#include "blas/gemm.h"
#include "blas/gemm_engine.h"
#include "blas/gemm_small.h"
#include "blas/strmm_engine.h"
#include "blas/strmm_kernels.h"
#include "service/memory.h"
#include "service/zeb_service.h"

namespace {

#include "blas/avx512/gemm_vectors.inc"
#include "blas/gemm16_convert.inc"
#include "blas/gemm_engine.inc"

// The bytes of one packed 16-bit element.
constexpr int64_t half_word = 2;

// ---- Strategy values ----------------------------------------------------------

// The dot-product case: a 48 x 8 register tile, depth granularity 1.
constexpr int64_t dot_m_r = 48;
constexpr int64_t dot_n_r = 8;
// A granularity of 1 means no depth padding: pack_pairs writes an odd last depth as single values,
// so a strip takes exactly its width times the depth.
constexpr int64_t dot_unroll = 1;
constexpr int64_t dot_blocks[3] = {48, 16, 16};
// The tile case: 32 x 32 blocks, depth granularity 32.
constexpr int64_t amx_m_r = 32;
constexpr int64_t amx_n_r = 32;
// 32 depth values are 16 k-pairs, which is one tile register of 16 rows by 64 bytes. The tile
// packers and tile_entry round the depth up with this same constant, so all of them must change
// together.
constexpr int64_t amx_unroll = 32;
constexpr int64_t amx_blocks[3] = {32, 32, 32};

// The kernel-info thresholds (as for single precision).
constexpr int64_t info_m_threshold = 12;
constexpr int64_t info_n_threshold = 8;

// Blocking: the whole depth up to depth_whole_limit (at least kc_floor),
// halves below depth_half_limit, else kc_large; the tile case doubles the
// last two.
constexpr int64_t depth_whole_limit = 384;
// The floor only enlarges the planned buffer. With k = 10 the plan says 128, and the driver still
// packs and multiplies 10.
constexpr int64_t kc_floor = 128;
// These limits are compared with the whole k, not with a block. For k = 2000 the dot-product case
// takes blocks of 768, while the tile case still halves the depth into 1000 rounded up to 1024.
constexpr int64_t depth_half_limit_dot = 1536;
constexpr int64_t depth_half_limit_amx = 3072;
constexpr int64_t kc_large_dot = 768;
constexpr int64_t kc_large_amx = 1536;
// 9984 is a multiple of both 48 and 32, so rounding a capped row count up to whole strips cannot
// push it past the ceiling.
constexpr int64_t mc_ceiling = 9984;
constexpr int64_t nc_ceiling_deep = 384;
// 24 is three dot-product strips of 8. In the tile case the later rounding to strips of 32 turns
// it into 32.
constexpr int64_t nc_ceiling_shallow = 24;
constexpr int64_t nc_deep_from = 48;

// The scratch block of the tile entry (alpha other than 1 with accumulation)
// and its stack stand-in.
constexpr int tile_scratch_alignment = 256;
// This has to match the tile strip widths, because tile_entry finds each piece's packed data at a
// strip start. One piece is 32 x 32 floats, 4096 bytes of stack.
constexpr int64_t tile_stack_block = 32;

// Answers whether the tile kernels of one precision may run. Half precision needs two positive
// answers, the fp16 field and a query of its own, while bfloat16 needs just the bf16 field.
bool tiles_usable(bool half) {
  // The fields are read only after the query has returned nonzero, since nothing else here gives
  // them a value.
  zeb_amx_info info;
  if (zeb_serv_cpuhasamx(&info) == 0) return false;
  return half ? (info.fp16 != 0 && zeb_serv_cpuhasamxfp16() != 0) : info.bf16 != 0;
}

// Forces the values of the case the tile flag names; 1 when nothing changed.
int check_strategy(gemm_strategy* strategy) {
  // Cleared by any force that has to change a field, so running the check a second time on the
  // same strategy returns 1.
  bool unchanged = true;
  // The flag is taken as given and the processor is not asked again. Whoever hands in a strategy
  // with the tile flag must already know that the tile kernels can run.
  const bool tiles = (strategy->family_value & gemm16_flag_tiles) != 0;
  // The strip widths and the depth unroll are forced whatever the caller put there, because the
  // packers and kernels are written for these exact sizes. A tile strategy asking for m_r = 48
  // comes back with 32.
  force<int64_t>(strategy->m_r, tiles ? amx_m_r : dot_m_r, unchanged);
  force<int64_t>(strategy->n_r, tiles ? amx_n_r : dot_n_r, unchanged);
  force<int64_t>(strategy->depth_unroll, tiles ? amx_unroll : dot_unroll, unchanged);
  for (int i = 0; i < 3; ++i)
    force<int64_t>(strategy->block_size[i], tiles ? amx_blocks[i] : dot_blocks[i], unchanged);
  // Unlike the sizes above, the mode, loop order and packing flavour are filled in only while
  // unset, so a caller's own choice survives the check.
  if (strategy->mode == gemm_mode_unset) force<int32_t>(strategy->mode, gemm_mode_blocked, unchanged);
  if (strategy->loop_order == 0) force<int32_t>(strategy->loop_order, gemm_loop_order, unchanged);
  if (strategy->packing_flavour == 0)
    force<int32_t>(strategy->packing_flavour, gemm_packing_plain, unchanged);
  return unchanged ? 1 : 0;
}

// Builds a strategy from nothing: clear it, pick the case from the processor's answers, then let
// check_strategy derive the sizes from that case. The half-precision entry sets the tile flag
// itself afterwards and runs the check again.
void initialize_strategy16(gemm_strategy* strategy, bool half) {
  memset(strategy, 0, sizeof *strategy);
  const bool tiles = tiles_usable(half);
  // Tiles win when they are usable. Otherwise the processor-class flag is recorded or left at 0,
  // and both of those lead check_strategy to the same 48 x 8 dot-product sizes.
  strategy->family_value =
      tiles ? gemm16_flag_tiles
            : (zeb_serv_cpuisgxe() != 0 || zeb_serv_cpuisgxg() != 0 ? gemm16_flag_processor_class
                                                                   : 0);
  // The pointer is stored so that initialize_kernel_info16 can repeat the check on its own copy of
  // the strategy. family_value must be set before the call below, which reads it.
  strategy->check = check_strategy;
  check_strategy(strategy);
}

// ---- Buffer plan ----------------------------------------------------------------

void initialize_buffers16(const matrix_view* a, const matrix_view* b,
                          const gemm_strategy* strategy, gemm_bufs* plan,
                          const gemm_bufs& routines) {
  // Turns the product's dimensions into block sizes and view shapes without allocating anything;
  // get_bufs16 does that later from mc, nc and the padded depths. The views carry the dimensions
  // of op(A) and op(B), so k is the column count of a.
  const bool tiles = (strategy->family_value & gemm16_flag_tiles) != 0;
  const int64_t m = a->rows, n = b->cols, k = a->cols;
  const int64_t m_r = strategy->m_r, n_r = strategy->n_r;
  // Guards the roundings below against a strategy whose unroll was left at zero.
  const int64_t unroll = strategy->depth_unroll > 0 ? strategy->depth_unroll : 1;
  // Worked cases: k = 300 gives 300 for dot products and 320 for tiles. k = 1001 gives 501 for dot
  // products, so the driver runs depths 501 and 500; tiles round 501 up to 512 and run 512 and
  // 489.
  int64_t kc;
  if (k <= depth_whole_limit)
    kc = larger(round_up(k, unroll), kc_floor);
  else if (k < (tiles ? depth_half_limit_amx : depth_half_limit_dot))
    kc = round_up((k + 1) / 2, unroll);
  else
    kc = tiles ? kc_large_amx : kc_large_dot;
  // At least one full strip, at most the ceiling, in whole strips. With m_r = 48, m = 5 gives 48,
  // m = 100 gives 144 and m = 20000 gives 9984.
  const int64_t mc = round_up(smaller(larger(m, m_r), mc_ceiling), m_r);
  // With n = 1000 and k = 200 a column block is 384 wide. With k = 10 it is 24 wide for dot
  // products and 32 for tiles.
  const int64_t nc = round_up(
      smaller(larger(n, n_r), k >= nc_deep_from ? nc_ceiling_deep : nc_ceiling_shallow), n_r);
  // For the unrolls 1 and 32 this equals kc, since 128, 768 and 1536 are multiples of 32 and the
  // other branches round already. It is what the byte counts in request_size16 are built on.
  const int64_t padded = round_up(kc, unroll);
  *plan = routines;
  // The assignment above replaces the whole plan, so it has to come before the fields set from
  // here on. A null raw also lets free_bufs16 run on a plan that was never allocated.
  plan->raw = nullptr;
  plan->a = make_packed_view(kc, mc, m_r, unroll, padded);
  plan->b = make_packed_view(kc, nc, n_r, unroll, padded);
  // Strip offsets in the packed panels count 16-bit values, so both views must carry the two-byte
  // element size before the driver asks them for addresses.
  plan->a.element_size = half_word;
  plan->b.element_size = half_word;
  // This mode says that both panels live in one allocation. With another mode request_size16
  // reports 0 and get_bufs16 allocates nothing.
  plan->mode = gemm_bufs_mode_ab;
  plan->mc = mc;
  plan->nc = nc;
  plan->kc = kc;
  plan->a_offset = gemm_a_offset;
  plan->a_alignment = gemm_a_alignment;
  plan->b_offset = gemm_b_offset;
  plan->b_alignment = gemm_b_alignment;
  plan->count = 1;
}

// For m = n = k = 100 with dot products the plan has mc = 144, nc = 104 and depth 128. A then
// takes 144*128*2 = 36864 bytes and B 104*128*2 = 26624, plus the slack that pays for the
// alignment gaps and offsets.
int64_t request_size16(const gemm_bufs* plan) {
  const int64_t a_bytes = plan->mc * plan->a.padded_depth * half_word;
  const int64_t b_bytes = plan->nc * plan->b.padded_depth * half_word;
  return plan->mode == gemm_bufs_mode_ab ? a_bytes + b_bytes + gemm_slack_ab : 0;
}

// Makes one allocation and carves both panels out of it. A return of 1 means there was nothing to
// allocate; an allocation that fails returns 0 just as success does, so callers must look at the
// pointers.
int get_bufs16(gemm_bufs* plan) {
  const int64_t size = request_size16(plan);
  // The pointers are cleared before any early return, so a caller that finds them set knows they
  // came from this call.
  plan->a.data = nullptr;
  plan->b.data = nullptr;
  plan->raw = nullptr;
  if (size == 0) return 1;
  void* raw = zeb_serv_allocate(static_cast<size_t>(size), gemm_request_alignment);
  plan->raw = raw;
  // raw and both data pointers are null here, which is what driver16 tests before it turns to the
  // fallback.
  if (raw == nullptr) return 0;
  // B comes first. The address is aligned before the offset is added, so the panel starts at the
  // offset past an aligned boundary and not on the boundary itself.
  char* b_start = align_up(raw, plan->b_alignment) + plan->b_offset;
  plan->b.data = b_start;
  // A starts after the whole planned B panel, nc strips' worth of items at the padded depth, then
  // is aligned and offset in its turn. Changing the size formula in request_size16 without this
  // line would let the panels overlap or overrun.
  plan->a.data = align_up(b_start + plan->nc * plan->b.padded_depth * half_word,
                          plan->a_alignment) +
                 plan->a_offset;
  return 0;
}

// Releases the block through raw, the address the allocator returned; the data pointers are
// shifted and cannot be freed. Clearing the pointers makes a second call harmless.
int free_bufs16(gemm_bufs* plan) {
  if (plan->raw != nullptr) zeb_serv_deallocate(plan->raw);
  plan->raw = nullptr;
  plan->a.data = nullptr;
  plan->b.data = nullptr;
  return 0;
}

// ---- Packers -------------------------------------------------------------------

// Element (item, depth) of a source whose items run down its columns ("down":
// item i, depth p at i + p*ld) or along its rows ("right": p + i*ld).
struct down_source {
  const uint16_t* data;
  int64_t ld;
  // With ld = 10, item 2 at depth 3 is data[32]. The routine table uses this order for an
  // untransposed A, whose items are its rows, and for a transposed B.
  uint16_t operator()(int64_t item, int64_t depth) const { return data[item + depth * ld]; }
};
struct right_source {
  const uint16_t* data;
  int64_t ld;
  // With ld = 10, item 2 at depth 3 is data[23]. This serves a transposed A and, in the
  // dot-product case, an untransposed B, where the depth values of one item lie next to each
  // other.
  uint16_t operator()(int64_t item, int64_t depth) const { return data[depth + item * ld]; }
};

// The dot-product format: strips of `full` items, then the powers of two
// below it present in the rest; per k-pair each item's two values side by
// side, an odd last depth as single values.
template <class Source>
void pack_pairs(int64_t depth, int64_t items, int64_t full, Source at, uint16_t* destination) {
  // item and destination are shared with the lambda below and both move on with each strip. The
  // strips therefore follow each other without gaps, and the one starting at item i begins i*depth
  // values into the output.
  int64_t item = 0;
  auto strip = [&](int64_t width) {
    for (int64_t p = 0; p + 1 < depth; p += 2)
      for (int64_t r = 0; r < width; ++r) {
        *destination++ = at(item + r, p);
        *destination++ = at(item + r, p + 1);
      }
    // With depth 5, the pairs are (0,1) and (2,3), and depth 4 follows as one value per item with
    // no zero partner.
    if (depth % 2 != 0)
      for (int64_t r = 0; r < width; ++r) *destination++ = at(item + r, depth - 1);
    // Must come after both loops, which address the source relative to the strip's first item.
    item += width;
  };
  while (item + full <= items) strip(full);
  // Finds the largest power of two below full: 32 for strips of 48 and 4 for strips of 8.
  int64_t width = 1;
  while (width * 2 < full) width *= 2;
  // Each width is needed at most once, because the rest is always below twice the width being
  // tried. With full = 48, 100 items become 48, 48 and 4; a rest of 47 becomes 32, 8, 4, 2 and 1.
  for (; width >= 1; width /= 2)
    if (items - item >= width) strip(width);
}

// The tile A format: strips of 32 items (the last shorter); per step of 32
// depth values, 16 k-pair lines of the first 16 items' pairs, then at 1024
// bytes those of the rest; zeros beyond the depth.
template <class Source>
void pack_tile_a(int64_t depth, int64_t items, Source at, uint16_t* destination) {
  // The strip starts below are multiples of this padded depth, and tile_entry computes the same
  // value from k to find them again.
  const int64_t padded = round_up(depth, amx_unroll);
  for (int64_t i0 = 0; i0 < items; i0 += amx_m_r) {
    const int64_t rows = smaller(items - i0, amx_m_r);
    // The first tile holds up to 16 items and the second holds the rest. With 10 items the second
    // count is 0 and nothing is written for it.
    const int64_t first = smaller(rows, 16);
    for (int64_t k0 = 0; k0 < padded; k0 += amx_unroll) {
      // The strips before this one are full, so they take i0*padded values; within the strip each
      // step takes 32 values per item. A last strip of 20 items has steps of 640 values, 512 for
      // the first 16 items and 128 for the other 4.
      uint16_t* step = destination + i0 * padded + k0 * rows;
      for (int64_t half = 0; half < 2; ++half) {
        const int64_t start = half == 0 ? 0 : 16, count = half == 0 ? first : rows - first;
        // 512 values are 1024 bytes, exactly the 16 lines of 16 pairs of a full first tile. The
        // second tile has content only when the first is full, so the fixed distance leaves no
        // gap.
        uint16_t* tile = step + (half == 0 ? 0 : 512);
        // Each line holds one k-pair for every item of the tile, and its length follows the item
        // count: 2*count values, not a fixed 32.
        for (int64_t line = 0; line < 16; ++line) {
          const int64_t p = k0 + 2 * line;
          for (int64_t r = 0; r < count; ++r) {
            tile[line * 2 * count + 2 * r] = p < depth ? at(i0 + start + r, p) : 0;
            // The second value of the pair is tested separately, because an odd depth ends in the
            // middle of a pair. The B packers put zeros at the same depths, so the padding
            // multiplies zero by zero and adds nothing.
            tile[line * 2 * count + 2 * r + 1] = p + 1 < depth ? at(i0 + start + r, p + 1) : 0;
          }
        }
      }
    }
  }
}

// The tile B format: strips of 32 items; per step one line of 32 depth
// values per item, items 16-31 at 1024 bytes; zeros beyond the depth.
template <class Source>
void pack_tile_b(int64_t depth, int64_t items, Source at, uint16_t* destination) {
  // Pads to the same depth as pack_tile_a; the two panels are walked together, so their steps must
  // line up.
  const int64_t padded = round_up(depth, amx_unroll);
  for (int64_t j0 = 0; j0 < items; j0 += amx_n_r) {
    const int64_t cols = smaller(items - j0, amx_n_r);
    for (int64_t k0 = 0; k0 < padded; k0 += amx_unroll) {
      // The same placement rule as in the A format: full strips before this one, then 32 values
      // per item for each step already written.
      uint16_t* step = destination + j0 * padded + k0 * cols;
      for (int64_t j = 0; j < cols; ++j) {
        // Item 20 starts at 512 + 32*4 = 640 values, which is also 32*20, so the lines of a step
        // are contiguous. Unlike in the A format the line length does not depend on the number of
        // items.
        uint16_t* line = step + (j < 16 ? 32 * j : 512 + 32 * (j - 16));
        // The depth values stay in plain order within a line, since neighbours already form the
        // k-pairs that the A lines hold for their items.
        for (int64_t d = 0; d < amx_unroll; ++d)
          line[d] = k0 + d < depth ? at(j0 + j, k0 + d) : 0;
      }
    }
  }
}

// The tile B format from a source whose depth runs down its columns: each
// line is 64 contiguous bytes of one column.
void pack_tile_b_contiguous(int64_t depth, int64_t items, const uint16_t* source, int64_t ld,
                            uint16_t* destination) {
  // Gives the same bytes as pack_tile_b would with a right_source, but moves each line as one
  // vector. It fits only a source whose depth runs down its columns, so the table uses it for an
  // untransposed B.
  const int64_t padded = round_up(depth, amx_unroll);
  for (int64_t j0 = 0; j0 < items; j0 += amx_n_r) {
    const int64_t cols = smaller(items - j0, amx_n_r);
    for (int64_t k0 = 0; k0 < padded; k0 += amx_unroll) {
      uint16_t* step = destination + j0 * padded + k0 * cols;
      // At least 1, because the padded depth ends at the first multiple of 32 that covers the
      // depth, so every step starts inside it.
      const int64_t count = smaller(depth - k0, amx_unroll);
      // A full line needs its own case, since shifting a 32-bit value by 32 is undefined. With
      // depth 40 the second step has count 8 and mask 0xff.
      const __mmask32 on = static_cast<__mmask32>(count >= 32 ? ~0u : (1u << count) - 1u);
      for (int64_t j = 0; j < cols; ++j) {
        uint16_t* line = step + (j < 16 ? 32 * j : 512 + 32 * (j - 16));
        // The masked load gives zeros past the depth and does not touch that memory, so a column
        // ending at the edge of a mapped page cannot fault. The store writes the full 64 bytes,
        // which is how the padding gets there.
        _mm512_storeu_si512(line, _mm512_maskz_loadu_epi16(on, source + k0 + (j0 + j) * ld));
      }
    }
  }
}

// ---- The fallback without buffers --------------------------------------------------

// C := alpha*op(A)*op(B) + beta*C from the 16-bit values, each element summed
// in double precision and rounded once; beta 0 stores exact zeros.
template <float (*widen)(uint16_t)>
void fallback_product(const gemm_op* op, const matrix_view* a, const matrix_view* b,
                      const matrix_view* c) {
  // Works directly on the unpacked views through their address functions, so it needs no memory of
  // its own. It is slow, but its result does not depend on the blocking.
  const int64_t m = c->rows, n = c->cols, k = a->cols;
  const float alpha = op->alpha, beta = op->beta;
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t i = 0; i < m; ++i) {
      // Each product of two widened 16-bit values is exact in double precision; rounding can occur
      // in the running sum, in the scaling by alpha and beta and in the final conversion.
      double sum = 0.0;
      for (int64_t p = 0; p < k; ++p)
        sum += static_cast<double>(widen(*static_cast<const uint16_t*>(a->address(a, i, p)))) *
               static_cast<double>(widen(*static_cast<const uint16_t*>(b->address(b, p, j))));
      float* target = static_cast<float*>(c->address(c, i, j));
      // With beta 0 the old element is not read, so a NaN or infinity left in C cannot reach the
      // result.
      const double scaled = beta == 0.0f ? 0.0 : static_cast<double>(beta) * *target;
      *target = static_cast<float>(static_cast<double>(alpha) * sum + scaled);
    }
  }
}

void igemm_fallback_wrapper_bf16(const gemm_op* op, const matrix_view* a, const matrix_view* b,
                                 const matrix_view* c) {
  fallback_product<bf16_to_float>(op, a, b, c);
}
// The same loop as for bfloat16 with the other widening. Reading one format's bits with the
// other's conversion would give wrong values without any error, so the wrapper must match the
// routine set it is named in.
void igemm_fallback_wrapper_f16(const gemm_op* op, const matrix_view* a, const matrix_view* b,
                                const matrix_view* c) {
  fallback_product<half_to_float>(op, a, b, c);
}

// ---- Driver --------------------------------------------------------------------

// The single-precision engine's loop nest over 16-bit panels; alpha goes to
// the block kernel, which applies it, and to the A copy routine, which does
// not use it.
int driver16(gemm_op* op, matrix_view* a, matrix_view* b, matrix_view* c, gemm_bufs* plan,
             const gemm_kernel_info* info, void (*initialize)(const matrix_view*,
                                                              const matrix_view*,
                                                              const gemm_strategy*, gemm_bufs*)) {
  // The sizes come from the views, which describe the operands after transposition. Every path
  // returns 0; a failed allocation is dealt with here through the fallback and not reported to the
  // caller.
  const int64_t m = c->rows, n = c->cols, k = a->cols;
  float alpha = op->alpha, beta = op->beta;
  if (m <= 0 || n <= 0) return 0;
  if (k <= 0) {
    // With no depth the product is zero, so C is just scaled by beta and no buffers are needed.
    if (beta != 1.0f) info->c_scaler(c, &beta);
    return 0;
  }
  // Beta other than 0 and 1 is applied once, before any product is added.
  if (beta != 1.0f && beta != 0.0f) {
    // Must happen before the loops and before the fallback, both of which then add to a C that is
    // already scaled.
    info->c_scaler(c, &beta);
    beta = 1.0f;
    // The fallback reads beta from op and not from the local copy. Without this line a failed
    // allocation would have beta applied twice.
    op->beta = 1.0f;
  }
  // beta can only be 0 or 1 by now, so C is either cleared or left as it is, and A and B are not
  // read.
  if (alpha == 0.0f) {
    if (beta == 0.0f) info->c_scaler(c, &beta);
    return 0;
  }
  gemm_bufs own_plan;
  // A plan made here lives on the stack and is freed before returning. A plan passed in is filled
  // by its get_bufs, but its memory stays with the caller.
  const bool own = plan == nullptr;
  if (own) {
    initialize(a, b, &info->strategy, &own_plan);
    plan = &own_plan;
  }
  plan->get_bufs(plan);
  // Both the raw block and the two panels are checked, since the return value of get_bufs does not
  // tell a failure from success. Nothing has been multiplied yet, so the fallback can do the whole
  // product.
  if (zeb_serv_check_ptr_and_warn(plan->raw, info->name) == 1 || plan->a.data == nullptr ||
      plan->b.data == nullptr) {
    if (own && plan->raw != nullptr) plan->free_bufs(plan);
    info->fallback(op, a, b, c);
    return 0;
  }
  const int64_t m_r = info->strategy.m_r;
  const int64_t mc_block = plan->mc, kc_block = plan->kc, nc_block = plan->nc;
  // Copies of the plan's views: rows, cols and data change from block to block, while the plan
  // keeps the values it was made with.
  packed_view a_block = plan->a, b_block = plan->b;
  const int64_t zero_offset = 0;
  // From the outside in, the loops take row blocks of A, depth blocks, column blocks of B, and
  // then strips or the whole row block. B is packed anew for each pair of row block and depth
  // block.
  for (int64_t ii = 0; ii < m; ii += mc_block) {
    const int64_t mc = smaller(m - ii, mc_block);
    for (int64_t kk = 0; kk < k; kk += kc_block) {
      const int64_t kc = smaller(k - kk, kc_block);
      // Only the first depth block may see beta 0, which makes the kernel overwrite C. Later depth
      // blocks add to that result, so passing 0 again would discard the earlier part of the sum.
      const float block_beta = kk == 0 ? beta : 1.0f;
      a_block.rows = kc;
      a_block.cols = mc;
      // Marks how far this row block of A has been packed at the current depth. It is reset for
      // every depth block and reaches ii + mc by the end of the first column block, which is what
      // sends later column blocks to the other branch.
      int64_t packed_until = ii;
      for (int64_t jj = 0; jj < n; jj += nc_block) {
        const int64_t nc = smaller(n - jj, nc_block);
        b_block.rows = kc;
        b_block.cols = nc;
        matrix_view b_part = sub_view(*b, kk, jj, kc, nc);
        // B must be packed before the strip loop, since every strip of A in this row block is
        // multiplied by it.
        info->b_copy(&b_part, &b_block, &alpha, &zero_offset);
        // No step in the header: a chunk is one strip while A is being packed and the whole row
        // block afterwards.
        for (int64_t i = ii; i < ii + mc;) {
          int64_t chunk, offset;
          packed_view a_part = a_block;
          if (i >= packed_until) {
            // First column block: pack one strip and multiply it while it is
            // in cache; with a single column block the strips reuse the
            // start of the buffer.
            chunk = smaller(ii + mc - i, m_r);
            // With m = 100, strips of 48 and several column blocks, the strips go to offsets 0, 48
            // and 96 with 48, 48 and 4 rows, and stay there for the next column block. With one
            // column block each strip overwrites the last.
            offset = nc < n ? i - ii : 0;
            a_part.data = a_block.address(&a_block, 0, offset);
            matrix_view a_piece = sub_view(*a, i, kk, chunk, kc);
            info->a_copy(&a_piece, &a_part, &alpha, &zero_offset);
            packed_until = i + chunk;
          } else {
            // A is completely packed here, so one kernel call covers the row block from the start
            // of the panel, and i reaches the end of the loop at once.
            chunk = mc;
            offset = 0;
          }
          // Set again for both branches, because the second one has not touched a_part.data.
          a_part.data = a_block.address(&a_block, 0, offset);
          a_part.rows = kc;
          a_part.cols = chunk;
          matrix_view c_part = sub_view(*c, i, jj, chunk, nc);
          // The kernel gets the real chunk and depth, not the planned ones, so partial blocks at
          // the edges need no code of their own here.
          info->block_kernel(&alpha, &a_part, &b_block, &block_beta, &c_part, &zero_offset);
          i += chunk;
        }
      }
    }
  }
  // The cleanup for a plan passed in is left out on purpose of ownership: the caller may use its
  // buffers again.
  if (own) plan->free_bufs(plan);
  return 0;
}

// ---- Block-kernel entries ----------------------------------------------------------

using inner_kernel = void (*)(const int64_t*, const int64_t*, const int64_t*, const float*,
                              const uint16_t*, const uint16_t*, float*, int64_t) noexcept;

// Chooses between adding and overwriting. beta is only compared with 0 and not handed to the
// kernels, so a value other than 0 and 1 must have been applied to C beforehand, as driver16 does.
void dot_entry(inner_kernel plain, inner_kernel overwrite, const float* alpha,
               const packed_view* a, const packed_view* b, const float* beta,
               const matrix_view* c) {
  // Packed views are depth by items, so the rows of C come from the columns of the A panel and the
  // depth from its rows.
  const int64_t m = a->cols, n = b->cols, k = a->rows;
  (*beta != 0.0f ? plain : overwrite)(&m, &n, &k, alpha, static_cast<const uint16_t*>(a->data),
                                      static_cast<const uint16_t*>(b->data),
                                      static_cast<float*>(c->data), c->ld);
}

// C := C + alpha*T over m x n, T with leading dimension ldt, one fused
// multiply-add per element.
void add_scaled(int64_t m, int64_t n, float alpha, const float* t, int64_t ldt, float* c,
                int64_t ldc) {
  const __m512 factor = _mm512_set1_ps(alpha);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < m; i += 16) {
      // The last vector of a column covers only the rows left. With m = 20 the second step has 4
      // rows and mask 0xf.
      const __mmask16 on = static_cast<__mmask16>(m - i >= 16 ? 0xffff : (1u << (m - i)) - 1u);
      // The mask on the store keeps the rows below the block unchanged; they belong to other parts
      // of C. The masks on the loads keep reads inside both arrays.
      _mm512_mask_storeu_ps(c + i + j * ldc, on,
                            _mm512_fmadd_ps(factor, _mm512_maskz_loadu_ps(on, t + i + j * ldt),
                                            _mm512_maskz_loadu_ps(on, c + i + j * ldc)));
    }
}

// Applies alpha around the tile kernels, which is why there are several routes: none needed for
// alpha 1, scaling C afterwards when it is overwritten, and a separate product T when C must keep
// its old values.
void tile_entry(inner_kernel plain, inner_kernel overwrite, const float* alpha,
                const packed_view* a, const packed_view* b, const float* beta,
                const matrix_view* c) {
  const int64_t m = a->cols, n = b->cols, k = a->rows;
  const uint16_t* a_data = static_cast<const uint16_t*>(a->data);
  const uint16_t* b_data = static_cast<const uint16_t*>(b->data);
  float* c_data = static_cast<float*>(c->data);
  const int64_t ldc = c->ld;
  // The direct route, and the only one that uses the adding kernel.
  if (*alpha == 1.0f) {
    (*beta != 0.0f ? plain : overwrite)(&m, &n, &k, alpha, a_data, b_data, c_data, ldc);
    return;
  }
  if (*beta == 0.0f) {
    // C holds nothing worth keeping with beta 0, so it can take the bare product first and be
    // scaled in place. Doing this with accumulation would scale the old contents too.
    overwrite(&m, &n, &k, alpha, a_data, b_data, c_data, ldc);
    zeb_blas_avx512_sgemm_mscale(&m, &n, alpha, c_data, &ldc);
    return;
  }
  // The block holds the whole m x n product. For a full row block and column block, 9984 x 384
  // floats, that is 15335424 bytes, so a failure here has to be expected and is handled below.
  float* scratch = static_cast<float*>(
      zeb_serv_allocate(static_cast<size_t>(m * n) * sizeof(float), tile_scratch_alignment));
  if (scratch != nullptr) {
    // The scratch block is packed tightly, with m as its leading dimension, and needs no clearing
    // because this kernel overwrites.
    overwrite(&m, &n, &k, alpha, a_data, b_data, scratch, m);
    add_scaled(m, n, *alpha, scratch, m, c_data, ldc);
    zeb_serv_deallocate(scratch);
    return;
  }
  // No scratch block: 32 x 32 pieces through the stack, each piece's rows
  // and columns taken from the packed strips at their offsets.
  alignas(64) float piece[tile_stack_block * tile_stack_block];
  // The packers place the strip of item i0 at i0 times this depth. With k = 100 it is 128, so the
  // strip for rows 32 to 63 starts 4096 values into the A panel.
  const int64_t padded = round_up(k, amx_unroll);
  for (int64_t j0 = 0; j0 < n; j0 += tile_stack_block) {
    const int64_t cols = smaller(n - j0, tile_stack_block);
    // Steps of 32 keep i0 on a strip start; any other step would land inside a strip, where the
    // offset formula no longer holds.
    for (int64_t i0 = 0; i0 < m; i0 += tile_stack_block) {
      const int64_t rows = smaller(m - i0, tile_stack_block);
      // The kernel gets the true k, while the offsets use the padded one. The piece keeps a
      // leading dimension of 32 even when fewer rows are left.
      overwrite(&rows, &cols, &k, alpha, a_data + i0 * padded, b_data + j0 * padded, piece,
                tile_stack_block);
      add_scaled(rows, cols, *alpha, piece, tile_stack_block, c_data + i0 + j0 * ldc, ldc);
    }
  }
}

// ---- One precision's routine set ------------------------------------------------------

inline matrix_view make_view16(const uint16_t* data, int64_t rows, int64_t cols, int64_t ld,
                               int32_t flags) {
  // The cast only fits the shared view type. The packers and the fallback turn the pointer back to
  // 16-bit values before reading, and the two-byte element size set next makes addresses inside
  // the view come out right.
  matrix_view view = make_view(reinterpret_cast<const float*>(data), rows, cols, ld, flags);
  view.element_size = half_word;
  return view;
}

// The routines of one precision P: the table of exported names.
template <class P>
void initialize_kernel_info16(const gemm_op* op, const matrix_view* a, const matrix_view* b,
                              const gemm_strategy* strategy, gemm_kernel_info* info) {
  (void)op;
  // The caller's strategy is const, so the check works on this copy. The table and the driver use
  // the copy, and corrections made by the check do not reach the caller.
  info->strategy = *strategy;
  if (info->strategy.check != nullptr) info->strategy.check(&info->strategy);
  // Read after the check and used for every choice below. Packers and kernel must come from the
  // same case, because the tile and dot-product formats lay out the same values differently.
  const bool tiles = (info->strategy.family_value & gemm16_flag_tiles) != 0;
  info->m_threshold = info_m_threshold;
  info->n_threshold = info_n_threshold;
  info->element_size = 4;
  info->name = P::name;
  info->c_scaler = P::mscale_wrapper;
  // For A the packed items are the rows of op(A): without transposition they run down the stored
  // columns, with it they run along the stored rows.
  info->a_copy = view_transposed(a) ? (tiles ? P::copyat_amx : P::copyat)
                                    : (tiles ? P::copyan_amx : P::copyan);
  // For B the items are the columns of op(B), so the directions are the reverse of those for A:
  // the untransposed case reads each item contiguously.
  info->b_copy = view_transposed(b) ? (tiles ? P::copybt_amx : P::copybt)
                                    : (tiles ? P::copybn_amx : P::copybn);
  // The triangular and symmetric members have no routine for 16-bit inputs, so code that receives
  // this table must not call them.
  info->triangle_scaler = nullptr;
  info->block_kernel = tiles ? P::ker0_amx : P::ker0;
  info->triangle_kernel = nullptr;
  // Both choices end in driver16, so a strategy in the packed-A mode still has its A packed there.
  info->driver = info->strategy.mode == gemm_mode_a_packed ? P::acopiedbcopy : P::driver;
  info->fallback = P::fallback;
  info->symmetric_scaler = nullptr;
  info->symmetric_driver = nullptr;
}

template <class P>
void native_product(const gemm_strategy* given, const char* transa, const char* transb,
                    const int64_t* m, const int64_t* n, const int64_t* k, const float* alpha,
                    const uint16_t* a, const int64_t* lda, const uint16_t* b, const int64_t* ldb,
                    const float* beta, float* c, const int64_t* ldc) {
  // A negative depth counts as zero, which leaves just the scaling by beta to the driver. An empty
  // C returns before any view is made.
  const int64_t rows = *m, cols = *n, depth = *k > 0 ? *k : 0;
  if (rows <= 0 || cols <= 0) return;
  matrix_view a_view = make_view16(a, rows, depth, *lda, transposition_flag(transa));
  matrix_view b_view = make_view16(b, depth, cols, *ldb, transposition_flag(transb));
  matrix_view c_view = make_view(c, rows, cols, *ldc, view_flag_notrans);
  gemm_op op = make_gemm_op(transa, transb, *alpha, *beta);
  // A strategy from the caller is used in place of one chosen here and is copied first, so the
  // caller's object stays as it was.
  gemm_strategy strategy;
  if (given != nullptr)
    strategy = *given;
  else
    P::initialize_strategy(&strategy);
  gemm_kernel_info info;
  P::initialize_kernel_info(&op, &a_view, &b_view, &c_view, &strategy, &info);
  // Comes after the table is filled, because the scaler is taken from it. For beta 0 this clears
  // C, and for beta 1 nothing is touched.
  if (op.alpha == 0.0f) {
    if (op.beta != 1.0f) info.c_scaler(&c_view, &op.beta);
    return;
  }
  // The null plan tells the driver to make its own buffers and free them before it returns.
  info.driver(&op, &a_view, &b_view, &c_view, nullptr, &info);
}

}  // namespace

// The exported routines of one precision p; `half` says whether it is the
// half-precision one, whose dot-product members are empty: its native path
// exists for tiles only.
#define ZEB_GEMM16_NATIVE_ENTRIES(p, half, routine_name, fallback_routine)                   \
  namespace {                                                                                \
  struct p##_routines {                                                                      \
    static constexpr const char* name = routine_name;                                        \
    static constexpr auto initialize_strategy = zeb_blas_avx512_gemm_##p##_initialize_strategy; \
    static constexpr auto initialize_kernel_info =                                           \
        zeb_blas_avx512_gemm_##p##_initialize_kernel_info;                                   \
    static constexpr auto mscale_wrapper = zeb_blas_avx512_gemm_##p##_mscale_wrapper;        \
    static constexpr auto copyan = zeb_blas_avx512_gemm_##p##_copyan;                        \
    static constexpr auto copyat = zeb_blas_avx512_gemm_##p##_copyat;                        \
    static constexpr auto copybn = zeb_blas_avx512_gemm_##p##_copybn;                        \
    static constexpr auto copybt = zeb_blas_avx512_gemm_##p##_copybt;                        \
    static constexpr auto copyan_amx = zeb_blas_avx512_gemm_##p##_copyan_amx;                \
    static constexpr auto copyat_amx = zeb_blas_avx512_gemm_##p##_copyat_amx;                \
    static constexpr auto copybn_amx = zeb_blas_avx512_gemm_##p##_copybn_amx;                \
    static constexpr auto copybt_amx = zeb_blas_avx512_gemm_##p##_copybt_amx;                \
    static constexpr auto ker0 = zeb_blas_avx512_gemm_##p##_ker0;                            \
    static constexpr auto ker0_amx = zeb_blas_avx512_gemm_##p##_ker0_amx;                    \
    static constexpr auto driver = zeb_blas_avx512_gemm_##p##_generic_fullacopybcopy;        \
    static constexpr auto acopiedbcopy = zeb_blas_avx512_gemm_##p##_acopiedbcopy;            \
    static constexpr auto fallback = fallback_routine;                                       \
  };                                                                                         \
  }                                                                                          \
  extern "C" {                                                                               \
  void zeb_blas_avx512_gemm_##p##_initialize_strategy(gemm_strategy* strategy) noexcept {    \
    initialize_strategy16(strategy, half);                                                   \
    if (half) {                                                                              \
      strategy->family_value = gemm16_flag_tiles;                                            \
      check_strategy(strategy);                                                              \
    }                                                                                        \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_initialize_kernel_info(                                    \
      const gemm_op* op, const matrix_view* a, const matrix_view* b, const matrix_view*,     \
      const gemm_strategy* strategy, gemm_kernel_info* info) noexcept {                      \
    initialize_kernel_info16<p##_routines>(op, a, b, strategy, info);                        \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_initialize_buffers(const matrix_view* a,                   \
                                                     const matrix_view* b,                   \
                                                     const gemm_strategy* strategy,          \
                                                     gemm_bufs* plan) noexcept {             \
    gemm_bufs routines{};                                                                    \
    routines.get_bufs = zeb_blas_avx512_gemm_##p##_get_bufs;                                 \
    routines.get_size = zeb_blas_avx512_gemm_##p##_get_size_bufs;                            \
    routines.set_bufs = zeb_blas_avx512_gemm_##p##_set_bufs_pack;                            \
    routines.free_bufs = zeb_blas_avx512_gemm_##p##_free_bufs;                               \
    initialize_buffers16(a, b, strategy, plan, routines);                                    \
  }                                                                                          \
  int zeb_blas_avx512_gemm_##p##_get_bufs(gemm_bufs* plan) noexcept { return get_bufs16(plan); } \
  int zeb_blas_avx512_gemm_##p##_free_bufs(gemm_bufs* plan) noexcept {                       \
    return free_bufs16(plan);                                                                \
  }                                                                                          \
  int64_t zeb_blas_avx512_gemm_##p##_get_size_bufs(gemm_bufs* plan) noexcept {               \
    return request_size16(plan);                                                             \
  }                                                                                          \
  int zeb_blas_avx512_gemm_##p##_get_bufs_pack(gemm_bufs*) noexcept { return 1; }            \
  int zeb_blas_avx512_gemm_##p##_set_bufs_pack(gemm_bufs*, void*) noexcept { return 1; }     \
  void zeb_blas_avx512_gemm_##p##_mscale_wrapper(const matrix_view* c,                       \
                                                 const float* beta) noexcept {               \
    zeb_blas_avx512_sgemm_mscale_wrapper(c, beta);                                           \
  }                                                                                          \
  int zeb_blas_avx512_gemm_##p##_generic_fullacopybcopy(                                     \
      gemm_op* op, matrix_view* a, matrix_view* b, matrix_view* c, gemm_bufs* plan,          \
      const gemm_kernel_info* info) noexcept {                                               \
    return driver16(op, a, b, c, plan, info, zeb_blas_avx512_gemm_##p##_initialize_buffers); \
  }                                                                                          \
  /* Driver mode 4 (A already packed) is never set; it runs the same loop. */                \
  int zeb_blas_avx512_gemm_##p##_acopiedbcopy(gemm_op* op, matrix_view* a, matrix_view* b,   \
                                              matrix_view* c, gemm_bufs* plan,               \
                                              const gemm_kernel_info* info) noexcept {       \
    return driver16(op, a, b, c, plan, info, zeb_blas_avx512_gemm_##p##_initialize_buffers); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copyan(const matrix_view* s, packed_view* d,               \
                                         const float* alpha, const int64_t*) noexcept {      \
    zeb_blas_avx512_gemm_##p##_copy_down48_ea(&s->cols, &s->rows,                            \
                                              static_cast<const uint16_t*>(s->data), &s->ld, \
                                              alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copyat(const matrix_view* s, packed_view* d,               \
                                         const float* alpha, const int64_t*) noexcept {      \
    zeb_blas_avx512_gemm_##p##_copy_right48_ea(&s->cols, &s->rows,                           \
                                               static_cast<const uint16_t*>(s->data), &s->ld, \
                                               alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copybn(const matrix_view* s, packed_view* d,               \
                                         const float* alpha, const int64_t*) noexcept {      \
    zeb_blas_avx512_gemm_##p##_copy_right8_ea(&s->rows, &s->cols,                            \
                                              static_cast<const uint16_t*>(s->data), &s->ld, \
                                              alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copybt(const matrix_view* s, packed_view* d,               \
                                         const float* alpha, const int64_t*) noexcept {      \
    zeb_blas_avx512_gemm_##p##_copy_down8_ea(&s->rows, &s->cols,                             \
                                             static_cast<const uint16_t*>(s->data), &s->ld,  \
                                             alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copyan_amx(const matrix_view* s, packed_view* d,           \
                                             const float* alpha, const int64_t*) noexcept {  \
    zeb_blas_avx512_gemm_##p##_copy_down32_ea(&s->cols, &s->rows,                            \
                                              static_cast<const uint16_t*>(s->data), &s->ld, \
                                              alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copyat_amx(const matrix_view* s, packed_view* d,           \
                                             const float* alpha, const int64_t*) noexcept {  \
    zeb_blas_avx512_gemm_##p##_copy_right32_ea(&s->cols, &s->rows,                           \
                                               static_cast<const uint16_t*>(s->data), &s->ld, \
                                               alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copybn_amx(const matrix_view* s, packed_view* d,           \
                                             const float* alpha, const int64_t*) noexcept {  \
    zeb_blas_avx512_gemm_##p##_copy_right32_eb(&s->rows, &s->cols,                           \
                                               static_cast<const uint16_t*>(s->data), &s->ld, \
                                               alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_copybt_amx(const matrix_view* s, packed_view* d,           \
                                             const float* alpha, const int64_t*) noexcept {  \
    zeb_blas_avx512_gemm_##p##_copy_down32_eb(&s->rows, &s->cols,                            \
                                              static_cast<const uint16_t*>(s->data), &s->ld, \
                                              alpha, static_cast<uint16_t*>(d->data), &d->ld); \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_ker0_amx(const float* alpha, const packed_view* a,         \
                                           const packed_view* b, const float* beta,          \
                                           const matrix_view* c, const void*) noexcept {     \
    tile_entry(zeb_blas_avx512_sinternal_gemm_##p##_kernel_amx,                              \
               zeb_blas_avx512_sinternal_gemm_##p##_kernel_b0_amx, alpha, a, b, beta, c);    \
  }                                                                                          \
  void zeb_blas_avx512_gemm_##p##_native(                                                    \
      const gemm_strategy* strategy, const char* transa, const char* transb,                 \
      const int64_t* m, const int64_t* n, const int64_t* k, const float* alpha,              \
      const uint16_t* a, const int64_t* lda, const uint16_t* b, const int64_t* ldb,          \
      const float* beta, float* c, const int64_t* ldc) noexcept {                            \
    native_product<p##_routines>(strategy, transa, transb, m, n, k, alpha, a, lda, b, ldb,   \
                                 beta, c, ldc);                                              \
  }                                                                                          \
  }

// Variadic because some bodies are lists of casts separated by commas, which the preprocessor
// would otherwise take as extra arguments. Alpha and the destination's leading dimension stay
// unnamed: the packers neither scale nor use a stride, and place strips by the depth they are
// given.
#define ZEB_GEMM16_PACKER_ENTRY(name, ...)                                                   \
  extern "C" void name(const int64_t* depth, const int64_t* items, const uint16_t* source,   \
                       const int64_t* source_ld, const float*, uint16_t* destination,        \
                       const int64_t*) noexcept {                                            \
    __VA_ARGS__;                                                                             \
  }

// The bfloat16 routines.
ZEB_GEMM16_NATIVE_ENTRIES(bf16bf16f32, false, "GEMM_BF16BF16F32", igemm_fallback_wrapper_bf16)
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_down48_ea,
                        pack_pairs(*depth, *items, dot_m_r, down_source{source, *source_ld},
                                   destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_right48_ea,
                        pack_pairs(*depth, *items, dot_m_r, right_source{source, *source_ld},
                                   destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_right8_ea,
                        pack_pairs(*depth, *items, dot_n_r, right_source{source, *source_ld},
                                   destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_down8_ea,
                        pack_pairs(*depth, *items, dot_n_r, down_source{source, *source_ld},
                                   destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_down32_ea,
                        pack_tile_a(*depth, *items, down_source{source, *source_ld}, destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_right32_ea,
                        pack_tile_a(*depth, *items, right_source{source, *source_ld}, destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_right32_eb,
                        pack_tile_b_contiguous(*depth, *items, source, *source_ld, destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_bf16bf16f32_copy_down32_eb,
                        pack_tile_b(*depth, *items, down_source{source, *source_ld}, destination))

extern "C" void zeb_blas_avx512_gemm_bf16bf16f32_ker0(const float* alpha, const packed_view* a,
                                                      const packed_view* b, const float* beta,
                                                      const matrix_view* c,
                                                      const void*) noexcept {
  // Both kernels are defined in the unit built with the bfloat16 instructions, so this entry may
  // run only where the processor has them. The order matters: the adding kernel first, the
  // overwriting one second.
  dot_entry(zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel,
            zeb_blas_avx512_sinternal_gemm_bf16bf16f32_kernel_b0, alpha, a, b, beta, c);
}

// The half-precision routines: the tile packers are the bfloat16 ones (the
// packing only moves 16-bit values); the dot-product members are empty.
ZEB_GEMM16_NATIVE_ENTRIES(f16f16f32, true, "GEMM_F16F16F32", igemm_fallback_wrapper_f16)
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_down48_ea,
                        (void)depth, (void)items, (void)source, (void)source_ld,
                        (void)destination)
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_right48_ea,
                        (void)depth, (void)items, (void)source, (void)source_ld,
                        (void)destination)
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_right8_ea,
                        (void)depth, (void)items, (void)source, (void)source_ld,
                        (void)destination)
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_down8_ea,
                        (void)depth, (void)items, (void)source, (void)source_ld,
                        (void)destination)
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_down32_ea,
                        pack_tile_a(*depth, *items, down_source{source, *source_ld}, destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_right32_ea,
                        pack_tile_a(*depth, *items, right_source{source, *source_ld}, destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_right32_eb,
                        pack_tile_b_contiguous(*depth, *items, source, *source_ld, destination))
ZEB_GEMM16_PACKER_ENTRY(zeb_blas_avx512_gemm_f16f16f32_copy_down32_eb,
                        pack_tile_b(*depth, *items, down_source{source, *source_ld}, destination))

extern "C" {
// The macro's routine table names this function, so it must exist for the table to compile. The
// half-precision strategy always carries the tile flag, so the table picks the tile entry in its
// place.
void zeb_blas_avx512_gemm_f16f16f32_ker0(const float*, const packed_view*, const packed_view*,
                                         const float*, const matrix_view*, const void*) noexcept {}
// Has the signature of the bfloat16 kernel but leaves C as it is, whatever the sizes and alpha.
void zeb_blas_avx512_sinternal_gemm_f16f16f32_kernel(const int64_t*, const int64_t*,
                                                     const int64_t*, const float*,
                                                     const uint16_t*, const uint16_t*, float*,
                                                     int64_t) noexcept {}
// Writes nothing either, so unlike its bfloat16 counterpart it does not set C, and a caller cannot
// rely on it to clear old contents.
void zeb_blas_avx512_sinternal_gemm_f16f16f32_kernel_b0(const int64_t*, const int64_t*,
                                                        const int64_t*, const float*,
                                                        const uint16_t*, const uint16_t*, float*,
                                                        int64_t) noexcept {}
}  // extern "C"
