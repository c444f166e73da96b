! A Fortran program computing a singular value decomposition with zeb's
! SGESVD, A = U * diag(S) * VT, by its Fortran name. The workspace size is
! asked for first (lwork = -1), as LAPACK programs do. zeb's integers are
! 64 bits wide, so the program is compiled with 64-bit default integers:
!
!   gfortran -fdefault-integer-8 svd.f90 $(pkg-config --libs zeb)
!
! The matrix is built from known factors: two orthogonal matrices (products
! of reflectors) around the singular values 8, 4, 2, 1, 0.5, so the values
! SGESVD finds are compared with those. The program also checks that U and
! VT are orthogonal and that they reproduce A, and stops with an error
! when a result is off.
program svd
  implicit none
  integer, parameter :: m = 8, n = 5
  real, parameter :: expected(n) = [8.0, 4.0, 2.0, 1.0, 0.5]
  real :: a(m, n), original(m, n), s(n), u(m, n), vt(n, n), sigma(n, n)
  real :: left(m, m), right(n, n), query(1)
  real, allocatable :: work(:)
  integer :: lwork, info, i
  real :: tolerance

  ! A = Q1(:, 1:n) * diag(expected) * Q2^T with Q1, Q2 orthogonal.
  left = reflector(m, 1)
  right = reflector(n, 2)
  sigma = 0.0
  do i = 1, n
    sigma(i, i) = expected(i)
  end do
  a = matmul(matmul(left(:, 1:n), sigma), transpose(right))
  original = a

  ! The optimal workspace, then the decomposition with it.
  call sgesvd('S', 'S', m, n, a, m, s, u, m, vt, n, query, -1, info)
  call check('workspace query', info == 0 .and. query(1) >= 1.0)
  lwork = int(query(1))
  allocate(work(lwork))
  call sgesvd('S', 'S', m, n, a, m, s, u, m, vt, n, work, lwork, info)
  call check('info', info == 0)

  print '(a, 5f10.5)', ' singular values: ', s
  tolerance = 1.0e-5 * m * expected(1)
  call check('singular values', all(abs(s - expected) <= tolerance))
  do i = 1, n
    sigma(i, i) = s(i)
  end do
  call check('U orthogonal', maxval(abs(matmul(transpose(u), u) - identity(n))) <= 1.0e-5 * m)
  call check('VT orthogonal', maxval(abs(matmul(vt, transpose(vt)) - identity(n))) <= 1.0e-5 * n)
  call check('A = U S VT', maxval(abs(matmul(matmul(u, sigma), vt) - original)) <= tolerance)
  print '(a)', ' SGESVD from Fortran: all checks passed'

contains

  ! An order-k orthogonal matrix: the product of two reflectors I - 2vv^T/v^Tv.
  function reflector(k, seed) result(q)
    integer, intent(in) :: k, seed
    real :: q(k, k), v(k), w(k)
    integer :: j
    do j = 1, k
      v(j) = real(mod(j * (seed + 2), 7) + 1)
      w(j) = real(mod(j * (seed + 4), 5)) - 2.0
    end do
    q = matmul(identity(k) - 2.0 * outer(v) / dot_product(v, v), &
               identity(k) - 2.0 * outer(w) / dot_product(w, w))
  end function reflector

  function outer(v) result(p)
    real, intent(in) :: v(:)
    real :: p(size(v), size(v))
    integer :: i, j
    do j = 1, size(v)
      do i = 1, size(v)
        p(i, j) = v(i) * v(j)
      end do
    end do
  end function outer

  function identity(k) result(e)
    integer, intent(in) :: k
    real :: e(k, k)
    integer :: j
    e = 0.0
    do j = 1, k
      e(j, j) = 1.0
    end do
  end function identity

  subroutine check(what, passed)
    character(len=*), intent(in) :: what
    logical, intent(in) :: passed
    if (.not. passed) then
      print '(a, a)', ' wrong result: ', what
      error stop 1
    end if
  end subroutine check

end program svd
