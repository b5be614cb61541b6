/*
 * Splits a path at its first slash: the part before picks an entry of the capability table, the
 * part after goes to that entry's name space as one query. The path is checked before a slot is
 * allocated, so only a failed query has a slot to give back.
 */
#include "path_open.h"

#include <cstring>

namespace Rilo {

namespace {

using Entry = Vorq::Env::Cap_entry;

Entry const *find_entry(Entry const *caps, char const *name, std::size_t len)
{
  if (!caps || !len || len > Entry::Name_len)
    return nullptr;
  // A shorter name matches only where the table's name ends too, so "ro" does not find "rom"; a
  // full-length name has no zero to test.
  for (Entry const *e = caps; e->flags != Entry::End; ++e)
    if (!std::memcmp(e->name, name, len) && (len == Entry::Name_len || !e->name[len]))
      return e;
  return nullptr;
}

// Every component of the rest must have a name: "a//b" and a trailing
// '/' would ask the name space for an empty one.
bool components_named(char const *rest, std::size_t len)
{
  if (!len || rest[0] == '/' || rest[len - 1] == '/')
    return false;
  return !std::strstr(rest, "//");
}

}

long open_path(Entry const *caps, char const *path, Path_backend &backend, long timeout_ms,
               Q7::Cap *out)
{
  if (!path)
    return -2;
  if (*path == '/')
    ++path;
  char const *slash = std::strchr(path, '/');
  std::size_t const first = slash ? std::size_t(slash - path) : std::strlen(path);
  Entry const *e = find_entry(caps, path, first);
  if (!e)
    return -2;
  if (!slash) {
    *out = Q7::Cap(e->cap);
    return 0;
  }
  char const *rest = slash + 1;
  std::size_t const len = std::strlen(rest);
  if (!components_named(rest, len))
    return -2;
  Q7::Cap const slot = backend.alloc_cap();
  if (!slot.is_valid())
    return -12;
  if (long r = backend.query(Q7::Cap(e->cap), rest, unsigned(len), slot, timeout_ms); r < 0) {
    backend.free_cap(slot);
    return r;
  }
  *out = slot;
  return 0;
}

}
