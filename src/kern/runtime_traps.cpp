// Run-time hooks the compiler and libgcc expect. None of them has a valid
// use in the kernel: reaching one is a bug, stopped loudly.

#include <stddef.h>

#include "kern/panic.h"

// Kernel objects are freed explicitly to their allocators; the deleting
// destructors the compiler emits for virtual classes must never run.
void operator delete(void *, size_t)
{
  panic("operator delete (aka __builtin_delete) called from %08lx",
        (unsigned long)__builtin_return_address(0));
}

void operator delete(void *)
{
  panic("operator delete (aka __builtin_delete) called from %08lx",
        (unsigned long)__builtin_return_address(0));
}

extern "C" {

// libgcc's division helpers signal a division by zero through raise().
int raise(int) { panic("division by zero"); }

void __cxa_pure_virtual()
{
  panic("cxa pure virtual function called from %08lx", (unsigned long)__builtin_return_address(0));
}

}
