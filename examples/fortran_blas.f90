! A Fortran program calling zeb by the routines' Fortran names: SGEMM,
! SAXPBY and the two matrix copies, ZEB_SOMATCOPY and ZEB_SIMATCOPY. The
! compiler passes every argument by address and, after the visible ones,
! the hidden length of each character argument, which is what the library
! expects. zeb's integers are 64 bits wide, so the program is compiled with
! 64-bit default integers:
!
!   gfortran -fdefault-integer-8 fortran_blas.f90 $(pkg-config --libs zeb)
!
! The data are small integers, so every result is exact and is compared
! with Fortran's own MATMUL, TRANSPOSE and array arithmetic. The program
! stops with an error when a result differs.
program fortran_blas
  implicit none
  integer, parameter :: m = 3, n = 4, k = 5
  real :: a(m, k), b(n, k), c(m, n), expected(m, n)
  real :: x(n), y(n), y_expected(n)
  real :: source(m, k), copy(k, m), square(k, k), square_expected(k, k)
  ! A character argument longer than one letter: only its first letter
  ! counts, and its length travels as the hidden argument.
  character(len=9) :: transpose_option = 'Transpose'
  real :: alpha, beta
  integer :: i, j

  do j = 1, k
    do i = 1, m
      a(i, j) = real(i + 2 * j - 4)
    end do
    do i = 1, n
      b(i, j) = real(3 * i - j)
    end do
  end do
  do j = 1, n
    do i = 1, m
      c(i, j) = real(i - j)
    end do
  end do

  ! C := 2 A B^T - C, with B stored n x k.
  alpha = 2.0
  beta = -1.0
  expected = alpha * matmul(a, transpose(b)) + beta * c
  call sgemm('N', transpose_option, m, n, k, alpha, a, m, b, n, beta, c, m)
  call check('SGEMM', all(c == expected))

  ! y := 3 x + 0.5 y.
  do i = 1, n
    x(i) = real(i)
    y(i) = real(2 * i)
  end do
  y_expected = 3.0 * x + 0.5 * y
  call saxpby(n, 3.0, x, 1, 0.5, y, 1)
  call check('SAXPBY', all(y == y_expected))

  ! COPY := -A^T into a separate k x m matrix, column-major ('C').
  source = a
  call zeb_somatcopy('C', 'T', m, k, -1.0, source, m, copy, k)
  call check('ZEB_SOMATCOPY', all(copy == -transpose(a)))

  ! SQUARE := 2 SQUARE^T in place.
  do j = 1, k
    do i = 1, k
      square(i, j) = real(10 * i + j)
    end do
  end do
  square_expected = 2.0 * transpose(square)
  call zeb_simatcopy('Column-major', 'Transpose', k, k, 2.0, square, k, k)
  call check('ZEB_SIMATCOPY', all(square == square_expected))

  print '(a)', 'all results exact'

contains

  subroutine check(routine, passed)
    character(len=*), intent(in) :: routine
    logical, intent(in) :: passed
    if (.not. passed) then
      print '(2a)', routine, ': result differs from the expected one'
      error stop 1
    end if
    print '(2a)', routine, ': exact'
  end subroutine check

end program fortran_blas
