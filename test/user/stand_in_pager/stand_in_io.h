#pragma once
// What every part of the stand-in root pager uses: a line of output through
// the test builds' debug channel and the calling thread's UTCB.

#include "kern/test_debug_svc.h"

typedef unsigned long Mword;

namespace Stand_in {

// Output through the debug channel of the test builds.
class Line
{
public:
  Line &text(char const *s)
  {
    while (*s && _n < sizeof(_buf))
      _buf[_n++] = *s++;
    return *this;
  }

  Line &hex(Mword v)
  {
    for (int shift = 28; shift >= 0; shift -= 4)
      if (_n < sizeof(_buf))
        _buf[_n++] = "0123456789abcdef"[(v >> shift) & 0xf];
    return *this;
  }

  Line &dec(Mword v)
  {
    char digits[10];
    unsigned k = 0;
    do
      digits[k++] = char('0' + v % 10);
    while ((v /= 10) && k < sizeof(digits));
    while (k && _n < sizeof(_buf))
      _buf[_n++] = digits[--k];
    return *this;
  }

  ~Line()
  {
    text("\n");
    register char const *r0 asm("r0") = _buf;
    register Mword r1 asm("r1") = _n;
    asm volatile("svc %[nr]" : : [nr] "i"(TEST_SVC_PRINT), "r"(r0), "r"(r1) : "memory");
  }

private:
  char _buf[160];
  unsigned _n = 0;
};

// The calling thread's UTCB as message-register words.
inline Mword *utcb()
{
  Mword *u;
  asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(u));  // TPIDRURW
  return u;
}

}
