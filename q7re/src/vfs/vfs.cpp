// The program's file system object: construction, the descriptor table,
// where paths start, and the registry of file factories.

#include "q7/re/vfs/vfs.h"

#include <string.h>

#include "q7/log.h"
#include "q7/re/dataspace.h"
#include "q7/re/namespace.h"
#include "q7/re/vfs/dataspace_file.h"

namespace Vorq::Vfs {

Vfs *the_vfs;

namespace {

// The built-in factories, one per protocol a boot-time capability speaks:
// built at compile time, since the file system registers them before any
// dynamic constructor of this file runs.
template<typename KIND>
class Kind_factory final : public File_factory
{
public:
  using File_factory::File_factory;
  Ref<File> create(Q7::Cap cap) override { return Ref<File>(new KIND(cap)); }
};

class Log_factory final : public File_factory
{
public:
  constexpr Log_factory() : File_factory(Q7_PROTO_LOG) {}
  Ref<File> create(Q7::Cap cap) override
  {
    return Ref<File>(new Log_stream(cap, Q7::Cap(the_vfs->env().factory), the_vfs->alloc()));
  }
};

constinit Kind_factory<Name_space_dir> name_space_factory(Vorq::Namespace::Protocol);
constinit Kind_factory<Dataspace_file> dataspace_factory(Vorq::Dataspace::Protocol);
constinit Log_factory log_factory;

bool in_table(int fd)
{
  return unsigned(fd) < unsigned(Vfs::Max_fds);
}

// Objects embedded in the file system are never freed: they keep two
// references of their own.
void pin(Ref_counted &o)
{
  o.add_ref();
  o.add_ref();
}

}

Vfs::Vfs(Env const *env, Cap_alloc *alloc)
: _env(env), _alloc(alloc), _mount_root_ref(&_mount_root), _root(env),
  _log(Q7::Cap(env->log), Q7::Cap(env->factory), alloc)
{
  pin(_log);
  for (int fd = 0; fd < 3; ++fd)
    _fds[fd] = Ref<File>(&_log);
  pin(_root);
  _mount_root.add_ref();
  _root.mount_node = _mount_root_ref;
  _mount_root.mounted = Ref<File>(&_root);
  _cwd = Ref<File>(&_root);
  the_vfs = this;
  _factories = nullptr;
  register_file_factory(&name_space_factory);
  register_file_factory(&dataspace_factory);
  register_file_factory(&log_factory);
}

// Only a test's file system goes away; the mount root and the root
// directory refer to each other, which is undone first.
Vfs::~Vfs()
{
  _pool.release();
  for (int fd = Max_fds - 1; fd >= 0; --fd)
    _fds[fd].reset();
  _cwd.reset();
  _root.mount_node.reset();
  _mount_root.mounted.reset();
  if (the_vfs == this)
    the_vfs = nullptr;
}

Ref<File> Vfs::get_file(int fd) const
{
  Util::Thread_lock_guard l(_table_lock);
  return in_table(fd) ? _fds[fd] : Ref<File>();
}

// The hint is the lowest descriptor that may be free; a search above it
// (a minimum above the hint) leaves it.
int Vfs::alloc_fd(Ref<File> const &file, int min)
{
  if (!file || min < 0)
    return -Einval;
  Util::Thread_lock_guard l(_table_lock);
  int const from = min > _hint ? min : _hint;
  for (int fd = from; fd < Max_fds; ++fd)
    if (!_fds[fd])
      {
        _fds[fd] = file;
        if (min <= _hint)
          _hint = fd + 1;
        return fd;
      }
  return -Emfile;
}

// The file's last reference, if it is that, goes outside the lock.
Ref<File> Vfs::free_fd(int fd)
{
  Util::Thread_lock_guard l(_table_lock);
  if (!in_table(fd) || !_fds[fd])
    return Ref<File>();
  Ref<File> f = _fds[fd];
  _fds[fd].reset();
  if (fd < _hint)
    _hint = fd;
  return f;
}

int Vfs::set_fd(int fd, Ref<File> const &file, Ref<File> *previous)
{
  if (!in_table(fd))
    return -Ebadf;
  Util::Thread_lock_guard l(_table_lock);
  *previous = _fds[fd];
  _fds[fd] = file;
  return 0;
}

Ref<File> Vfs::get_cwd() const
{
  Util::Thread_lock_guard l(_table_lock);
  return _cwd;
}

// The directory before goes outside the lock.
void Vfs::set_cwd(Ref<File> const &dir)
{
  if (!dir)
    return;
  Ref<File> before;
  Util::Thread_lock_guard l(_table_lock);
  before = _cwd;
  _cwd = dir;
}

Ref<File> Vfs::start_directory(int dirfd, char const **path)
{
  if (**path == '/')
    {
      while (**path == '/')
        ++*path;
      return get_root();
    }
  if (dirfd == At_fdcwd)
    return get_cwd();
  return get_file(dirfd);
}

void Vfs::register_file_factory(File_factory *factory)
{
  factory->next = _factories;
  _factories = factory;
}

File_factory *Vfs::get_file_factory(long protocol) const
{
  for (File_factory *f = _factories; f; f = f->next)
    if (f->protocol() == protocol)
      return f;
  return nullptr;
}

File_factory *Vfs::get_file_factory(char const *name) const
{
  for (File_factory *f = _factories; f; f = f->next)
    if (f->name() && !strcmp(f->name(), name))
      return f;
  return nullptr;
}

}
