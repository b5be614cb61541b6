#pragma once
// A load of a pointer that another CPU published with a release store,
// ordered before the loads through it by their address dependency alone,
// as every ARM CPU orders them, instead of by an acquire barrier. The
// compiler keeps the dependency: each use of the value computes its
// address from it. Only for readers that reach the published data through
// the pointer itself.

template <typename T>
inline T *load_dependent(T *const *p)
{
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}
