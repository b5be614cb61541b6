#pragma once
// What an allocator may take: a limit in bytes carved from its parent's,
// and what it and its descendants hold.

#include <cstddef>

namespace Kiv {

class Quota
{
public:
  // A child of a limited quota must have a limit, which the parent
  // reserves (Q7::Out_of_memory when it cannot).
  Quota(Quota *parent, std::size_t limit);
  ~Quota();
  Quota(Quota const &) = delete;
  Quota &operator=(Quota const &) = delete;

  bool reserve(std::size_t s);
  void relinquish(std::size_t s);

  // One page taken for this quota, and given back.
  bool charge_page() { return charge(Page); }
  void uncharge_page() { uncharge(Page); }
  // s bytes reserved against the limit and committed up the chain.
  bool charge(std::size_t s);
  void uncharge(std::size_t s);

  std::size_t limit() const { return _limit; }
  std::size_t reserved() const { return _reserved; }
  std::size_t committed() const { return _committed; }

  enum : std::size_t { Page = 4096 };

private:
  void commit(long delta);

  Quota *_parent;
  std::size_t _limit;
  std::size_t _reserved = 0;
  std::size_t _committed = 0;
};

}
