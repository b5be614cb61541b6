// The C library's file calls, call by call, with what the C library gets.

#include "vfs_fixture.h"

#include "q7/re/vfs/posix.h"

namespace {

using namespace Vfs_test;
namespace Posix = Vorq::Vfs::Posix;

// One mounted name space with one file of 5000 bytes. The standard streams hold 0 to 2, so the
// first open gets descriptor 3.
class Posix_calls : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    name_space_at(0x20, { { "hello.txt", file(std::string(5000, 'h')) } });
    initial_cap("rom", 0x20);
    make_vfs();
  }
  // Goes through writev with a single buffer, and returns the byte count or the negative error.
  // Iovec wants a pointer to non-const, hence the cast.
  long write(int fd, char const *text)
  {
    Iovec const v{ const_cast<char *>(text), strlen(text) };
    return Posix::writev(fd, &v, 1);
  }
  // Each call does a new lookup and makes a file of its own; sharing a file takes dup.
  long open_hello() { return Posix::openat(At_fdcwd, "rom/hello.txt", 0, 0); }
};

TEST_F(Posix_calls, descriptors_that_are_not_open_are_bad)
{
  // 3 lies inside the table but nothing is open there yet, 50 is the first number past the table.
  for (int fd : { -1, 3, 50, 99, 1000 })
    {
      char c;
      Iovec const v{ &c, 1 };
      Stat64 st;
      EXPECT_EQ(Posix::close(fd), -Ebadf) << fd;
      EXPECT_EQ(Posix::readv(fd, &v, 1), -Ebadf) << fd;
      EXPECT_EQ(Posix::writev(fd, &v, 1), -Ebadf) << fd;
      EXPECT_EQ(Posix::lseek(fd, 0, 0), -Ebadf) << fd;
      EXPECT_EQ(Posix::fstatat(fd, "", &st, 0x1000), -Ebadf) << fd;
      EXPECT_EQ(Posix::fcntl(fd, F_getfl, 0), -Ebadf) << fd;
      EXPECT_EQ(Posix::dup(fd, 0), -Ebadf) << fd;
      EXPECT_EQ(Posix::ioctl(fd, Fionread, long(&c)), -Ebadf) << fd;
      EXPECT_EQ(Posix::getdents(fd, &c, 1), -Ebadf) << fd;
    }
  long const fd = open_hello();
  ASSERT_EQ(fd, 3);
  EXPECT_EQ(Posix::close(int(fd)), 0);
  EXPECT_EQ(Posix::close(int(fd)), -Ebadf);
}

TEST_F(Posix_calls, the_standard_streams)
{
  EXPECT_EQ(write(1, "out "), 4);
  EXPECT_EQ(Posix::lseek(1, 0, 1), -Espipe);
  EXPECT_EQ(Posix::fcntl(1, F_getfl, 0), 2);
  EXPECT_EQ(Posix::close(1), 0);
  // Closing 1 leaves 2 working. The refused text must not reach the log, which is why the log is
  // compared as a whole at the end.
  EXPECT_EQ(write(1, "lost"), -Ebadf);
  EXPECT_EQ(write(2, "err"), 3);
  EXPECT_EQ(log.text, "out err");
}

TEST_F(Posix_calls, fcntl_commands)
{
  // The order of the F_dupfd rows matters, since their copies stay open: from 0 the first free
  // number is 3, from 10 it is 10, and the next request from 10 finds that taken and gets 11. 50
  // is past the table.
  struct Case { int command; long argument; long result; };
  Case const cases[] = {
    { F_getfd, 0, 0 }, { F_setfd, 1, 0 }, { F_getown, 0, 0 }, { F_getsig, 0, 0 },
    { F_getfl, 0, 2 }, { F_setfl, 0, 0 }, { 5, 0, -Einval }, { F_setown, 0, -Einval },
    { F_setsig, 0, -Einval }, { 12, 0, -Einval }, { 1029, 0, -Einval }, { 1031, 0, -Einval },
    { -1, 0, -Einval },
    { F_dupfd, 0, 3 }, { F_dupfd, 10, 10 }, { F_dupfd_cloexec, 10, 11 }, { F_dupfd, 50, -Einval },
  };
  for (Case const &c : cases)
    EXPECT_EQ(Posix::fcntl(2, c.command, c.argument), c.result) << c.command;
}

TEST_F(Posix_calls, dup_and_dup2_share_the_file)
{
  long const fd = open_hello();
  char buf[100];
  Iovec const v{ buf, 100 };
  ASSERT_EQ(Posix::readv(int(fd), &v, 1), 100);
  long const copy = Posix::dup(int(fd), 0);
  EXPECT_EQ(copy, 4);
  // The read through fd moved the position to 100, and the copy sees it because both numbers refer
  // to one file. The same holds for 1 after dup2 has replaced the log stream there.
  EXPECT_EQ(Posix::lseek(int(copy), 0, 1), 100);
  EXPECT_EQ(Posix::dup2(int(fd), 1), 1);
  EXPECT_EQ(Posix::lseek(1, 0, 1), 100);
  EXPECT_EQ(Posix::dup2(int(fd), int(fd)), fd);
  // A target past the table is -Ebadf here, while F_dupfd with 50 gives -Einval.
  EXPECT_EQ(Posix::dup2(int(fd), 50), -Ebadf);
}

TEST_F(Posix_calls, a_boot_module_file_is_read_only_and_reports_what_is_left)
{
  long const fd = open_hello();
  EXPECT_EQ(write(int(fd), "x"), -Erofs);
  EXPECT_EQ(Posix::lseek(int(fd), 0, 2), 5000);
  EXPECT_EQ(Posix::lseek(int(fd), 4096, 0), 4096);
  int left = 0;
  EXPECT_EQ(Posix::ioctl(int(fd), Fionread, long(&left)), 0);
  // 5000 bytes less the position 4096 leaves 904.
  EXPECT_EQ(left, 904);
  char c;
  EXPECT_EQ(Posix::pread(int(fd), &c, 1, 4999), 1);
  EXPECT_EQ(Posix::pread(int(fd), &c, 1, -1), -Einval);
  // pread took the last byte, at 4999, without moving the position.
  EXPECT_EQ(Posix::lseek(int(fd), 0, 1), 4096);
}

TEST_F(Posix_calls, the_48th_open_finds_the_table_full)
{
  // The table has 50 entries and the streams hold three, which leaves 47, numbered 3 to 49.
  for (int i = 0; i < 47; ++i)
    ASSERT_EQ(open_hello(), 3 + i);
  unsigned const looked_up = lookups;
  EXPECT_EQ(open_hello(), -Emfile);
  // The name is looked up before a descriptor is sought, so even the refused open costs one
  // lookup.
  EXPECT_EQ(lookups, looked_up + 1);
  // The file made for it went again, with its slot.
  Q7::Cap const probe = alloc->alloc();
  // A count of 1 is the probe's own; a reference left by the failed open would show here.
  EXPECT_EQ(count_of(probe.cap()), 1u);
}

// Out of slots, an open says so (and not that the file is missing); what
// it took goes back.
TEST_F(Posix_calls, without_capability_slots_an_open_fails_with_enomem_and_leaks_nothing)
{
  // Empties the allocator: alloc returns an invalid capability once no slot is left.
  std::vector<Q7::Cap> taken;
  for (Q7::Cap c = alloc->alloc(); c.is_valid(); c = alloc->alloc())
    taken.push_back(c);
  EXPECT_EQ(open_hello(), -Enomem);
  EXPECT_EQ(Posix::faccessat(At_fdcwd, "rom/hello.txt", 4, 0), -Enomem);
  for (Q7::Cap c : taken)
    alloc->free(c, Q7::Cap(), 0);
  // Counts the free slots by taking them all again. One that either failed call kept would make
  // this fewer than before.
  size_t free_slots = 0;
  for (Q7::Cap c = alloc->alloc(); c.is_valid(); c = alloc->alloc())
    ++free_slots;
  EXPECT_EQ(free_slots, taken.size());
}

TEST_F(Posix_calls, access_checks)
{
  // Mode 0 asks only whether the path resolves. Mode 2 is refused for the directory as well as the
  // file, while 4 is granted for both.
  struct Case { char const *path; int mode; long result; };
  Case const cases[] = {
    { "rom", 0, 0 }, { "rom", 4, 0 }, { "rom", 2, -Eacces }, { "rom/hello.txt", 4, 0 },
    { "rom/hello.txt", 2, -Eacces }, { "rom/missing", 0, -Enoent }, { "nothing", 0, -Enoent },
  };
  for (Case const &c : cases)
    EXPECT_EQ(Posix::faccessat(At_fdcwd, c.path, c.mode, 0), c.result) << c.path << c.mode;
}

}
