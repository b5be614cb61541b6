// Standard output and standard error go to the program's log until the file
// layer gives the program descriptors of its own.

#include "dispatch.h"
#include "linux_abi.h"
#include <q7/libc_backends.h>

using namespace Linux_abi;

namespace {

bool is_log_stream(long fd) { return fd == Stdout_fd || fd == Stderr_fd; }

} // namespace

long Libc_dispatch::write(long fd, long text, long length)
{
  if (!is_log_stream(fd))
    return -Ebadf;
  if (length < 0)
    return -Einval;
  if (length == 0)
    return 0;
  if (text == 0)
    return -Efault;
  return q7_libc_log_write(reinterpret_cast<char const *>(text),
                           static_cast<unsigned long>(length));
}

// A short piece ends the gathering as it ends a Linux writev: the caller
// learns how much went out and writes the rest again.
long Libc_dispatch::writev(long fd, long vector, long count)
{
  if (!is_log_stream(fd))
    return -Ebadf;
  if (count < 0 || count > Iov_max)
    return -Einval;
  if (count > 0 && vector == 0)
    return -Efault;
  auto const *iov = reinterpret_cast<Iovec const *>(vector);
  long total = 0;
  for (long i = 0; i < count; ++i) {
    if (iov[i].length == 0)
      continue;
    long const n = write(fd, reinterpret_cast<long>(iov[i].base),
                         static_cast<long>(iov[i].length));
    if (n < 0)
      return total > 0 ? total : n;
    total += n;
    if (static_cast<unsigned long>(n) < iov[i].length)
      break;
  }
  return total;
}

// The log behaves as a terminal, so that the C library line-buffers
// standard output: a program that waits for ever still shows its last line.
long Libc_dispatch::ioctl(long fd, long request, long argument)
{
  if (!is_log_stream(fd))
    return -Ebadf;
  if (static_cast<unsigned long>(request) != Tiocgwinsz)
    return -Enotty;
  if (argument == 0)
    return -Efault;
  *reinterpret_cast<Winsize *>(argument) = Winsize{};
  return 0;
}
