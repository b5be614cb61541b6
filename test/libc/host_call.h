#pragma once
// A system call of the host's Linux, made by test programs over musl under
// qemu-arm where the C library's own calls go to the runtime's back-ends.

inline long host_call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                      long f = 0)
{
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = e;
  register long r5 asm("r5") = f;
  register long r7 asm("r7") = number;
  asm volatile("svc 0"
               : "+r"(r0)
               : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7)
               : "memory");
  return r0;
}
