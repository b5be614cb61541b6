#pragma once
// Tells whether code touches an object after it was freed. While watched,
// the pages under the object admit no access; the first touch inside the
// object is noted, and any touch of those pages opens them again so that
// the code goes on as it would have.

#include <cstddef>

class Freed_watch final
{
public:
  Freed_watch(void const *object, std::size_t size);
  ~Freed_watch();
  Freed_watch(Freed_watch const &) = delete;
  Freed_watch &operator=(Freed_watch const &) = delete;

  bool touched() const;
};
