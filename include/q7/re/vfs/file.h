#pragma once
// The file object behind every descriptor, with the answer each operation
// gives for a kind that does not override it, and the mount tree that
// decides which directory answers for a path.

#include <stdint.h>

#include "q7/ipc.h"
#include "q7/re/vfs/linux_records.h"
#include "q7/re/vfs/ref.h"

namespace Vorq::Vfs {

class File;

// A node of the mount tree: a path component, its children and the
// directory mounted there (the root node has no name).
struct Mount_node : Ref_counted
{
  ~Mount_node();

  char *name = nullptr;            // owned; null for the root
  Ref<Mount_node> first_child;
  Ref<Mount_node> next_sibling;
  Ref<File> mounted;
};

// The rest of a path after the mount tree took what it knows.
struct Path_rest
{
  char const *text;
  unsigned long length;
};

// Walks the tree from node along path: the deepest node reached, and the
// deepest one on the way with a directory mounted (either may be omitted).
// Answers the rest of the path: after the deepest mounted node when that
// is asked for, else after the deepest node.
Path_rest find_mount(Ref<Mount_node> const &node, char const *path, Ref<Mount_node> *deepest,
                     Ref<Mount_node> *deepest_mounted);

class File : public Ref_counted
{
public:
  enum : unsigned { Name_max = 79 };

  virtual ~File() = default;

  // The memory of file objects is the C library's.
  static void *operator new(size_t size) noexcept;
  static void operator delete(void *p) noexcept;

  // Common operations.
  virtual int close_hook() { return 0; }
  virtual int fstat64(Stat64 *) { return -Einval; }
  virtual int get_status_flags() { return 0; }
  virtual int set_status_flags(long) { return 0; }

  // Data.
  virtual Q7::Cap data_space() const { return Q7::Cap(); }
  virtual long readv(Iovec const *, int) { return -Eisdir; }
  virtual long writev(Iovec const *, int) { return -Eisdir; }
  virtual long preadv(Iovec const *, int, int64_t) { return -Eisdir; }
  virtual int64_t lseek64(int64_t, int) { return -Espipe; }

  // Directories.
  virtual int faccessat(char const *, int, int) { return -Enotdir; }
  virtual long getdents(char *, unsigned long) { return -Enotdir; }
  virtual int get_entry(char const *, int, int, Ref<File> *) { return -Enotdir; }
  // Opens path below this object through the mount tree; the new file
  // carries the path as its name.
  int openat(char const *path, int flags, int mode, Ref<File> *out);

  // Special files.
  virtual int ioctl(unsigned long, long) { return -Einval; }

  char const *name() const { return _name; }
  Ref<Mount_node> mount_node;

private:
  void set_name(char const *path);

  char _name[Name_max + 1] = {};
};

}
