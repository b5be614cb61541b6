#pragma once
// A statically allocated kernel object that boot code constructs explicitly,
// at a point of its choosing, instead of through a global constructor.

#include "kern/assert.h"
#include "types/placement_new.h"

template<typename T>
class Static_object
{
public:
  T *get()
  {
    assert(_constructed);
    return reinterpret_cast<T *>(_storage);
  }

  T *operator->() { return get(); }
  bool constructed() const { return _constructed; }

  template<typename... Args>
  T *construct(Args &&...args)
  {
    assert(!_constructed);
    T *obj = new (_storage) T(static_cast<Args &&>(args)...);
    _constructed = true;
    return obj;
  }

private:
  alignas(T) unsigned char _storage[sizeof(T)];
  bool _constructed = false;
};
