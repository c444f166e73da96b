// Runtime services: the declarations every layer of the library may use.
//
// Services sit at the bottom of the library: they call nothing above them.
// Each one initialises itself on first use (a flag tested, then tested again
// under a spin lock), so no explicit initialisation call exists.
//
// Declarations only: this header is also included by the family translation
// units, which are compiled with their own instruction sets.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {

// ---- Locks and atomics --------------------------------------------------
// A spin-lock word is 0 when free and 1 when held.
int zeb_serv_trylock(volatile int32_t* word) noexcept;
void zeb_serv_lock(volatile int32_t* word) noexcept;
void zeb_serv_unlock(volatile int32_t* word) noexcept;
intptr_t zeb_serv_cmpxchg(volatile intptr_t* target, const intptr_t* expected,
                          const intptr_t* desired) noexcept;
void zeb_serv_thread_yield(void) noexcept;

// ---- Process exit -------------------------------------------------------
typedef int (*zeb_exit_handler)(int code);
void zeb_serv_set_exit_handler(zeb_exit_handler handler) noexcept;
int zeb_serv_exit(int code) noexcept;

// ---- Environment --------------------------------------------------------
int64_t zeb_serv_getenv(const char* name, char* buffer, int64_t size) noexcept;
void zeb_serv_set_envmode_variable(int mode) noexcept;
int zeb_serv_get_envmode_variable(void) noexcept;

// ---- Message catalog and printing --------------------------------------
enum zeb_msg_kind : int32_t { zeb_msg_text = 1, zeb_msg_warning = 2, zeb_msg_error = 4 };
struct zeb_msg_entry {
  int32_t number;
  int32_t kind;
  const char* format;
};
constexpr int zeb_msg_count = 1459;
struct zeb_msg_catalog {
  zeb_msg_entry entry[zeb_msg_count];
};
extern const zeb_msg_catalog zeb_msgtab;

void zeb_serv_print(int where, int number, int nargs, ...) noexcept;
void zeb_serv_format_print(int where, const char* format, int nargs, ...) noexcept;
void zeb_serv_file_format_print(FILE* file, const char* format, int nargs, ...) noexcept;
const char* zeb_serv_get_msg(int number, int nargs, ...) noexcept;
void zeb_puts(int where, const char* text) noexcept;

// ---- Bounded formatting -------------------------------------------------
int zeb_serv_sprintf_s(char* buffer, size_t size, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
int zeb_serv_vsprintf_s(char* buffer, size_t size, const char* format, va_list args) noexcept;
int zeb_serv_snprintf_s(char* buffer, size_t size, size_t limit, const char* format, ...) noexcept
    __attribute__((format(printf, 4, 5)));
int zeb_serv_vsnprintf_s(char* buffer, size_t size, size_t limit, const char* format,
                         va_list args) noexcept;
char* zeb_serv_sprintf_char_s(char* position, size_t* remaining, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
int zeb_serv_printf_s(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
int zeb_serv_fprintf_stdout_s(const char* format, ...) noexcept
    __attribute__((format(printf, 1, 2)));
int zeb_serv_vfprintf_stdout_s(const char* format, va_list args) noexcept;
int zeb_serv_fprintf_stderr_s(const char* format, ...) noexcept
    __attribute__((format(printf, 1, 2)));
int zeb_serv_vfprintf_stderr_s(const char* format, va_list args) noexcept;
int zeb_serv_fprintf_s(FILE* file, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
int zeb_serv_vfprintf_s(FILE* file, const char* format, va_list args) noexcept;
FILE* zeb_serv_fopen(const char* path, const char* mode) noexcept;
int zeb_serv_fclose(FILE* file) noexcept;
int zeb_serv_sscanf_s(const char* text, const char* format, ...) noexcept;
int zeb_serv_fscanf_s(FILE* file, const char* format, ...) noexcept;

// ---- Setting words ------------------------------------------------------
extern int32_t zeb_verbose_val;  // -1 until determined, then 0 (off), 1 or 2
extern int32_t zeb_cbwr;         // -1 until determined, then branch | strict << 16
int32_t* zeb_serv_verbose_mode(void) noexcept;
int32_t* zeb_serv_iface_verbose_mode(void) noexcept;
int zeb_serv_cbwr_get(int which) noexcept;
int zeb_serv_cbwr_get_nolock(int which) noexcept;

// Reproducibility branches (low 16 bits of the setting word).
constexpr int zeb_cbwr_branch_off = 1;
constexpr int zeb_cbwr_branch_auto = 2;
constexpr int zeb_cbwr_branch_compatible = 3;

// ---- Time ---------------------------------------------------------------
double zeb_serv_dsecnd(void) noexcept;
float zeb_serv_second(void) noexcept;
void zeb_serv_get_cpu_clocks(uint64_t* out) noexcept;
double zeb_serv_get_clocks_frequency(void) noexcept;
double zeb_serv_iface_dsecnd(void) noexcept;
// The nominal maximum frequency in GHz: the brand string's figure, else the
// "cpu MHz" of /proc/cpuinfo, else 0 ...
double zeb_serv_get_nominal_cpu_frequency(void) noexcept;
// ... and the same with a timed-loop estimate as the last resort.
double zeb_serv_get_max_cpu_frequency(void) noexcept;
double zeb_serv_get_cpu_frequency(void) noexcept;

// ---- Call tracing -------------------------------------------------------
void zeb_serv_print_verbose_info(int interface_code, const char* text, double elapsed) noexcept;
void zeb_serv_iface_print_verbose_info(int interface_code, const char* text,
                                       double elapsed) noexcept;

// ---- Processor detection and kernel selection --------------------------
extern volatile int32_t ZEB_Detect_Cpu_Global_Lock;
extern uint64_t __orvex_zeb_feature_indicator_x[2];

// Bits of the first feature word.
constexpr uint64_t zeb_feature_filled = 1ull << 0;
constexpr uint64_t zeb_feature_sse3 = 1ull << 7;
constexpr uint64_t zeb_feature_ssse3 = 1ull << 8;
constexpr uint64_t zeb_feature_sse4_1 = 1ull << 9;
constexpr uint64_t zeb_feature_sse4_2 = 1ull << 10;
constexpr uint64_t zeb_feature_pclmulqdq = 1ull << 13;
constexpr uint64_t zeb_feature_aes = 1ull << 14;
constexpr uint64_t zeb_feature_avx = 1ull << 16;
constexpr uint64_t zeb_feature_fma = 1ull << 18;
constexpr uint64_t zeb_feature_bmi = 1ull << 19;
constexpr uint64_t zeb_feature_lzcnt = 1ull << 20;
constexpr uint64_t zeb_feature_avx2 = 1ull << 23;
constexpr uint64_t zeb_feature_avx512dq = 1ull << 24;
constexpr uint64_t zeb_feature_avx512f = 1ull << 27;
constexpr uint64_t zeb_feature_avx512er = 1ull << 32;
constexpr uint64_t zeb_feature_avx512pf = 1ull << 33;
constexpr uint64_t zeb_feature_avx512cd = 1ull << 34;
constexpr uint64_t zeb_feature_mpx = 1ull << 36;
constexpr uint64_t zeb_feature_avx512bw = 1ull << 37;
constexpr uint64_t zeb_feature_avx512vl = 1ull << 38;
constexpr uint64_t zeb_feature_vaes = 1ull << 46;
constexpr uint64_t zeb_feature_vpclmulqdq = 1ull << 47;
constexpr uint64_t zeb_feature_avx512_vnni = 1ull << 48;

// Bits of the second feature word: the features that the class detection
// asks cpuid about one at a time, kept here so that ORVEX_ISA_DISABLE can
// switch them off like the others.
constexpr uint64_t zeb_feature2_avx512_bf16 = 1ull << 0;
constexpr uint64_t zeb_feature2_avx512_fp16 = 1ull << 1;
constexpr uint64_t zeb_feature2_amx_tile = 1ull << 2;
constexpr uint64_t zeb_feature2_amx_int8 = 1ull << 3;
constexpr uint64_t zeb_feature2_amx_bf16 = 1ull << 4;
constexpr uint64_t zeb_feature2_amx_fp16 = 1ull << 5;
constexpr uint64_t zeb_feature2_amx_fp8 = 1ull << 6;
constexpr uint64_t zeb_feature2_avx_vnni = 1ull << 7;
constexpr uint64_t zeb_feature2_avx10 = 1ull << 8;
constexpr uint64_t zeb_feature2_f16c = 1ull << 9;

// Feature groups that a level needs as a whole.
constexpr uint64_t zeb_feature_group_avx2 = 0x9c2000;        // PCLMULQDQ FMA BMI LZCNT AVX2
constexpr uint64_t zeb_feature_group_avx512 = 0x6009000000;  // DQ F BW VL
constexpr uint64_t zeb_feature_group_vaes = 0xc00008000000;  // F VAES VPCLMULQDQ

void __orvex_zeb_features_init_x(void) noexcept;
uint64_t zeb_serv_feature_word(int index) noexcept;

int zeb_serv_cpu_detect(void) noexcept;
int zeb_serv_vml_cpu_detect(void) noexcept;
int zeb_serv_get_cpu_type(int flag) noexcept;
int zeb_serv_enable_instructions(int code) noexcept;
int zeb_serv_is_sse4_2_enabled(void) noexcept;
int zeb_serv_is_avx_enabled(void) noexcept;
int zeb_serv_is_avx2_enabled(void) noexcept;
int zeb_serv_is_avx512_enabled(void) noexcept;
int zeb_serv_is_avx10_enabled(void) noexcept;
int zeb_serv_is_avx512_pnq_enabled(void) noexcept;
int zeb_serv_sngl_was_called(void) noexcept;
typedef int (*zeb_cpu_test)(void);
zeb_cpu_test zeb_serv_get_cpu_true(void) noexcept;
zeb_cpu_test zeb_serv_get_cpu(void) noexcept;
int ZEB_Orvex_CPU_True_Internal(void) noexcept;
int ZEB_Orvex_CPU_Internal(void) noexcept;
extern const char* const dll_cfg_names[18][2];

// The AMX description that zeb_serv_cpuhasamx fills.
struct zeb_amx_info {
  uint32_t tile, int8, bf16, fp16, fp8;
  uint32_t max_palette;
  uint32_t total_tile_bytes, bytes_per_tile, bytes_per_row, tile_registers, max_rows;
  uint32_t max_k, max_n;
};

int zeb_serv_cpuhasgxa(void) noexcept;
int zeb_serv_cpuhasgxa_true(void) noexcept;
int zeb_serv_cpuhasgxb(void) noexcept;
int zeb_serv_cpuisbulldozer(void) noexcept;
int zeb_serv_cpuiszen(void) noexcept;
int zeb_serv_cpuisitbarcelona(void) noexcept;
int zeb_serv_cpuisqlowsse4_2(void) noexcept;
int zeb_serv_cpuisqlowssse3(void) noexcept;
int zeb_serv_cpuisgxc(void) noexcept;
int zeb_serv_cpuisgxd(void) noexcept;
int zeb_serv_cpuisgxe(void) noexcept;
int zeb_serv_cpuisgxf(void) noexcept;
int zeb_serv_cpuisgxg(void) noexcept;
int zeb_serv_cpuhasamx(zeb_amx_info* info) noexcept;
int zeb_serv_cpuhasavxvnni(void) noexcept;
int zeb_serv_get_avx10_version(void) noexcept;
int zeb_serv_cpuhasf16c(void) noexcept;
int zeb_serv_cpuhasfp16(void) noexcept;
int zeb_serv_cpuhasamxfp16(void) noexcept;
int zeb_serv_cpuhasamxfp8(void) noexcept;
int zeb_serv_cpuhas256bit_vector(void) noexcept;
int zeb_serv_cpuhas512bit_vector(void) noexcept;
int zeb_serv_get_microarchitecture(void) noexcept;

// Kernel families, in the order of the switch-style dispatchers' tables.
enum zeb_family : int {
  zeb_family_def = 0,
  zeb_family_cnr_def = 1,
  zeb_family_mc3 = 2,
  zeb_family_avx2 = 3,
  zeb_family_avx512 = 4,
  zeb_family_count = 5,
  zeb_family_unsupported = -1
};
// The family that a switch-style dispatcher binds to for the current class
// and reproducibility branch; on an unknown class prints message 1227, calls
// zeb_serv_exit(1) and, when that returns, answers zeb_family_unsupported.
int zeb_serv_switch_family(void) noexcept;
// The same choice for a table-style dispatcher (index by class; no
// reproducible variant).
int zeb_serv_table_family(void) noexcept;
const char* zeb_serv_kernel_family(void) noexcept;

}  // extern "C"

// ---- Error handler and character comparison ----------------------------
extern "C" {

// An error handler receives the routine's name (not terminated), the
// address of the code, and the name's length.
typedef void (*zeb_xerbla_handler)(const char* name, const int64_t* info, int64_t length);

void zeb_serv_xerbla(const char* name, const int64_t* info, int64_t length) noexcept;
void zeb_serv_iface_xerbla(const char* name, const int64_t* info, int64_t length) noexcept;
void zeb_serv_default_xerbla(const char* name, const int64_t* info, int64_t length) noexcept;
zeb_xerbla_handler zeb_serv_set_xerbla(zeb_xerbla_handler handler) noexcept;
void zeb_serv_set_xerbla_interface(zeb_xerbla_handler handler) noexcept;
int zeb_serv_check_ptr(const void* pointer, const char* name) noexcept;
int zeb_serv_check_ptr_and_warn(const void* pointer, const char* name) noexcept;
int zeb_serv_lsame(const char* a, const char* b) noexcept;

}  // extern "C"
