#pragma once
// A byte budget of kernel memory. Every allocation a user program causes is
// charged here before it is taken from Kmem_alloc and released here when it
// is given back; a factory owns one quota, the root factory owns the root.

#include "types/types.h"

class Ram_quota
{
public:
  enum : Unsigned32
  {
    Dead_mark = 0x80000000,  // bit of used: the owning factory is gone
  };

  // A quota below parent; limit 0 means unlimited (nothing is counted).
  Ram_quota(Ram_quota *parent, Mword limit) : _parent(parent), _used(0), _limit(limit) {}

  // The owner supplies the destruction: the quota is deleted when its last
  // charge is released after it was marked dead.
  virtual ~Ram_quota() = 0;

  // Charges bytes; true when charged (or unlimited), false when refused.
  // bytes is taken as signed so that a negative count is refused. Inline:
  // an unlimited quota, the root's, is the common case.
  bool alloc(Smword bytes) { return bytes >= 0 && (unlimited() || alloc_counted(Mword(bytes))); }

  // Releases bytes charged before. Deletes the quota when this was the last
  // charge of a dead quota.
  void free(Mword bytes)
  {
    if (unlimited())
      return;

    if (__atomic_sub_fetch(&_used, bytes, __ATOMIC_SEQ_CST) == Dead_mark)
      delete this;
  }

  // Marks the quota dead (its factory goes away) with one extra charge that
  // the owner releases like any other, so the last release deletes it.
  void mark_dead()
  {
    if (unlimited())
      return;

    Unsigned32 old = __atomic_load_n(&_used, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&_used, &old, (old + 1) | Dead_mark, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      ;
  }

  // Releases the charge mark_dead added without deleting the quota: true
  // when nothing else was charged, so the owner deletes it now.
  bool release_dead_mark()
  {
    if (unlimited())
      return false;
    return __atomic_sub_fetch(&_used, 1, __ATOMIC_SEQ_CST) == Dead_mark;
  }

  // Keeps the quota from being deleted while its owner is used without a
  // lock, as a creation with interrupts enabled does: one unit more in the
  // count, which the limit leaves aside. False for a dead quota. Inline:
  // the root quota, which counts nothing, is the common case.
  bool hold() { return unlimited() || hold_counted(); }
  // Ends a hold; the quota goes when that was its last charge.
  void release_hold()
  {
    if (unlimited())
      return;
    __atomic_sub_fetch(&_holds, 1, __ATOMIC_SEQ_CST);
    free(1);
  }

  // Bytes charged now (with the dead mark in bit 31).
  Mword used() const { return __atomic_load_n(&_used, __ATOMIC_RELAXED); }
  Mword limit() const { return _limit; }
  Ram_quota *parent() const { return _parent; }
  bool unlimited() const { return _limit == 0; }
  bool dead() const { return used() & Dead_mark; }

  // Makes q the root quota (no parent, unlimited, nothing charged) and publishes it.
  static void init_root(Ram_quota *q);

  // The root quota, null before init_root.
  static Ram_quota *root() { return _root; }

private:
  bool alloc_counted(Mword bytes);
  bool hold_counted();

  Ram_quota *_parent;
  Unsigned32 _used;
  Unsigned32 _limit;
  Unsigned32 _holds = 0;   // units of _used that are holds, not bytes

  static Ram_quota *_root;
};

inline Ram_quota::~Ram_quota() {}
