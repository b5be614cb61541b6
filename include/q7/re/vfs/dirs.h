#pragma once
// The two directory kinds: the root, listing the program's named initial
// capabilities, and a name space, whose lookups are name-space queries and
// whose listing is its ".dirinfo" entry.

#include "q7/cap_alloc.h"
#include "q7/re/env.h"
#include "q7/re/vfs/file.h"

namespace Vorq::Vfs {

// Writes one directory record for name[0, length) (cut to 255) at buf if
// it fits into size bytes; answers its length, or 0 when it does not fit.
unsigned long put_dirent(char *buf, unsigned long size, char const *name,
                         unsigned long length, uint8_t type);

// Lists the ".dirinfo" text [text, end): "L:name" entries apart by runs of
// CR and LF, from *position on, as records into buf. Answers the bytes
// written, or -22 when the first record does not fit; *position becomes
// where the listing goes on, or 0 when nothing was written. A lying length,
// a missing separator or a zero byte ends the listing; nothing is read at
// or past end.
long list_dirinfo(char const *text, char const *end, unsigned long *position, char *buf,
                  unsigned long size);

// Both kinds share their status record and their lookups.
class Directory : public File
{
public:
  int fstat64(Stat64 *st) override;
  int get_entry(char const *path, int flags, int mode, Ref<File> *out) override;
  // Resolves path into *out (whose slot it replaces); 0 or more on success,
  // -2 for a name that is not there, -12 without a slot, -5 when the server
  // does not answer.
  virtual int lookup_capability(char const *path, Counted_cap *out) = 0;
};

class Initial_caps_dir final : public Directory
{
public:
  explicit Initial_caps_dir(Env const *env);

  int faccessat(char const *path, int mode, int flags) override;
  long getdents(char *buf, unsigned long size) override;
  int lookup_capability(char const *path, Counted_cap *out) override;

private:
  // The entry the first component of path names, and the rest behind it.
  Env::Cap_entry const *match(char const *path, char const **rest) const;

  Env const *_env;
  Env::Cap_entry const *_cursor;
};

class Name_space_dir final : public Directory
{
public:
  explicit Name_space_dir(Q7::Cap ns) : _ns(ns) {}
  ~Name_space_dir() override;

  int faccessat(char const *path, int mode, int flags) override;
  long getdents(char *buf, unsigned long size) override;
  int lookup_capability(char const *path, Counted_cap *out) override;

private:
  Q7::Cap _ns;
  unsigned long _position = 0;
};

}
