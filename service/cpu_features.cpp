// The processor feature word: which instruction-set features the processor
// has and the operating system has switched on, in the library's own bit
// numbering. The class detection reads nothing else about the processor.
//
// ORVEX_ISA_DISABLE, a comma-separated list of feature names read straight
// from the process environment, clears features from the word, so that every
// kernel family can be forced on one machine. A cleared feature takes the
// features that build on it along (SSE4_2 takes AVX and everything above),
// as no processor has the one without the other. Unknown names are ignored.
#include <stdlib.h>
#include <string.h>

#include "service/cpuid.h"
#include "service/zeb_service.h"

namespace {

using zeb::cpu::bit;
using zeb::cpu::query;
using zeb::cpu::registers;

// XCR0 bits: SSE and AVX state; AVX-512 opmask, upper zmm and high zmm
// state; AMX tile configuration and tile data.
constexpr uint64_t xcr0_avx_state = 0x6;
constexpr uint64_t xcr0_avx512_state = 0xe0;
constexpr uint64_t xcr0_amx_state = 0x60000;

struct feature_pair {
  uint64_t first, second;
};

constexpr uint64_t avx512_family =
    zeb_feature_avx512f | zeb_feature_avx512dq | zeb_feature_avx512bw | zeb_feature_avx512vl |
    zeb_feature_avx512cd | zeb_feature_avx512er | zeb_feature_avx512pf | zeb_feature_avx512_vnni;
constexpr uint64_t avx512_family2 = zeb_feature2_avx512_bf16 | zeb_feature2_avx512_fp16;
constexpr uint64_t needs_avx = zeb_feature_avx | zeb_feature_fma | zeb_feature_avx2 |
                               zeb_feature_vaes | zeb_feature_vpclmulqdq | avx512_family;
constexpr uint64_t needs_avx2 = zeb_feature_avx2 | avx512_family;
constexpr uint64_t needs_avx2_2 = zeb_feature2_avx_vnni | avx512_family2 | zeb_feature2_avx10;
constexpr uint64_t needs_avx_2 = needs_avx2_2 | zeb_feature2_f16c;
constexpr uint64_t amx_family = zeb_feature2_amx_tile | zeb_feature2_amx_int8 |
                                zeb_feature2_amx_bf16 | zeb_feature2_amx_fp16 |
                                zeb_feature2_amx_fp8;

struct disable_name {
  const char* name;
  feature_pair cleared;
};

// Each name with the features it clears: its own and those built on it.
constexpr disable_name disable_names[] = {
    {"SSE3", {zeb_feature_sse3 | zeb_feature_ssse3 | zeb_feature_sse4_1 | zeb_feature_sse4_2 | needs_avx,
              needs_avx_2}},
    {"SSSE3", {zeb_feature_ssse3 | zeb_feature_sse4_1 | zeb_feature_sse4_2 | needs_avx, needs_avx_2}},
    {"SSE4_1", {zeb_feature_sse4_1 | zeb_feature_sse4_2 | needs_avx, needs_avx_2}},
    {"SSE4_2", {zeb_feature_sse4_2 | needs_avx, needs_avx_2}},
    {"AVX", {needs_avx, needs_avx_2}},
    {"AVX2", {needs_avx2, needs_avx2_2}},
    {"FMA", {zeb_feature_fma | avx512_family, avx512_family2}},
    {"PCLMULQDQ", {zeb_feature_pclmulqdq | zeb_feature_vpclmulqdq, 0}},
    {"AES", {zeb_feature_aes | zeb_feature_vaes, 0}},
    {"BMI", {zeb_feature_bmi, 0}},
    {"LZCNT", {zeb_feature_lzcnt, 0}},
    {"F16C", {0, zeb_feature2_f16c}},
    {"AVX512F", {avx512_family, avx512_family2}},
    {"AVX512DQ", {zeb_feature_avx512dq, 0}},
    {"AVX512BW", {zeb_feature_avx512bw, zeb_feature2_avx512_bf16 | zeb_feature2_avx512_fp16}},
    {"AVX512VL", {zeb_feature_avx512vl, 0}},
    {"AVX512CD", {zeb_feature_avx512cd, 0}},
    {"AVX512_VNNI", {zeb_feature_avx512_vnni, 0}},
    {"VAES", {zeb_feature_vaes, 0}},
    {"VPCLMULQDQ", {zeb_feature_vpclmulqdq, 0}},
    {"AVX512_BF16", {0, zeb_feature2_avx512_bf16}},
    {"AVX512_FP16", {0, zeb_feature2_avx512_fp16}},
    {"AVX_VNNI", {0, zeb_feature2_avx_vnni}},
    {"AVX10", {0, zeb_feature2_avx10}},
    {"AMX", {0, amx_family}},
    {"AMX_FP16", {0, zeb_feature2_amx_fp16}},
};

feature_pair detect_features() {
  feature_pair f{zeb_feature_filled, 0};
  registers basic = query(1);
  registers ext7 = query(7, 0);
  registers ext7_1 = query(7, 1);
  registers amd = query(0x80000001);
  registers tmul = query(0x1e, 1);

  if (bit(basic.ecx, 0)) f.first |= zeb_feature_sse3;
  if (bit(basic.ecx, 9)) f.first |= zeb_feature_ssse3;
  if (bit(basic.ecx, 19)) f.first |= zeb_feature_sse4_1;
  if (bit(basic.ecx, 20)) f.first |= zeb_feature_sse4_2;
  if (bit(basic.ecx, 1)) f.first |= zeb_feature_pclmulqdq;
  if (bit(basic.ecx, 25)) f.first |= zeb_feature_aes;
  if (bit(ext7.ebx, 3)) f.first |= zeb_feature_bmi;
  if (bit(amd.ecx, 5)) f.first |= zeb_feature_lzcnt;
  if (bit(ext7.ebx, 14)) f.first |= zeb_feature_mpx;

  // The vector register states must be switched on by the operating system
  // before any of their instructions may run.
  uint64_t xcr0 = bit(basic.ecx, 27) ? zeb::cpu::xcr0() : 0;
  bool avx_state = (xcr0 & xcr0_avx_state) == xcr0_avx_state;
  bool avx512_state = avx_state && (xcr0 & xcr0_avx512_state) == xcr0_avx512_state;
  bool amx_state = (xcr0 & xcr0_amx_state) == xcr0_amx_state;

  if (avx_state) {
    if (bit(basic.ecx, 28)) f.first |= zeb_feature_avx;
    if (bit(basic.ecx, 12)) f.first |= zeb_feature_fma;
    if (bit(basic.ecx, 29)) f.second |= zeb_feature2_f16c;
    if (bit(ext7.ebx, 5)) f.first |= zeb_feature_avx2;
    if (bit(ext7.ecx, 9)) f.first |= zeb_feature_vaes;
    if (bit(ext7.ecx, 10)) f.first |= zeb_feature_vpclmulqdq;
    if (bit(ext7_1.eax, 4)) f.second |= zeb_feature2_avx_vnni;
  }
  if (avx512_state) {
    if (bit(ext7.ebx, 16)) f.first |= zeb_feature_avx512f;
    if (bit(ext7.ebx, 17)) f.first |= zeb_feature_avx512dq;
    if (bit(ext7.ebx, 26)) f.first |= zeb_feature_avx512pf;
    if (bit(ext7.ebx, 27)) f.first |= zeb_feature_avx512er;
    if (bit(ext7.ebx, 28)) f.first |= zeb_feature_avx512cd;
    if (bit(ext7.ebx, 30)) f.first |= zeb_feature_avx512bw;
    if (bit(ext7.ebx, 31)) f.first |= zeb_feature_avx512vl;
    if (bit(ext7.ecx, 11)) f.first |= zeb_feature_avx512_vnni;
    if (bit(ext7_1.eax, 5)) f.second |= zeb_feature2_avx512_bf16;
    if (bit(ext7.edx, 23)) f.second |= zeb_feature2_avx512_fp16;
    if (bit(ext7_1.edx, 19)) f.second |= zeb_feature2_avx10;
  }
  if (amx_state) {
    if (bit(ext7.edx, 24)) f.second |= zeb_feature2_amx_tile;
    if (bit(ext7.edx, 25)) f.second |= zeb_feature2_amx_int8;
    if (bit(ext7.edx, 22)) f.second |= zeb_feature2_amx_bf16;
    if (bit(ext7_1.eax, 21)) f.second |= zeb_feature2_amx_fp16;
    if (bit(tmul.eax, 4)) f.second |= zeb_feature2_amx_fp8;
  }
  return f;
}

// Applies ORVEX_ISA_DISABLE to the detected features.
void apply_disable_list(feature_pair& f) {
  const char* list = getenv("ORVEX_ISA_DISABLE");
  if (list == nullptr) return;
  while (*list != '\0') {
    size_t length = strcspn(list, ",");
    for (const disable_name& entry : disable_names) {
      if (strlen(entry.name) == length && strncmp(entry.name, list, length) == 0) {
        f.first &= ~entry.cleared.first;
        f.second &= ~entry.cleared.second;
      }
    }
    list += length;
    if (*list == ',') ++list;
  }
  f.first |= zeb_feature_filled;
}

}  // namespace

extern "C" {

uint64_t __orvex_zeb_feature_indicator_x[2] = {0, 0};

void __orvex_zeb_features_init_x(void) noexcept {
  feature_pair f = detect_features();
  apply_disable_list(f);
  // The second word first: a reader that sees the first word filled must
  // see the second one too.
  __atomic_store_n(&__orvex_zeb_feature_indicator_x[1], f.second, __ATOMIC_RELAXED);
  __atomic_store_n(&__orvex_zeb_feature_indicator_x[0], f.first, __ATOMIC_RELEASE);
}

uint64_t zeb_serv_feature_word(int index) noexcept {
  while (__atomic_load_n(&__orvex_zeb_feature_indicator_x[0], __ATOMIC_ACQUIRE) == 0)
    __orvex_zeb_features_init_x();
  return __atomic_load_n(&__orvex_zeb_feature_indicator_x[index != 0], __ATOMIC_RELAXED);
}

}  // extern "C"
