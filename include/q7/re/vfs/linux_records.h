#pragma once
// The records and numbers the C library exchanges with the file layer, in
// the Linux ARM layouts it was built for: the layer fills them for the C
// library's own code, so they must match to the byte on every build.

#include <stddef.h>
#include <stdint.h>

namespace Vorq::Vfs {

// Error numbers, answered negated.
enum Errno : int
{
  Eperm = 1,
  Enoent = 2,
  Eio = 5,
  Ebadf = 9,
  Efault = 14,
  Enomem = 12,
  Eacces = 13,
  Eexist = 17,
  Enotdir = 20,
  Eisdir = 21,
  Einval = 22,
  Emfile = 24,
  Enotty = 25,
  Espipe = 29,
  Erofs = 30,
  Eproto = 71,
  Enoprotoopt = 92,
};

constexpr int At_fdcwd = -100;
constexpr int Access_write = 2;     // faccessat's W_OK

// fcntl commands.
enum Fcntl : int
{
  F_dupfd = 0,
  F_getfd = 1,
  F_setfd = 2,
  F_getfl = 3,
  F_setfl = 4,
  F_setown = 8,
  F_getown = 9,
  F_setsig = 10,
  F_getsig = 11,
  F_dupfd_cloexec = 1030,
};

// ioctl requests.
enum Ioctl : unsigned long
{
  Tcgets = 0x5401,
  Tcsets = 0x5402,
  Tcsetsw = 0x5403,
  Tcsetsf = 0x5404,
  Tiocgwinsz = 0x5413,
  Fionread = 0x541b,
};

struct Iovec
{
  void *base;
  size_t length;
};

// The 104-byte record of the stat64 calls; 64-bit fields 8-aligned as ARM
// lays them out, also on a host that would pack them at 4.
struct Stat64
{
  alignas(8) uint64_t dev;
  uint32_t pad0;
  uint32_t ino32;
  uint32_t mode;
  uint32_t nlink;
  uint32_t uid;
  uint32_t gid;
  alignas(8) uint64_t rdev;
  uint32_t pad1;
  alignas(8) int64_t size;
  uint32_t blksize;
  alignas(8) uint64_t blocks;
  uint32_t atime, atime_nsec;
  uint32_t mtime, mtime_nsec;
  uint32_t ctime, ctime_nsec;
  alignas(8) uint64_t ino;
};
static_assert(sizeof(Stat64) == 104 && offsetof(Stat64, size) == 48 &&
              offsetof(Stat64, blocks) == 64 && offsetof(Stat64, ino) == 96);

enum Mode : uint32_t
{
  Mode_dir = 0040000,
  Mode_regular = 0100000,
};

// The header of a getdents64 record; the name follows at byte 19.
struct Dirent64
{
  alignas(4) uint32_t ino_lo, ino_hi;
  uint32_t off_lo, off_hi;
  uint16_t reclen;
  uint8_t type;
  char name[1];
};
static_assert(offsetof(Dirent64, name) == 19);

enum Dirent_type : uint8_t
{
  Dt_unknown = 0,
  Dt_dir = 4,
  Dt_reg = 8,
};

// Terminal attributes.
struct Termios
{
  uint32_t iflag, oflag, cflag, lflag;
  uint8_t line;
  uint8_t cc[32];
  uint32_t ispeed, ospeed;
};
static_assert(sizeof(Termios) == 60 && offsetof(Termios, cc) == 17);

struct Winsize
{
  uint16_t row, col, xpixel, ypixel;
};

// mmap's protection, flags and mremap's flags.
enum Map_flag : unsigned long
{
  Prot_read = 1,
  Prot_write = 2,
  Prot_exec = 4,
  Map_shared = 0x1,
  Map_private = 0x2,
  Map_fixed = 0x10,
  Map_anonymous = 0x20,
  Map_reserve_only = 0x1000000,
  Mremap_maymove = 1,
  Mremap_fixed = 2,
};

constexpr unsigned long Page_size = 4096;

}
