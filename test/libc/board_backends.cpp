// The test program's back-ends on the board: the runtime's own, wrapped by
// the link (--wrap) so that the checks see what reached them.

#include "backend_record.h"
#include <q7/libc_backends.h>

extern "C" {

long __real_q7_libc_log_write(char const *text, unsigned long length);
unsigned long __real_q7_libc_heap_brk(unsigned long end);
long __real_q7_libc_heap_map(unsigned long length);
long __real_q7_libc_heap_unmap(unsigned long address, unsigned long length);

long __wrap_q7_libc_log_write(char const *text, unsigned long length)
{
  ++backend_calls.log_writes;
  long const n = __real_q7_libc_log_write(text, length);
  if (n > 0)
    backend_keep(text, static_cast<unsigned long>(n));
  return n;
}

unsigned long __wrap_q7_libc_heap_brk(unsigned long end)
{
  ++backend_calls.brk;
  return __real_q7_libc_heap_brk(end);
}

long __wrap_q7_libc_heap_map(unsigned long length)
{
  ++backend_calls.map;
  return __real_q7_libc_heap_map(length);
}

long __wrap_q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  ++backend_calls.unmap;
  return __real_q7_libc_heap_unmap(address, length);
}

} // extern "C"
