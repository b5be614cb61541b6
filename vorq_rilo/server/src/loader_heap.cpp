#include "loader_heap.h"

#include <cstdio>

#include "q7/error_text.h"

namespace Rilo {

void Loader_heap::report(long n, char const *message, long error, bool with_error)
{
  char line[160];
  if (with_error) {
    char const *text = q7_error_text(error);
    std::snprintf(line, sizeof line, "vorq_rilo: ERROR: more-mem(%ld): %s: %s (%ld).\n", n,
                  message, text ? text : "(NULL)", error);
  } else {
    std::snprintf(line, sizeof line, "vorq_rilo: ERROR: more-mem(%ld): %s.\n", n, message);
  }
  _backend.report(line);
}

long Loader_heap::make(long n)
{
  if (exists())
    return 0;
  long const cap = _backend.alloc_cap();
  if (cap < 0) {
    report(n, "Failed to allocate cap");
    return cap;
  }
  if (long e = _backend.alloc_ds(cap, Size); e < 0) {
    _backend.free_cap(cap);
    report(n, "Failed to allocate memory");
    return e;
  }
  if (long e = _backend.attach(_start, Size, cap, "[rilo-heap]"); e < 0) {
    _backend.free_cap(cap);
    report(n, "Failed to attach memory", e, true);
    return e;
  }
  __atomic_store_n(&_brk, _start, __ATOMIC_RELAXED);
  __atomic_store_n(&_end, _start + Size, __ATOMIC_RELEASE);
  return 0;
}

// Lock-free, so that a thread interrupted while it moves the break never
// holds the other one up.
std::uintptr_t Loader_heap::move_break(long n)
{
  // The size as unsigned: -n overflows for the lowest n.
  unsigned long const size = n < 0 ? 0ul - static_cast<unsigned long>(n) : n;
  std::uint32_t old = __atomic_load_n(&_brk, __ATOMIC_RELAXED);
  for (;;) {
    std::uint32_t next;
    if (n < 0)
      next = old - _start < size ? _start : old - size;
    else if (size > _end - old) {
      report(n, "Cannot provide more memory. Heap_max exhausted");
      return Failed;
    } else
      next = old + size;
    if (__atomic_compare_exchange_n(&_brk, &old, next, true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED))
      return old;
  }
}

std::uintptr_t Loader_heap::more_core(long n)
{
  if (!__atomic_load_n(&_end, __ATOMIC_ACQUIRE)) {
    // Before the heap there is no break to move down, nor to ask for.
    if (n <= 0)
      return 0;
    if (make(n) < 0)
      return Failed;
  }
  return move_break(n);
}

}
