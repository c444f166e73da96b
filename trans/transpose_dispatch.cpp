// The table-style dispatchers of copy and transposition, and the hooks a
// threaded build would use to share the work.
//
// Each dispatcher binds on its first call to the family that the processor
// class selects (classes 0 and 1 def, 3 mc3, 5 avx2, 7 avx512). Unlike the
// BLAS dispatchers there is no reproducible member: transposition does no
// arithmetic beyond the multiplication by alpha, so every family gives the
// same bits. An unknown class prints message 1227 and exits; when an
// installed exit handler returns instead, the call does nothing and nothing
// is cached.
#include <atomic>

#include "blas/dispatch.h"
#include "service/zeb_service.h"
#include "trans/transpose.h"

namespace {

using somatcopy_routine = decltype(&zeb_trans_def_zeb_somatcopy);
using somatcopy2_routine = decltype(&zeb_trans_def_zeb_somatcopy2_seq);
using simatcopy_routine = decltype(&zeb_trans_def_zeb_simatcopy);

// Indexed by zeb_family. The table-style choice never answers cnr_def; its
// entry repeats def so that every index names a routine.
#define ZEB_TRANS_TABLE(op)                                                          \
  {                                                                                  \
    zeb_trans_def_##op, zeb_trans_def_##op, zeb_trans_mc3_##op, zeb_trans_avx2_##op, \
        zeb_trans_avx512_##op                                                        \
  }

constexpr somatcopy_routine somatcopy_routines[zeb_family_count] = ZEB_TRANS_TABLE(zeb_somatcopy);
constexpr somatcopy2_routine somatcopy2_seq_routines[zeb_family_count] =
    ZEB_TRANS_TABLE(zeb_somatcopy2_seq);
constexpr simatcopy_routine simatcopy_routines[zeb_family_count] = ZEB_TRANS_TABLE(zeb_simatcopy);

#undef ZEB_TRANS_TABLE

std::atomic<somatcopy_routine> somatcopy_address{nullptr};
std::atomic<somatcopy2_routine> somatcopy2_seq_address{nullptr};
std::atomic<simatcopy_routine> simatcopy_address{nullptr};

}  // namespace

extern "C" {

void zeb_trans_zeb_somatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha,
                             const float* a, size_t lda, float* b, size_t ldb) noexcept {
  if (auto routine = zeb::dispatch::bind_table(somatcopy_address, somatcopy_routines))
    routine(ordering, trans, rows, cols, alpha, a, lda, b, ldb);
}

void zeb_trans_zeb_somatcopy2_seq(char ordering, char trans, size_t rows, size_t cols, float alpha,
                                  const float* a, size_t lda, size_t stridea, float* b, size_t ldb,
                                  size_t strideb) noexcept {
  if (auto routine = zeb::dispatch::bind_table(somatcopy2_seq_address, somatcopy2_seq_routines))
    routine(ordering, trans, rows, cols, alpha, a, lda, stridea, b, ldb, strideb);
}

void zeb_trans_zeb_somatcopy2_par(char ordering, char trans, size_t rows, size_t cols, float alpha,
                                  const float* a, size_t lda, size_t stridea, float* b, size_t ldb,
                                  size_t strideb) noexcept {
  zeb_trans_zeb_somatcopy2_seq(ordering, trans, rows, cols, alpha, a, lda, stridea, b, ldb,
                               strideb);
}

void zeb_trans_zeb_simatcopy(char ordering, char trans, size_t rows, size_t cols, float alpha,
                             float* ab, size_t lda, size_t ldb) noexcept {
  if (auto routine = zeb::dispatch::bind_table(simatcopy_address, simatcopy_routines))
    routine(ordering, trans, rows, cols, alpha, ab, lda, ldb);
}

int zeb_trans_zeb_simatcopy_square_t_par(size_t, float*, size_t, zeb_trans_square_worker) noexcept {
  return 0;
}

}  // extern "C"
