! The number-fitting routine written with the Fortran formats it is defined
! by; the tests compare its texts with the C++ routine's. Each input line:
! value, width, precision, point flag. Each output line: code, the text in
! brackets, the value written.
program wrtsig_oracle
  implicit none
  double precision :: v, written
  integer :: w0, prec, pflag, code, ios
  character(len=23) :: text
  do
    read(*, *, iostat=ios) v, w0, prec, pflag
    if (ios /= 0) exit
    written = 0d0
    call wrtsig(code, v, text, w0, prec, written, pflag)
    write(*, '(I3,1X,A,A,A,1X,ES25.17E3)') code, '[', trim(text), ']', written
  end do

contains

  subroutine lower(t)
    character(len=*), intent(inout) :: t
    integer :: i
    do i = 1, len(t)
      if (t(i:i) >= 'A' .and. t(i:i) <= 'Z') t(i:i) = achar(iachar(t(i:i)) + 32)
    end do
  end subroutine

  subroutine wrtsig(code, val, text, w0, prec, written, pflag)
    integer, intent(out) :: code
    double precision, intent(inout) :: val
    character(len=*), intent(out) :: text
    integer, intent(in) :: w0, prec, pflag
    double precision, intent(out) :: written
    character(len=29) :: b, bsave
    character(len=40) :: fmt
    integer :: neg, nn, npf, x, w, f, ee, d, h, i, j, n, k, e2, t, dnp, lenf, ndig, s, m, ios
    integer :: idir, sgncol
    logical :: once, retried, zscale, r9, r99

    text = ' '
    zscale = .false.
    if (val /= 0d0 .and. abs(val) < 1d-90) val = sign(1d-90, val)
    if (val == 0d0) val = 0d0
    neg = 0
    if (val < 0d0) neg = 1
    nn = 1 - neg
    npf = 0
    if (pflag == 1) npf = 1
    ! 1. Probe.
    b = ' '
    write(b, '(1P,E23.15E3)') val
    call lower(b)
    b = adjustl(b)
    if (b == 'nan') then
      code = 2
      return
    end if
    if (val >= 0d0 .and. b(23:23) == ' ' .and. b(1:1) /= '+') b = '+' // trim(b)
    if (b(24:29) /= ' ') then
      code = -3
      return
    end if
    if (b(23:23) == ' ') b(1:23) = adjustr(b(1:23))
    read(b(20:23), '(I4)', iostat=ios) x
    if (ios /= 0) then
      code = -3
      return
    end if
    ! 2, 3.
    if (prec == 0) then
      w = min(w0, 15)
    else
      w = min(w0, 23)
    end if
    if (prec == 0 .and. abs(x) > 38) then
      code = 1
      return
    end if
    if (prec /= 0 .and. abs(x) > 275) then
      code = 2
      return
    end if
    code = 0
    ! 4. Full width.
    if (prec == 0) then
      f = 13 + neg
    else
      f = 22 + neg
    end if
    if (w >= f) then
      if (prec == 0 .and. neg == 0) write(text, '(1P,E13.7)', iostat=ios) val
      if (prec == 0 .and. neg == 1) write(text, '(1P,E14.7)', iostat=ios) val
      if (prec /= 0 .and. neg == 0) write(text, '(1P,E22.15E3)', iostat=ios) val
      if (prec /= 0 .and. neg == 1) write(text, '(1P,E23.15E3)', iostat=ios) val
      if (ios /= 0) go to 700
      go to 1000
    end if
    ee = f - npf
    if (w >= ee) then
      w = ee
      go to 700
    end if
    ! 5. Fixed point without the point.
    if (npf == 1) then
      if (x == nn + w - 2 .or. x == nn + w - 3) then
        write(fmt, '(''(F'',I2,''.0)'')') w + 1
        write(text, fmt, iostat=ios) val
        if (ios == 0 .and. index(text, '*') == 0 .and. text(1:1) /= ' ') then
          text(w+1:w+1) = ' '
          go to 1000
        end if
      end if
    end if
    ! 6. Fixed point.
    if (x < 0) then
      d = w - neg - 1
    else
      d = w + nn - x - 3
    end if
    do while (d >= 0)
      write(fmt, '(''(F'',I2,''.'',I2,'')'')') w, d
      write(text, fmt, iostat=ios) val
      if (ios /= 0) go to 700
      if (index(text, '*') /= 0) then
        d = d - 1
        cycle
      end if
      h = index(text, '.')
      if (h == 0) then
        code = -1
        return
      end if
      if (h == 1 .or. (neg == 1 .and. h == 2)) then
        do i = h + 1, h + 3
          if (i > w) then
            code = 3
            return
          end if
          if (text(i:i) /= '0') go to 1000
        end do
        go to 700
      end if
      go to 1000
    end do
700 continue
    ! 7. Exponent form.
    text = ' '
    if (pflag /= 0) go to 800
    n = w - 6 - neg
    if (x >= 0) n = n + 1
    if (abs(x) < 100) n = n + 1
    if (abs(x) < 10) n = n + 1
    k = 1
    r9 = .false.
    r99 = .false.
    if (x >= 100 .and. x - n + 1 < 100) then
      k = x - 98
      n = n + 1
      r99 = .true.
    else if (x >= 10 .and. x < 100 .and. x - n + 1 < 10) then
      k = x - 8
      n = n + 1
      r9 = .true.
    else if (x == -10 .or. x == -100) then
      zscale = .true.
      n = n + 1
    end if
    retried = .false.
720 continue
    if (n <= 0) then
      code = 3
      return
    end if
    b = ' '
    if (zscale) then
      write(fmt, '(''(0pE'',I2,''.'',I2,''E3)'')') n + 8, n
    else
      write(fmt, '(''('',I2,''pE'',I2,''.'',I2,''E3)'')') k, n + 7, n - 1
    end if
    write(b, fmt, iostat=ios) val
    if (zscale) go to 900
    read(b(n+4:n+7), '(I4)', iostat=ios) e2
    if (ios /= 0) then
      code = -2
      return
    end if
    if (.not. retried) then
      if ((e2 == 10 .and. (x == 9 .or. r9)) .or. (e2 == 100 .and. (x == 99 .or. r99))) then
        retried = .true.
        if (r9) then
          if (x - n + 2 < 10) then
            k = k + 1
          else
            n = n - 1
          end if
        else if (r99) then
          if (x - n + 2 < 100) then
            k = k + 1
          else
            n = n - 1
          end if
        else
          if (n == 1) then
            n = 0
          else
            k = k + 1
          end if
        end if
        go to 720
      end if
    end if
    go to 900
800 continue
    ! 8. Exponent form without the point.
    t = x - w + 3
    if (t >= 0 .and. t < 10) then
      dnp = w - 2
    else if ((t >= 10 .and. t < 100) .or. (t > -10 .and. t < 0)) then
      dnp = w - 3
    else if (t >= 100 .or. (t > -100 .and. t <= -10)) then
      dnp = w - 4
    else
      dnp = w - 5
    end if
    if (val < 0d0) dnp = dnp - 1
    idir = 0
    once = .false.
810 continue
    if (dnp < 1) then
      if (once) then
        code = 3
        return
      end if
      once = .true.
      dnp = dnp + 1
      go to 810
    end if
    b = ' '
    write(fmt, '(''('',I2,''pE'',I2,''.'',I2,''E3)'')') dnp, dnp + 7, dnp - 1
    write(b, fmt, iostat=ios) val
    m = index(b, 'E')
    if (m < 2) then
      code = -1
      return
    end if
    if (b(m-1:m-1) /= '.') then
      code = -1
      return
    end if
    lenf = (m - 2 - nn) + 1
    if (b(m+1:m+1) == '-') lenf = lenf + 1
    if (b(m+2:m+2) /= '0') then
      ndig = 3
    else if (b(m+3:m+3) /= '0') then
      ndig = 2
    else
      ndig = 1
    end if
    lenf = lenf + ndig
    if (lenf < w) then
      if (idir == -1) go to 850
      bsave = b
      dnp = dnp + 1
      idir = 1
      go to 810
    else if (lenf == w) then
      go to 850
    else
      if (idir == 1) then
        b = bsave
        go to 850
      end if
      if (once) then
        code = 3
        return
      end if
      dnp = dnp - 1
      idir = -1
      go to 810
    end if
850 continue
    m = index(b, '.')
    sgncol = m + 2
    go to 950
900 continue
    m = index(b, 'E')
    sgncol = m + 1
950 continue
    ! 9. Compose.
    s = 2
    if (val < 0d0) s = 1
    text = b(s:m-1) // 'E'
    j = len_trim(text)
    if (b(sgncol:sgncol) == '-') then
      j = j + 1
      text(j:j) = '-'
    end if
    i = sgncol + 1
    if (b(i:i) == '0') i = i + 1
    if (b(i:i) == '0') i = i + 1
    text(j+1:) = b(i:sgncol+3)
    if (zscale) then
      if (val >= 0d0) then
        text = text(2:)
      else
        text = text(1:1) // text(3:)
      end if
    end if
1000 continue
    ! 10. Read back.
    if (len_trim(text) > w) then
      code = -2
      return
    end if
    write(fmt, '(''(F'',I2,''.0)'')') w
    read(text(1:w), fmt, iostat=ios) written
    if (ios /= 0) code = -3
  end subroutine

end program
