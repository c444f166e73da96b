// The exported error-handler chain.
//
// The entry wrappers install cdecl_xerbla as the handler, and cdecl_xerbla
// calls the exported xerbla, which passes the report down a chain of
// exported names to the default handler. Every link is called by its
// exported name through the dynamic linker, so an application that defines
// any of xerbla, xerbla_, XERBLA_ or XERBLA receives the reports instead.
#include "service/zeb_service.h"
#include "zeb.h"

extern "C" {

void XERBLA(const char* name, const zeb_int* info, zeb_int length) noexcept {
  zeb_serv_default_xerbla(name, info, length);
}

void XERBLA_(const char* name, const zeb_int* info, zeb_int length) noexcept {
  XERBLA(name, info, length);
}

void xerbla_(const char* name, const zeb_int* info, zeb_int length) noexcept {
  XERBLA_(name, info, length);
}

void xerbla(const char* name, const zeb_int* info, zeb_int length) noexcept {
  xerbla_(name, info, length);
}

void cdecl_xerbla(const char* name, const zeb_int* info, zeb_int length) noexcept {
  xerbla(name, info, length);
}

void zeb_set_xerbla_interface(zeb_xerbla_function handler) noexcept {
  zeb_serv_set_xerbla_interface(handler);
}

void zeb_serv_iface_xerbla(const char* name, const int64_t* info, int64_t length) noexcept {
  zeb_serv_xerbla(name, info, length);
}

}  // extern "C"
