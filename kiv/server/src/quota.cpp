/*
 * Keeps reserved bytes, checked against a quota's own limit, apart from committed bytes, which are
 * added along the whole parent chain. A child reserves its entire limit in a limited parent when
 * built and returns it when destroyed, so a charge checks no ancestor. A limit of zero means
 * unlimited, and such a quota counts nothing.
 */
#include "quota.h"

#include "kiv_assert.h"
#include "q7/runtime_error.h"

namespace Kiv {

Quota::Quota(Quota *parent, std::size_t limit) : _parent(parent), _limit(limit)
{
  KIV_ASSERT("kiv/server/src/quota", !(parent && parent->_limit && !limit));
  if (parent && parent->_limit && !parent->reserve(limit))
    throw Q7::Out_of_memory();
}

Quota::~Quota()
{
  KIV_ASSERT("kiv/server/src/quota", !_reserved && !_committed);
  if (_parent && _parent->_limit)
    _parent->relinquish(_limit);
}

bool Quota::reserve(std::size_t s)
{
  if (!_limit)
    return true;
  // Subtracting from the limit avoids overflow: with a limit of 100 and 60 reserved, 40 passes and
  // 41 fails.
  if (s > _limit || _reserved > _limit - s)
    return false;
  _reserved += s;
  return true;
}

void Quota::relinquish(std::size_t s)
{
  KIV_ASSERT("kiv/server/src/quota", s <= _reserved);
  _reserved -= s;
}

void Quota::commit(long delta)
{
  for (Quota *q = this; q; q = q->_parent)
    if (q->_limit)
      q->_committed += delta;
}

bool Quota::charge(std::size_t s)
{
  if (!reserve(s))
    return false;
  commit(long(s));
  return true;
}

void Quota::uncharge(std::size_t s)
{
  // An unlimited quota has nothing reserved, so relinquish would trip its assertion.
  if (_limit)
    relinquish(s);
  commit(-long(s));
}

}
