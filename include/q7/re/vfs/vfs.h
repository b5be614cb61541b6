#pragma once
// The program's file system: the descriptor table, the root and working
// directories, the mount tree, the file factories and the memory mappings.
// One instance per program (the_vfs), built before the program's own
// static objects. The program's threads share it: the table and the
// anonymous pool change under locks of their own, which no call that may
// block (a read, a server's answer to a file operation) is made under.

#include "q7/cap_alloc.h"
#include "q7/re/env.h"
#include "q7/re/util/thread_lock.h"
#include "q7/re/vfs/dirs.h"
#include "q7/re/vfs/factory.h"
#include "q7/re/vfs/log_stream.h"

namespace Vorq::Vfs {

class Vfs
{
public:
  enum : int { Max_fds = 50 };
  enum : unsigned long
  {
    Pool_size = 0x10000000,        // anonymous memory below this comes from a shared pool
    Own_dataspace_size = 0x2000000,
  };

  // Over the program's environment and capability allocator: descriptors
  // 0, 1 and 2 are the log stream over the environment's log, the working
  // directory is the root. Makes this the_vfs.
  Vfs(Env const *env, Cap_alloc *alloc);
  ~Vfs();
  Vfs(Vfs const &) = delete;
  Vfs &operator=(Vfs const &) = delete;

  // Descriptors.
  Ref<File> get_file(int fd) const;
  // The lowest free descriptor at or above min for file; -24 when none is
  // free, -22 without a file.
  int alloc_fd(Ref<File> const &file, int min = 0);
  Ref<File> free_fd(int fd);
  // Puts file into fd; the previous file to *previous. -9 for a descriptor
  // outside the table.
  int set_fd(int fd, Ref<File> const &file, Ref<File> *previous);

  Ref<File> get_root() { return Ref<File>(&_root); }
  Ref<File> get_cwd() const;
  void set_cwd(Ref<File> const &dir);
  // Where a path operation starts: the root for a path beginning with '/'
  // (advanced past the slashes), the working directory for At_fdcwd, else
  // the descriptor's file (none when it is not open).
  Ref<File> start_directory(int dirfd, char const **path);

  void register_file_factory(File_factory *factory);
  File_factory *get_file_factory(long protocol) const;
  File_factory *get_file_factory(char const *name) const;

  // Memory mappings, answering 0 or a negative error.
  int mmap2(q7_umword_t address, q7_umword_t length, unsigned long prot, unsigned long flags,
            int fd, q7_umword_t page_offset, q7_umword_t *out);
  int munmap(q7_umword_t address, q7_umword_t length);
  int mremap(q7_umword_t old_address, q7_umword_t old_size, q7_umword_t new_size,
             unsigned long flags, q7_umword_t *address);
  int mprotect(q7_umword_t address, q7_umword_t length, unsigned long prot);

  Env const &env() const { return *_env; }
  Cap_alloc *alloc() const { return _alloc; }
  Ref<Mount_node> const &mount_root() const { return _mount_root_ref; }

private:
  struct Anon
  {
    Counted_cap ds;
    uint64_t offset;
  };
  int new_anon_dataspace(q7_umword_t size, Counted_cap *out);
  int alloc_anon_memory(q7_umword_t size, Anon *out);
  int take_from_pool(q7_umword_t size, Anon *out);
  int detach_range(q7_umword_t address, q7_umword_t length);
  int file_dataspace(int fd, q7_umword_t size, uint64_t byte_offset, bool may_pass_end,
                     Q7::Cap *ds, char const **name, q7_umword_t *covered);
  int copy_private(Q7::Cap file_ds, uint64_t byte_offset, q7_umword_t size, Anon const &anon,
                   bool *by_hand);
  int attach_mapping(q7_umword_t base, q7_umword_t size, unsigned long prot, unsigned long flags,
                     unsigned rm_flags, Counted_cap ds, uint64_t ds_offset, char const *name,
                     uint64_t recorded_offset, q7_umword_t *out);
  int reserve(q7_umword_t *start, q7_umword_t size, unsigned flags);
  int move_regions(q7_umword_t from, q7_umword_t size, q7_umword_t to);

  Env const *_env;
  Cap_alloc *_alloc;
  Mount_node _mount_root;
  Ref<Mount_node> _mount_root_ref;
  Initial_caps_dir _root;
  Ref<File> _cwd;
  Log_stream _log;
  mutable Util::Thread_lock _table_lock;   // the descriptors and the working directory
  int _hint = 0;
  Ref<File> _fds[Max_fds];
  File_factory *_factories = nullptr;
  Util::Thread_lock _pool_lock;           // the anonymous pool
  uint64_t _pool_used = 0;
  Counted_cap _pool{ Q7::Cap(), nullptr };
  bool _commit = true;
};

extern Vfs *the_vfs;

}
