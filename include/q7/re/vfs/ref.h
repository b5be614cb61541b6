#pragma once
// Reference-counted objects of the file layer and the counted pointer that
// holds them. An object starts with no reference; the first Ref takes one,
// and the last one to go deletes it. The counts change atomically, so that
// two threads dropping the same object never both delete it.

#include <utility>

namespace Vorq::Vfs {

class Ref_counted
{
public:
  void add_ref() { __atomic_add_fetch(&_count, 1, __ATOMIC_RELAXED); }
  // True when that was the last reference.
  bool drop_ref() { return __atomic_sub_fetch(&_count, 1, __ATOMIC_ACQ_REL) == 0; }
  int ref_count() const { return __atomic_load_n(&_count, __ATOMIC_RELAXED); }

protected:
  Ref_counted() = default;
  Ref_counted(Ref_counted const &) = delete;
  Ref_counted &operator=(Ref_counted const &) = delete;

private:
  int _count = 0;
};

template<typename T>
class Ref
{
public:
  Ref() = default;
  Ref(T *p) : _p(p) { take(); }
  Ref(Ref const &o) : _p(o._p) { take(); }
  Ref(Ref &&o) noexcept : _p(o._p) { o._p = nullptr; }
  template<typename U>
  Ref(Ref<U> const &o) : _p(o.get()) { take(); }
  ~Ref() { reset(); }

  Ref &operator=(Ref o) noexcept
  {
    std::swap(_p, o._p);
    return *this;
  }

  T *get() const { return _p; }
  T *operator->() const { return _p; }
  T &operator*() const { return *_p; }
  explicit operator bool() const { return _p; }

  void reset()
  {
    T *p = _p;
    _p = nullptr;
    if (p && p->drop_ref())
      delete p;
  }

private:
  void take()
  {
    if (_p)
      _p->add_ref();
  }

  T *_p = nullptr;
};

}
