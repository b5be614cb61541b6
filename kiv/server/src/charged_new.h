#pragma once
// Objects made for clients take at least a fixed share of their quota:
// each holds capability slots of the root task's one bitmap, which their
// bytes alone would not pay for.

#include <cstddef>
#include <new>
#include <utility>

#include "malloc.h"
#include "q7/runtime_error.h"

namespace Kiv {

enum : std::size_t { Slot_charge = 512 };   // bytes a client object takes at least

template<typename T, typename... A>
T *new_charged(Malloc_container *from, A &&...args)
{
  void *mem = from->alloc(sizeof(T) > Slot_charge ? sizeof(T) : Slot_charge);
  if (!mem)
    throw Q7::Out_of_memory();
  try
    {
      return ::new (mem) T(std::forward<A>(args)...);
    }
  catch (...)
    {
      free_block(mem);
      throw;
    }
}

}
