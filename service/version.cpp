// The version record and the version string that applications and the
// verbose header read. The numbers come from the project version of the
// build; the build date is the date the library was compiled.
#include <string.h>

#include "service/zeb_service.h"
#include "service/version.h"
#include "zeb_build_info.h"

namespace {

// Builds the library's version record and the text made from it. The build date is worked out at
// compile time, while the processor description is chosen at run time from the detected class and
// feature queries. zeb_serv_get_version gathers both with the version numbers, version_string
// formats that record, and the three text entry points differ only in how they deliver the result
// to the caller's buffer. Nothing here is cached or locked: each call fills a fresh record.
constexpr const char* product_status = "Product";
constexpr const char* processor_architecture = "Orvex(R) 64 architecture";

// Room in which the version string is assembled.
constexpr size_t version_capacity = 512;

// The compiler's __DATE__ ("Mmm dd yyyy") as eight digits, yyyymmdd.
struct build_date {
  // Eight digits plus the terminator, because the record hands this array out as a C string.
  char digits[9];
};

// For a date of "Mar  7 2024" the month search stops matching after m = 2, so month is 3 and the
// result is "20240307".
constexpr build_date date_of_build() {
  const char* date = __DATE__;
  const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int month = 0;
  // The names are packed three letters apiece, so month m starts at offset 3 * m; "Mar" is found
  // at offset 6.
  for (int m = 0; m < 12; ++m)
    if (date[0] == months[3 * m] && date[1] == months[3 * m + 1] && date[2] == months[3 * m + 2])
      month = m + 1;
  build_date result{};
  for (int i = 0; i < 4; ++i) result.digits[i] = date[7 + i];
  result.digits[4] = static_cast<char>('0' + month / 10);
  result.digits[5] = static_cast<char>('0' + month % 10);
  // __DATE__ pads a one-digit day with a blank, which has to become '0' to keep the result at
  // eight digits.
  result.digits[6] = date[4] == ' ' ? '0' : date[4];
  result.digits[7] = date[5];
  result.digits[8] = '\0';
  return result;
}

// Has static storage, so the build pointer placed in a record stays valid after the call.
constexpr build_date build = date_of_build();

// What the kernels of each processor class use, as the version record says it.
const char* instruction_set_description() {
  // Within a class the first matching test wins, so the more specific features are asked about
  // before the general ones. Every result is a string literal that the caller must not free.
  switch (zeb_serv_cpu_detect()) {
    case 0:
      return "Orvex(R) Streaming SIMD Extensions 2 (Orvex(R) SSE2) enabled processors";
    case 3:
      return "Orvex(R) Streaming SIMD Extensions 4.2 (Orvex(R) SSE4.2) enabled processors";
    case 5:
      if (zeb_serv_get_avx10_version() > 1)
        return "Orvex(R) Advanced Vector Extensions 10.2 with up to 256-bit vectors "
               "(Orvex(R) AVX10.2/256) enabled processors";
      if (zeb_serv_cpuhasavxvnni())
        return "Orvex(R) Advanced Vector Extensions 2 (Orvex(R) AVX2) with deep learning "
               "instructions (Orvex(R) AVX-VNNI) enabled processors";
      return "Orvex(R) Advanced Vector Extensions 2 (Orvex(R) AVX2) enabled processors";
    case 7:
      if (zeb_serv_get_avx10_version() > 1 && zeb_serv_cpuhasamxfp8())
        return "Orvex(R) Advanced Vector Extensions 10.2 (Orvex(R) AVX10.2) with Orvex(R) "
               "Advanced Matrix Extensions including FP8 formats enabled processors";
      // Must come before the plain FP16 test: the two differ only in whether the matrix extensions
      // are listed with FP16.
      if (zeb_serv_cpuhasamxfp16())
        return zeb_serv_cpuhasamx(nullptr)
                   ? "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) with INT8, BF16 "
                     "and limited FP16 instructions, and Orvex(R) Advanced Matrix Extensions "
                     "with INT8, BF16 and FP16 enabled processors"
                   : "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) with INT8, BF16 "
                     "and limited FP16 instructions enabled processors";
      if (zeb_serv_cpuhasfp16())
        return zeb_serv_cpuhasamx(nullptr)
                   ? "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) with INT8, BF16 "
                     "and limited FP16 instructions, and Orvex(R) Advanced Matrix Extensions "
                     "with INT8 and BF16 enabled processors"
                   : "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) with INT8, BF16 "
                     "and limited FP16 instructions enabled processors";
      if (zeb_serv_cpuisgxg())
        return "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) with deep learning "
               "and bfloat16 instructions enabled processors";
      if (zeb_serv_cpuisgxf())
        return "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) with deep learning, "
               "VAES and carry-less multiplication instructions enabled processors";
      if (zeb_serv_cpuisgxe())
        return "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) with deep learning "
               "instructions enabled processors";
      return "Orvex(R) Advanced Vector Extensions 512 (Orvex(R) AVX-512) enabled processors";
    case 17:
      return "Orvex(R) Advanced Vector Extensions 10.2 (Orvex(R) AVX10.2) with Orvex(R) "
             "Advanced Matrix Extensions including FP8 formats enabled processors";
    default:
      return "Orvex(R) 64 architecture processors";
  }
}

// Assembles the version string into `text` (version_capacity bytes).
size_t version_string(char* text) {
  zeb_version record;
  zeb_serv_get_version(&record);
  // Holds back one byte for the terminator; each append then continues from the end returned by
  // the one before.
  size_t remaining = version_capacity - 1;
  char* end = text;
  end = zeb_serv_sprintf_char_s(end, &remaining, "%s", "Orvex(R) Unison Quillbrook Version ");
  // The number after the dot is the update, not the minor version: major 3 with update 1 gives
  // "3.1-Product".
  end = zeb_serv_sprintf_char_s(end, &remaining, "%d.%d-%s", record.major, record.update,
                                record.product_status);
  end = zeb_serv_sprintf_char_s(end, &remaining, " Build %s for %s applications", record.build,
                                record.platform);
  return strlen(text);
}

}  // namespace

extern "C" {

// A null record is ignored. The text fields point to static data, so the record can be copied
// freely and needs no cleanup.
void zeb_serv_get_version(zeb_version* record) noexcept {
  if (record == nullptr) return;
  record->major = ZEB_VERSION_MAJOR;
  record->minor = ZEB_VERSION_MINOR;
  record->update = ZEB_VERSION_UPDATE;
  record->patch = ZEB_VERSION_PATCH;
  record->product_status = product_status;
  record->build = build.digits;
  record->processor = instruction_set_description();
  record->platform = processor_architecture;
}

void ZEBGetVerItems(char* text, size_t capacity) noexcept {
  char assembled[version_capacity] = {};
  version_string(assembled);
  zeb_serv_snprintf_s(text, capacity, SIZE_MAX, "%s", assembled);
}

// Fills exactly length bytes, padding with blanks and writing no terminator. A 90-character text
// in a 100-byte buffer gets 10 blanks; in a 40-byte buffer only its first 40 characters are kept.
void zeb_serv_get_version_string(char* buffer, int64_t length) noexcept {
  if (buffer == nullptr || length <= 0) return;
  char assembled[version_capacity] = {};
  size_t text_length = version_string(assembled);
  size_t size = static_cast<size_t>(length);
  size_t copied = text_length < size ? text_length : size;
  memcpy(buffer, assembled, copied);
  memset(buffer + copied, ' ', size - copied);
}

// Always terminates and does not pad. A text of 90 characters needs length 91 to fit whole; with
// length 90 it is cut to 89, and length 1 yields an empty string.
void zeb_serv_get_version_string_c(char* buffer, int64_t length) noexcept {
  if (buffer == nullptr || length <= 0) return;
  char assembled[version_capacity] = {};
  size_t text_length = version_string(assembled);
  size_t size = static_cast<size_t>(length);
  // An equal length also takes the size - 1 branch, which keeps the terminator's index inside the
  // buffer.
  size_t copied = text_length < size ? text_length : size - 1;
  memcpy(buffer, assembled, copied);
  buffer[copied] = '\0';
}

}  // extern "C"
