// Descriptors, paths and mappings go to the program's file layer once its
// runtime has built one; the heap then grows by anonymous mappings only,
// so the break never moves.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>

using namespace Linux_abi;

// While this is null, file_call declines every number.
struct q7_libc_files const *q7_libc_file_layer;

namespace {

template <typename T> T *ptr(long v) { return reinterpret_cast<T *>(v); }
unsigned long word(long v) { return static_cast<unsigned long>(v); }
int fd_of(long v) { return static_cast<int>(v); }

// Both halves go through word, so a low half with its top bit set is not sign-extended: with a
// 32-bit long, low -1 and high 0 give 4294967295, not -1.
long long join64(long low, long high)
{
  return static_cast<long long>((static_cast<unsigned long long>(word(high)) << 32) | word(low));
}

// Turns a plain read or write into a vector of one, so the layer needs only its vectored entries.
// The vector lives in this stack frame, for the length of the call.
long one_vector(long (*op)(int, void const *, int), long fd, long buffer, long length)
{
  Iovec const one{ptr<void const>(buffer), word(length)};
  return op(fd_of(fd), &one, 1);
}

long lseek32(q7_libc_files const &l, long fd, long offset, long whence)
{
  long long const r = l.lseek(fd_of(fd), offset, static_cast<int>(whence));
  if (r < 0)
    return static_cast<long>(r);
  // A larger position, such as 0x80000000, would turn negative in a 32-bit long and look like an
  // errno.
  return r > 0x7fffffff ? -Eoverflow : static_cast<long>(r);
}

// The position goes out through result, since 64 bits may not fit the return value, which is 0 or
// -errno. The call passes the high half first, whereas join64 takes the low one first.
long llseek(q7_libc_files const &l, long fd, long high, long low, long result, long whence)
{
  long long const r = l.lseek(fd_of(fd), join64(low, high), static_cast<int>(whence));
  if (r < 0)
    return static_cast<long>(r);
  if (!result)
    return -Efault;
  *ptr<long long>(result) = r;
  return 0;
}

long dup3(q7_libc_files const &l, long fd, long to)
{
  // Equal descriptors are an error for dup3, though not for dup2, so they are caught before the
  // layer sees them.
  return fd == to ? -Einval : l.dup2(fd_of(fd), fd_of(to));
}

} // namespace

bool Libc_dispatch::file_call(long n, long a, long b, long c, long d, long e, long f,
                              long *result)
{
  q7_libc_files const *layer = q7_libc_file_layer;
  if (!layer)
    return false;
  q7_libc_files const &l = *layer;
  char const *const path_b = ptr<char const>(b);
  switch (n) {
  case Sys_read: *result = one_vector(l.readv, a, b, c); break;
  case Sys_write: *result = one_vector(l.writev, a, b, c); break;
  case Sys_readv: *result = l.readv(fd_of(a), ptr<void const>(b), static_cast<int>(c)); break;
  case Sys_writev: *result = l.writev(fd_of(a), ptr<void const>(b), static_cast<int>(c)); break;
  // The offset starts at e, not d: the ARM calling convention puts a 64-bit argument in an
  // even-odd register pair, which leaves d unused.
  case Sys_pread64: *result = l.pread(fd_of(a), ptr<void>(b), word(c), join64(e, f)); break;
  case Sys_open: *result = l.openat(At_fdcwd, ptr<char const>(a), static_cast<int>(b), static_cast<int>(c)); break;
  case Sys_openat: *result = l.openat(fd_of(a), path_b, static_cast<int>(c), static_cast<int>(d)); break;
  case Sys_close: *result = l.close(fd_of(a)); break;
  case Sys_dup: *result = l.dup(fd_of(a), 0); break;
  case Sys_dup2: *result = l.dup2(fd_of(a), fd_of(b)); break;
  case Sys_dup3: *result = dup3(l, a, b); break;
  case Sys_fcntl:
  case Sys_fcntl64: *result = l.fcntl(fd_of(a), static_cast<int>(b), c); break;
  case Sys_lseek: *result = lseek32(l, a, b, c); break;
  case Sys_llseek: *result = llseek(l, a, b, c, d, e); break;
  case Sys_stat64:
  case Sys_lstat64: *result = l.fstatat(At_fdcwd, ptr<char const>(a), ptr<void>(b), 0); break;
  // The empty path with At_empty_path makes fstatat describe the descriptor itself.
  case Sys_fstat64: *result = l.fstatat(fd_of(a), "", ptr<void>(b), At_empty_path); break;
  case Sys_fstatat64: *result = l.fstatat(fd_of(a), path_b, ptr<void>(c), static_cast<int>(d)); break;
  case Sys_getdents64: *result = l.getdents(fd_of(a), ptr<void>(b), word(c)); break;
  case Sys_ioctl: *result = l.ioctl(fd_of(a), word(b), c); break;
  case Sys_access: *result = l.faccessat(At_fdcwd, ptr<char const>(a), static_cast<int>(b), 0); break;
  case Sys_faccessat: *result = l.faccessat(fd_of(a), path_b, static_cast<int>(c), static_cast<int>(d)); break;
  case Sys_mmap2: *result = l.mmap2(word(a), word(b), word(c), word(d), fd_of(e), word(f)); break;
  case Sys_munmap: *result = l.munmap(word(a), word(b)); break;
  case Sys_mremap: *result = l.mremap(word(a), word(b), word(c), word(d), word(e)); break;
  case Sys_mprotect: *result = l.mprotect(word(a), word(b), word(c)); break;
  // Refused: the break stays where it is, and the C library maps instead.
  case Sys_brk: *result = 0; break;
  // *result stays untouched, and the caller has to answer the number itself.
  default: return false;
  }
  // True says that the number was handled; *result may still be -errno.
  return true;
}
