// The root directory over the initial capabilities and the name-space
// directories: lookups, access checks, listings and status.

#include "q7/re/vfs/dirs.h"

#include <string.h>

#include "q7/protocols.h"
#include "q7/re/dataspace.h"
#include "q7/re/namespace.h"
#include "q7/re/rm.h"
#include "q7/re/vfs/vfs.h"

namespace Vorq::Vfs {

namespace {

// A path becomes a file in two stages: Directory::get_entry has the derived directory look up a
// capability, and capability_file picks the file type for it. Initial_caps_dir matches the first
// path component in the environment's table and sends the rest to that entry's server, while
// Name_space_dir queries its server with the whole path. Both go through query_into, which needs a
// fresh capability slot, and slots that are not kept are released by hand. Both refuse write
// access.
enum : unsigned long
{
  Lookup_timeout_ms = 3600000,
  Dir_mode = 0x41c0,
  Meta_supports = 2,
  Attach_read_search = 0x20004,
  Attach_hint = 0x1000,
  Page_order = 12,
  Read_right = 4,
  Detach_whole = 2,
};

// What a name-space answer means for the file layer: a server that does
// not answer is an I/O error, anything else a missing name.
int lookup_error(long r)
{
  return r <= Q7_IPC_ERROR_CODE_BASE ? -Eio : -Enoent;
}

// A fresh slot of the program's allocator, counted, or -12.
int fresh_slot(Counted_cap *out)
{
  Cap_alloc *a = the_vfs->alloc();
  Q7::Cap const slot = a->alloc();
  if (!slot.is_valid())
    return -Enomem;
  *out = Counted_cap(slot, a);
  return 0;
}

// Queries path below ns into a fresh slot that replaces *out.
int query_into(Q7::Cap ns, char const *path, unsigned long length, Counted_cap *out)
{
  Counted_cap slot(Q7::Cap(), nullptr);
  if (int e = fresh_slot(&slot))
    return e;
  long const r = Vorq::Namespace(ns).query(path, unsigned(length), slot.cap(),
                                           Lookup_timeout_ms, nullptr, true);
  if (r < 0)
    {
      // The slot received nothing useful, so it goes back at once, and *out keeps what it held.
      slot.release();
      return lookup_error(r);
    }
  // The old capability is let go only now that its replacement has arrived.
  out->release();
  *out = slot;
  // The result may be above 0: get_entry takes that as success, while the access checks and
  // getdents accept only 0.
  return int(r);
}

// Whether cap's server speaks protocol.
bool supports(Q7::Cap cap, long protocol)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Meta_supports;
  u->mr[1] = q7_umword_t(protocol);
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t const r = Q7::call(cap, q7_msgtag(Q7_PROTO_META, 2, 0, 0), u).tag;
  // A failed call counts as no, so a silent server ends up as Dt_unknown in a listing.
  return !q7_msgtag_has_error(r) && q7_msgtag_label(r) > 0;
}

// The name space is asked first, so a server speaking both protocols is listed as a directory.
// Each entry costs one or two calls.
uint8_t entry_type(Q7::Cap cap)
{
  if (supports(cap, Vorq::Namespace::Protocol))
    return Dt_dir;
  if (supports(cap, Vorq::Dataspace::Protocol))
    return Dt_reg;
  return Dt_unknown;
}

bool is_end(Env::Cap_entry const *e) { return e->flags == Env::Cap_entry::End; }

unsigned long entry_name_length(Env::Cap_entry const *e)
{
  // Bounded, because a name that fills its field has no terminator.
  return strnlen(e->name, Env::Cap_entry::Name_len);
}

}

int Directory::fstat64(Stat64 *st)
{
  memset(st, 0, sizeof(*st));
  st->dev = 1;
  st->ino32 = 1;
  st->ino = 1;
  st->mode = Dir_mode;
  return 0;
}

int Directory::get_entry(char const *path, int, int, Ref<File> *out)
{
  // The empty path names the directory itself and needs no lookup.
  if (!*path)
    {
      *out = Ref<File>(this);
      return 0;
    }
  Counted_cap h(Q7::Cap(), nullptr);
  int const r = lookup_capability(path, &h);
  if (r < 0)
    {
      h.release();
      return r;
    }
  int error;
  Ref<File> f = capability_file(h.cap(), &error);
  // Only without a file is the capability released here; otherwise the file goes on using it.
  if (!f)
    {
      h.release();
      return error;
    }
  *out = f;
  return 0;
}

Initial_caps_dir::Initial_caps_dir(Env const *env) : _env(env), _cursor(env->caps) {}

Env::Cap_entry const *Initial_caps_dir::match(char const *path, char const **rest) const
{
  char const *slash = strchr(path, '/');
  unsigned long const length = slash ? static_cast<unsigned long>(slash - path) : strlen(path);
  // An empty first component, as in a path starting with a slash, matches nothing, and a component
  // longer than the field cannot match.
  if (!length || !_env->caps || length > Env::Cap_entry::Name_len)
    return nullptr;
  for (Env::Cap_entry const *e = _env->caps; !is_end(e); ++e)
    if (!memcmp(e->name, path, length) && (length == Env::Cap_entry::Name_len || !e->name[length]))
      {
        // An entry with an invalid capability ends the search; a later one of the same name is not
        // tried.
        if (!Q7::Cap(e->cap).is_valid())
          return nullptr;
        char const *r = path + length;
        // Repeated slashes count as one, and "rom/" leaves an empty rest, which means the entry
        // itself.
        while (*r == '/')
          ++r;
        *rest = r;
        return e;
      }
  return nullptr;
}

int Initial_caps_dir::lookup_capability(char const *path, Counted_cap *out)
{
  char const *rest;
  Env::Cap_entry const *e = match(path, &rest);
  if (!e)
    return -Enoent;
  if (*rest)
    return query_into(Q7::Cap(e->cap), rest, strlen(rest), out);
  // Built without an allocator: this capability comes from the environment's table, not from
  // fresh_slot.
  out->release();
  *out = Counted_cap(Q7::Cap(e->cap), nullptr);
  return 0;
}

int Initial_caps_dir::faccessat(char const *path, int mode, int)
{
  char const *rest;
  Env::Cap_entry const *e = match(path, &rest);
  if (!e)
    return -Enoent;
  // Kept until the path is known to exist, so a missing name gives -Enoent even when write access
  // is asked for.
  int const result = (mode & Access_write) ? -Eacces : 0;
  if (!*rest)
    return result;
  // The capability is fetched only to see whether the name exists, and is released straight away.
  // Running out of slots says nothing about the path, so -Enomem is passed on; other failures,
  // even -Eio from query_into, become -Enoent.
  Counted_cap h(Q7::Cap(), nullptr);
  int const r = query_into(Q7::Cap(e->cap), rest, strlen(rest), &h);
  h.release();
  if (r == -Enomem)
    return r;
  return r == 0 ? result : -Enoent;
}

// A buffer too small for the next record is refused rather than answered
// with 0, which the caller would take for the end of the listing.
long Initial_caps_dir::getdents(char *buf, unsigned long size)
{
  // A null buffer rewinds the listing.
  if (!buf || !_cursor)
    {
      _cursor = _env->caps;
      return 0;
    }
  unsigned long written = 0;
  for (; !is_end(_cursor); ++_cursor)
    {
      unsigned long const n = put_dirent(buf + written, size - written, _cursor->name,
                                         entry_name_length(_cursor), Dt_unknown);
      // The cursor stays on the record that did not fit, so the next call starts with it.
      if (!n)
        return written ? long(written) : -Einval;
      // The type is filled in afterwards, so that no server is asked about a record that did not
      // fit.
      reinterpret_cast<Dirent64 *>(buf + written)->type = entry_type(Q7::Cap(_cursor->cap));
      written += n;
    }
  // The call that reports the end with 0 also rewinds, so the one after it lists from the start.
  if (!written)
    _cursor = _env->caps;
  return long(written);
}

Name_space_dir::~Name_space_dir()
{
  the_vfs->alloc()->release(_ns, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
}

int Name_space_dir::lookup_capability(char const *path, Counted_cap *out)
{
  return query_into(_ns, path, strlen(path), out);
}

// Answers by the same rules as Initial_caps_dir::faccessat, but the whole path goes to the server.
int Name_space_dir::faccessat(char const *path, int mode, int)
{
  Counted_cap h(Q7::Cap(), nullptr);
  int const r = query_into(_ns, path, strlen(path), &h);
  h.release();
  if (r == -Enomem)
    return r;
  if (r != 0)
    return -Enoent;
  return (mode & Access_write) ? -Eacces : 0;
}

// The server offers its listing as a dataspace named ".dirinfo", which is attached for the length
// of this call only. If it cannot be found or attached, or is empty, the result is 0, the same as
// at the end of a listing.
long Name_space_dir::getdents(char *buf, unsigned long size)
{
  Counted_cap info(Q7::Cap(), nullptr);
  if (query_into(_ns, ".dirinfo", 8, &info) != 0)
    {
      info.release();
      return 0;
    }
  long written = 0;
  q7_umword_t const bytes = q7_umword_t(Vorq::Dataspace(info.cap()).size());
  q7_umword_t start = Attach_hint;
  Vorq::Rm const rm(Q7::Cap(the_vfs->env().rm));
  if (bytes && rm.attach_named(&start, bytes, Attach_read_search,
                               Q7::Cap(info.cap().cap() | Read_right), 0, Page_order,
                               Q7::Cap(), nullptr, 0) >= 0)
    {
      char const *text = reinterpret_cast<char const *>(start);
      // _position carries the place in the text over to the next call, which attaches the listing
      // anew; list_dirinfo sets it to 0 when it has written nothing at the end.
      written = list_dirinfo(text, text + bytes, &_position, buf, size);
      // Detached before the dataspace's capability is released below.
      rm.detach(start, 1, nullptr, Q7::Cap(Q7_TASK_CAP), Detach_whole);
    }
  info.release();
  return written;
}

}
