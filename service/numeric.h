// Numeric helpers of the service layer: the Fortran intrinsics that the
// LAPACK code needs, the conversion of workspace sizes to floating point,
// and the routines that split work between threads.
//
// Every argument is passed by address, as from Fortran. Integers are 64 bits
// wide except the exponent of the integer powers and the results of the
// truncations, which are 32-bit as in Fortran's default INTEGER.
//
// Declarations only.
#pragma once

#include <stdint.h>

extern "C" {

// Complex numbers as Fortran stores them: the real part, then the imaginary.
struct zeb_complex8 {
  float re, im;
};
struct zeb_complex16 {
  double re, im;
};

// |a| with the sign of b: b < 0 gives -|a|, anything else (a negative zero
// and a NaN included) gives |a|.
float zeb_serv_s_sign(const float* a, const float* b) noexcept;
double zeb_serv_d_sign(const double* a, const double* b) noexcept;

// x to the power n by repeated squaring; n = 0 gives 1 (whatever x is), a
// negative n raises 1/x to -n.
float zeb_serv_s_powi(const float* x, const int32_t* n) noexcept;
double zeb_serv_d_powi(const double* x, const int32_t* n) noexcept;

// Truncation toward zero to a 32-bit integer. Values beyond the 32-bit range
// give the nearest end of the range, and a NaN gives 0.
int32_t zeb_serv_s_int(const float* x) noexcept;
int32_t zeb_serv_d_int(const double* x) noexcept;

// Rounding to the nearest whole number, halves away from zero, in the same
// precision; the sign of a zero result is the sign of x, and infinities and
// NaNs come back unchanged.
float zeb_serv_s_round(const float* x) noexcept;
double zeb_serv_d_round(const double* x) noexcept;

// The cosine of x, from the C library's double-precision cosine.
float zeb_serv_s_cos(const float* x) noexcept;

// The modulus of z, through zeb_serv_hypot.
float zeb_serv_c_abs(const zeb_complex8* z) noexcept;
double zeb_serv_z_abs(const zeb_complex16* z) noexcept;

// The principal square root of z, through zeb_serv_sqrt.
zeb_complex8 zeb_serv_c_sqrt(const zeb_complex8* z) noexcept;
zeb_complex16 zeb_serv_z_sqrt(const zeb_complex16* z) noexcept;

// The principal square root of a + b·i into *re and *im.
void zeb_serv_sqrt(double* re, double* im, const double* a, const double* b) noexcept;

// sqrt(a² + b²) without undue overflow or underflow. An infinite operand
// gives +inf even when the other is a NaN.
double zeb_serv_hypot(const double* a, const double* b) noexcept;

// n converted to single (double) precision, never below n, for returning a
// workspace size in a floating-point work array. Capped at the largest value
// below 2^63, so that the result always converts back to a 64-bit integer;
// for n above that cap (the top 2^39 - 1 integers in single precision, the
// top 1023 in double) the cap is returned, which is then below n.
float zeb_serv_int2f_ceil(const int64_t* n) noexcept;
double zeb_serv_int2d_ceil(const int64_t* n) noexcept;

// Splits n items over nthreads threads as evenly as possible (the first
// n mod nthreads threads take one more) and returns the first item of the
// given thread, storing its item count in *count. With one thread or fewer,
// thread 0 takes all n items; a thread at or beyond nthreads takes none.
// A share with no items starts at n (or at 0 when n is not positive).
int64_t zeb_serv_divbythreads(const int64_t* thread, const int64_t* nthreads, const int64_t* n,
                              int64_t* count) noexcept;

// The same in whole blocks of block items (a block below 1 counts as 1):
// the n / block whole blocks are split as evenly as possible and the last
// thread also takes the n mod block items after them.
int64_t zeb_serv_divbythreadsnb(const int64_t* thread, const int64_t* nthreads, const int64_t* n,
                                const int64_t* block, int64_t* count) noexcept;

// Splits the n rows of an n×n triangle, upper when *uplo is 'U' or 'u' and
// lower otherwise, into consecutive row ranges holding about the same number
// of elements each (every boundary is the one nearest its share, so a share
// is within one row's length of the ideal). Returns the first row of the
// given thread and stores its row count; the thread rules are those of
// zeb_serv_divbythreads. Only the first character of uplo is read.
int64_t zeb_serv_divbythreadstr(const int64_t* thread, const int64_t* nthreads, const int64_t* n,
                                const char* uplo, int64_t* count) noexcept;

}  // extern "C"
