#pragma once
// A resume point: the callee-saved registers, the stack pointer and the
// return address of the place that set it.

#include "types/types.h"

struct Kmon_jmp_buf
{
  Mword regs[10];   // r4 .. r11, sp, lr
};

extern "C" {
// 0 when it set buf; the value given to dbg_longjmp when it resumed there.
int dbg_setjmp(Kmon_jmp_buf *buf) __attribute__((returns_twice));
[[noreturn]] void dbg_longjmp(Kmon_jmp_buf *buf, int value);
}
