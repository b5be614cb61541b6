// The C library's file calls over the program's file system.

#include "q7/re/vfs/posix.h"

#include "q7/re/vfs/vfs.h"

namespace Vorq::Vfs::Posix {

namespace {

enum : int
{
  At_empty_path = 0x1000,
  Iov_max = 1024,
};

// The Vfs constructor sets the_vfs and the destructor clears it, so the calls below work only
// between the two.
Vfs &vfs() { return *the_vfs; }

// A null vector passes only with a count of zero. Counts from 0 to 1024 are in range; -1 and 1025
// are refused.
bool bad_vector(void const *iov, int count)
{
  return count < 0 || count > Iov_max || (count && !iov);
}

Iovec const *as_iovec(void const *iov) { return static_cast<Iovec const *>(iov); }

// The file path names from dirfd, held for the call.
int open_path(int dirfd, char const *path, Ref<File> *out)
{
  if (!path)
    return -Efault;
  // start_directory moves path past leading slashes: "/etc/x" yields the root and "etc/x" whatever
  // dirfd is, while a relative path starts at dirfd or the working directory.
  Ref<File> start = vfs().start_directory(dirfd, &path);
  if (!start)
    return -Ebadf;
  return start->openat(path, 0, 0, out);
}

}

long openat(int dirfd, char const *path, int flags, int mode)
{
  if (!path)
    return -Efault;
  Ref<File> start = vfs().start_directory(dirfd, &path);
  if (!start)
    return -Ebadf;
  Ref<File> f;
  int const e = start->openat(path, flags, mode, &f);
  if (e < 0)
    return e;
  // The slot is taken after the open has succeeded, so a failed open leaves the table unchanged; a
  // full table gives -Emfile.
  return vfs().alloc_fd(f);
}

long close(int fd)
{
  // free_fd empties the slot under the table lock and hands its reference over, so the hook runs
  // outside the lock on a file that f keeps alive. The hook runs at each close, even while a
  // duplicate descriptor still refers to the file.
  Ref<File> f = vfs().free_fd(fd);
  if (!f)
    return -Ebadf;
  f->close_hook();
  return 0;
}

long dup(int fd, int min)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  // From such a minimum alloc_fd would search no slot and answer -Emfile. A negative minimum is
  // left to alloc_fd, which answers -Einval.
  if (min >= Vfs::Max_fds)
    return -Einval;
  return vfs().alloc_fd(f, min);
}

long dup2(int fd, int to)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  // Going on would make previous the file itself and run its close hook while fd stays open. The
  // lookup above comes first, so an unused fd fails even when both numbers agree.
  if (fd == to)
    return to;
  Ref<File> previous;
  if (int e = vfs().set_fd(to, f, &previous))
    return e;
  if (previous)
    previous->close_hook();
  return to;
}

long fcntl(int fd, int command, long argument)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  switch (command)
    {
    // Close-on-exec is not recorded: both commands duplicate alike, and F_getfd answers 0 for
    // either copy.
    case F_dupfd:
    case F_dupfd_cloexec:
      return dup(fd, int(argument));
    case F_getfd:
    case F_setfd:
    case F_getown:
    case F_getsig:
      return 0;
    case F_getfl: return f->get_status_flags();
    case F_setfl: return f->set_status_flags(argument);
    default: return -Einval;
    }
}

long readv(int fd, void const *iov, int count)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  if (bad_vector(iov, count))
    return -Einval;
  return f->readv(as_iovec(iov), count);
}

long writev(int fd, void const *iov, int count)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  if (bad_vector(iov, count))
    return -Einval;
  return f->writev(as_iovec(iov), count);
}

long pread(int fd, void *buffer, unsigned long length, long long offset)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  if (offset < 0)
    return -Einval;
  Iovec const one{ buffer, length };
  return f->preadv(&one, 1, offset);
}

long long lseek(int fd, long long offset, int whence)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  return f->lseek64(offset, whence);
}

long fstatat(int dirfd, char const *path, void *stat64, int flags)
{
  if (!stat64 || !path)
    return -Efault;
  Ref<File> f;
  // An empty path with the flag means dirfd itself, which may be any open file. Otherwise the path
  // is opened just for this call, without taking a descriptor.
  if (!*path && (flags & At_empty_path))
    f = vfs().get_file(dirfd);
  else if (int e = open_path(dirfd, path, &f); e < 0)
    return e;
  if (!f)
    return -Ebadf;
  return f->fstat64(static_cast<Stat64 *>(stat64));
}

long getdents(int fd, void *buffer, unsigned long size)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  return f->getdents(static_cast<char *>(buffer), size);
}

long ioctl(int fd, unsigned long request, long argument)
{
  Ref<File> f = vfs().get_file(fd);
  if (!f)
    return -Ebadf;
  return f->ioctl(request, argument);
}

long faccessat(int dirfd, char const *path, int mode, int flags)
{
  if (!path)
    return -Efault;
  Ref<File> start = vfs().start_directory(dirfd, &path);
  if (!start)
    return -Ebadf;
  return start->faccessat(path, mode, flags);
}

long mmap2(unsigned long address, unsigned long length, unsigned long prot, unsigned long flags,
           int fd, unsigned long page_offset)
{
  // The address comes back through out, as the int result carries the error.
  q7_umword_t out = 0;
  if (int e = vfs().mmap2(address, length, prot, flags, fd, page_offset, &out))
    return e;
  return long(out);
}

long munmap(unsigned long address, unsigned long length)
{
  return vfs().munmap(address, length);
}

long mremap(unsigned long old_address, unsigned long old_size, unsigned long new_size,
            unsigned long flags, unsigned long new_address)
{
  // Goes in as the wanted address and comes out as the resulting one.
  q7_umword_t address = new_address;
  if (int e = vfs().mremap(old_address, old_size, new_size, flags, &address))
    return e;
  return long(address);
}

long mprotect(unsigned long address, unsigned long length, unsigned long prot)
{
  return vfs().mprotect(address, length, prot);
}

}

// The entries are matched by position, so their order must be that of the structure's members. The
// compiler would not notice readv and writev swapped, as their types are the same.
extern "C" q7_libc_files const q7_vfs_libc_files = {
  Vorq::Vfs::Posix::openat, Vorq::Vfs::Posix::close,    Vorq::Vfs::Posix::dup,
  Vorq::Vfs::Posix::dup2,   Vorq::Vfs::Posix::fcntl,    Vorq::Vfs::Posix::readv,
  Vorq::Vfs::Posix::writev, Vorq::Vfs::Posix::pread,    Vorq::Vfs::Posix::lseek,
  Vorq::Vfs::Posix::fstatat, Vorq::Vfs::Posix::getdents, Vorq::Vfs::Posix::ioctl,
  Vorq::Vfs::Posix::faccessat, Vorq::Vfs::Posix::mmap2, Vorq::Vfs::Posix::munmap,
  Vorq::Vfs::Posix::mremap, Vorq::Vfs::Posix::mprotect,
};
