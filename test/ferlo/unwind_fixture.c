// The program the unwinding test walks without running it: three calls
// deep it writes its registers and its stack to the file its argument
// names, as a debugger would see them when it stopped there.

#include <stdio.h>
#include <stdlib.h>

#include "snapshot.h"

extern void *__libc_stack_end;

__attribute__((noinline)) static void write_snapshot(char const *path, uint32_t const *regs)
{
  struct Snapshot_header h = {Snapshot_magic, {0}, regs[13], 0};
  for (int i = 0; i < 16; ++i)
    h.regs[i] = regs[i];
  h.stack_size = (uint32_t)(uintptr_t)__libc_stack_end - h.stack_start;
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(&h, sizeof h, 1, f) != 1 ||
      fwrite((void const *)(uintptr_t)h.stack_start, h.stack_size, 1, f) != 1 || fclose(f))
    exit(1);
}

// The innermost frame: the registers are taken at the label, and nothing
// above the stack pointer changes before the copy.
__attribute__((noinline)) void crash_here(char const *path)
{
  uint32_t regs[16];
  __asm__ volatile("stmia %0, {r0-r12}\n\t"
                   "str sp, [%0, #52]\n\t"
                   "str lr, [%0, #56]\n\t"
                   "adr r1, 1f\n"
                   "1:\tstr r1, [%0, #60]\n\t"
                   :
                   : "r"(regs)
                   : "r1", "memory");
  write_snapshot(path, regs);
}

__attribute__((noinline)) void middle(char const *path)
{
  crash_here(path);
}

__attribute__((noinline)) void outer(char const *path)
{
  middle(path);
}

int main(int argc, char **argv)
{
  if (argc != 2)
    return 2;
  outer(argv[1]);
  return 0;
}
