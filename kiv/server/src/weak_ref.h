#pragma once
// A reference that the referenced object clears when it dies.

namespace cxx {

class Weak_ref_base
{
public:
  Weak_ref_base() = default;
  Weak_ref_base(Weak_ref_base const &) = delete;
  Weak_ref_base &operator=(Weak_ref_base const &) = delete;

  Weak_ref_base *next = nullptr;
  Weak_ref_base **prev_link = nullptr;
  void *target = nullptr;
};

template<typename T>
class Weak_ref : public Weak_ref_base
{
public:
  T *get() const { return static_cast<T *>(target); }
};

}
