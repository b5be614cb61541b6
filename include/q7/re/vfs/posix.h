#pragma once
// The C library's file calls over the program's file system (the_vfs):
// each finds the file through the descriptor table or the path walk, calls
// one operation of it and answers its result or -errno, as the C library's
// system calls do. q7_vfs_libc_files holds them for the system-call
// dispatch.

#include "q7/libc_backends.h"

namespace Vorq::Vfs::Posix {

long openat(int dirfd, char const *path, int flags, int mode);
long close(int fd);
long dup(int fd, int min);
long dup2(int fd, int to);
long fcntl(int fd, int command, long argument);
long readv(int fd, void const *iov, int count);
long writev(int fd, void const *iov, int count);
long pread(int fd, void *buffer, unsigned long length, long long offset);
long long lseek(int fd, long long offset, int whence);
long fstatat(int dirfd, char const *path, void *stat64, int flags);
long getdents(int fd, void *buffer, unsigned long size);
long ioctl(int fd, unsigned long request, long argument);
long faccessat(int dirfd, char const *path, int mode, int flags);
long mmap2(unsigned long address, unsigned long length, unsigned long prot, unsigned long flags,
           int fd, unsigned long page_offset);
long munmap(unsigned long address, unsigned long length);
long mremap(unsigned long old_address, unsigned long old_size, unsigned long new_size,
            unsigned long flags, unsigned long new_address);
long mprotect(unsigned long address, unsigned long length, unsigned long prot);

}

extern "C" q7_libc_files const q7_vfs_libc_files;
