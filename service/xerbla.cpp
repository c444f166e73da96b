// The error handler: where every report of a bad argument goes.
//
// One process-wide handler pointer, null at load. The entry wrappers
// install the library's own forwarding handler on every call, but only the
// first installation counts, so an application that installed a handler
// before its first call keeps it. Without any handler the default one
// prints the report on standard output.
#include <stdlib.h>
#include <string.h>

#include "service/zeb_service.h"

namespace {

zeb_xerbla_handler installed_handler = nullptr;
volatile int32_t install_lock = 0;

// The default handler shows at most this many characters of the name.
constexpr int64_t longest_shown_name = 20;

// Longest routine name measured by the pointer check.
constexpr size_t longest_name = 4096;

// Reserved codes with messages of their own.
constexpr int64_t code_insufficient_workspace = 1000;
constexpr int64_t code_incompatible_options = 1001;
constexpr int64_t code_no_work_memory = 1103;
constexpr int64_t code_coprocessor = 1226;

zeb_xerbla_handler current_handler() {
  return __atomic_load_n(&installed_handler, __ATOMIC_ACQUIRE);
}

}  // namespace

extern "C" {

void zeb_serv_default_xerbla(const char* name, const int64_t* info, int64_t length) noexcept {
  if (name == nullptr || info == nullptr || length < 0) return;
  char shown[longest_shown_name + 1];
  size_t copied = static_cast<size_t>(length < longest_shown_name ? length : longest_shown_name);
  memcpy(shown, name, copied);
  shown[copied] = '\0';

  zeb_serv_print(0, 0, 0);
  int64_t code = *info;
  switch (code) {
    case code_insufficient_workspace: zeb_serv_print(0, 8, 1, shown); break;
    case code_incompatible_options: zeb_serv_print(0, 9, 1, shown); break;
    case code_no_work_memory: zeb_serv_print(0, 1103, 1, shown); break;
    case code_coprocessor: zeb_serv_print(0, 1226, 1, shown); break;
    default:
      if (code > 0)
        zeb_serv_print(0, 6, 2, static_cast<int>(code), shown);
      else
        zeb_serv_print(0, 7, 2, static_cast<int>(code < 0 ? -code : code), shown);
  }
}

void zeb_serv_xerbla(const char* name, const int64_t* info, int64_t length) noexcept {
  if (name == nullptr || info == nullptr) return;
  zeb_xerbla_handler handler = current_handler();
  if (handler != nullptr)
    handler(name, info, length);
  else
    zeb_serv_default_xerbla(name, info, length);
}

zeb_xerbla_handler zeb_serv_set_xerbla(zeb_xerbla_handler handler) noexcept {
  zeb_xerbla_handler previous = __atomic_exchange_n(&installed_handler, handler, __ATOMIC_ACQ_REL);
  return previous != nullptr ? previous : &zeb_serv_default_xerbla;
}

void zeb_serv_set_xerbla_interface(zeb_xerbla_handler handler) noexcept {
  if (current_handler() != nullptr) return;
  zeb_serv_lock(&install_lock);
  if (current_handler() == nullptr) __atomic_store_n(&installed_handler, handler, __ATOMIC_RELEASE);
  zeb_serv_unlock(&install_lock);
}

int zeb_serv_check_ptr(const void* pointer, const char* name) noexcept {
  if (pointer != nullptr) return 0;
  if (name != nullptr) {
    const int64_t code = code_no_work_memory;
    zeb_serv_xerbla(name, &code, static_cast<int64_t>(strnlen(name, longest_name)));
  }
  return 1;
}

int zeb_serv_check_ptr_and_warn(const void* pointer, const char* name) noexcept {
  (void)name;
  return pointer == nullptr ? 1 : 0;
}

int zeb_serv_lsame(const char* a, const char* b) noexcept {
  if (a == nullptr || b == nullptr) return 0;
  // ASCII only, as Fortran's option letters are.
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  return lower(static_cast<unsigned char>(*a)) == lower(static_cast<unsigned char>(*b)) ? 1 : 0;
}

}  // extern "C"
