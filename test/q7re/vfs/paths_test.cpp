// Paths: where a walk starts, the mount tree, the root's first component
// and what a name space is asked.

#include "vfs_fixture.h"

#include "q7/re/vfs/posix.h"

namespace {

using namespace Vfs_test;
namespace Posix = Vorq::Vfs::Posix;

// Slot 0x20 holds the name space behind "rom", slot 0x21 a 4096-byte file that two initial
// capabilities name. Both slots lie below First_free_slot, so the allocator does not hand them
// out.
class Paths : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    // The maker of "sub" runs at lookup, not here: it sets up a nested name space in whatever slot
    // the client asked for.
    name_space_at(0x20, { { "hello.txt", file(std::string(5000, 'h')) },
                          { "sub", [this](unsigned s) { name_space_at(s, { { "x", file("x") } }); } } });
    initial_cap("rom", 0x20);
    file_at(0x21, std::string(4096, 'k'));
    initial_cap("kip", 0x21);
    initial_cap("abcdefghijklmnop", 0x21);
    make_vfs();
  }

  // The status of what path opens, or the error.
  long stat(char const *path, Stat64 *st)
  {
    long const fd = Posix::openat(At_fdcwd, path, 0, 0);
    if (fd < 0)
      return fd;
    // The empty path asks about fd itself, so path is walked once, by openat. The result waits
    // until close has given the descriptor back for the next case.
    long const r = Posix::fstatat(int(fd), "", st, 0x1000);
    Posix::close(int(fd));
    return r;
  }
};

// mode and size are compared only in rows whose result is 0.
struct Path_case
{
  char const *path;
  long result;
  uint32_t mode;
  int64_t size;
};

// Name spaces and the root report 0x41c0 and size 0, files 0x81a4 and their byte count. ".rom"
// fails because a dot is dropped only as a whole component, and the 17-letter name must not match
// the 16-letter capability it begins with.
TEST_F(Paths, each_path_opens_what_it_names_or_nothing)
{
  // 300 characters are tried both as the first component and below a mount, since different
  // lookups answer there; either way the result is plain -Enoent.
  std::string const long_name(300, 'a');
  std::string const long_in_rom = "rom/" + long_name;
  Path_case const cases[] = {
    { "/", 0, 0x41c0, 0 },
    { "", 0, 0x41c0, 0 },
    { "rom", 0, 0x41c0, 0 },
    { "kip", 0, 0x81a4, 4096 },
    { "rom/hello.txt", 0, 0x81a4, 5000 },
    { "//rom///hello.txt", 0, 0x81a4, 5000 },
    { "./rom/hello.txt", 0, 0x81a4, 5000 },
    { "/rom/hello.txt", 0, 0x81a4, 5000 },
    { "rom/../hello.txt", -Enoent, 0, 0 },
    { "rom/missing", -Enoent, 0, 0 },
    { "missing", -Enoent, 0, 0 },
    { ".rom/hello.txt", -Enoent, 0, 0 },
    { "abcdefghijklmnopq", -Enoent, 0, 0 },
    { "abcdefghijklmnop", 0, 0x81a4, 4096 },
    { long_name.c_str(), -Enoent, 0, 0 },
    { long_in_rom.c_str(), -Enoent, 0, 0 },
  };
  for (Path_case const &c : cases)
    {
      Stat64 st{};
      EXPECT_EQ(stat(c.path, &st), c.result) << c.path;
      if (c.result)
        continue;
      EXPECT_EQ(st.mode, c.mode) << c.path;
      EXPECT_EQ(st.size, c.size) << c.path;
    }
}

TEST_F(Paths, a_failed_lookup_gives_its_slot_back)
{
  // Notes which slot comes next without keeping it. Had the failed open kept that slot, the second
  // alloc could not return it.
  Q7::Cap const next = alloc->alloc();
  alloc->free(next, Q7::Cap(), 0);
  Stat64 st;
  EXPECT_EQ(stat("rom/missing", &st), -Enoent);
  Q7::Cap const again = alloc->alloc();
  EXPECT_EQ(again, next);
}

TEST_F(Paths, a_descriptor_that_is_not_open_starts_no_walk)
{
  // 7 is inside the descriptor table but not open; 50 is the first number past its end.
  for (int dirfd : { -1, 7, 50 })
    EXPECT_EQ(Posix::openat(dirfd, "rom", 0, 0), -Ebadf) << dirfd;
  EXPECT_EQ(Posix::openat(At_fdcwd, nullptr, 0, 0), -Efault);
}

// A directory opened below the root answers relative paths itself; the
// root's mount node would send them back to the root.
TEST_F(Paths, a_path_relative_to_a_directory_descriptor_is_looked_up_there)
{
  long const rom = Posix::openat(At_fdcwd, "rom", 0, 0);
  ASSERT_GE(rom, 3);
  Stat64 st;
  EXPECT_EQ(Posix::fstatat(int(rom), "hello.txt", &st, 0), 0);
  EXPECT_EQ(st.size, 5000);
  // "rom" does exist at the root, so -Enoent proves that the lookup stayed inside the directory.
  EXPECT_EQ(Posix::fstatat(int(rom), "rom", &st, 0), -Enoent);
  long const sub = Posix::openat(int(rom), "sub", 0, 0);
  ASSERT_GE(sub, 3);
  EXPECT_EQ(Posix::fstatat(int(sub), "x", &st, 0), 0);
  EXPECT_EQ(st.size, 1);
}

TEST_F(Paths, a_file_is_no_directory_to_open_below)
{
  long const fd = Posix::openat(At_fdcwd, "kip", 0, 0);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(Posix::openat(int(fd), "rom", 0, 0), -Enotdir);
  // With At_fdcwd an empty path opens the root; below a file even that is refused.
  EXPECT_EQ(Posix::openat(int(fd), "", 0, 0), -Enotdir);
}

TEST_F(Paths, a_file_keeps_the_first_79_characters_of_its_path_as_its_name)
{
  // 3 + 100 + 9 makes 112 characters. The name keeps the path as written, so it ends up as "rom"
  // and 76 slashes.
  std::string path = "rom" + std::string(100, '/') + "hello.txt";
  Ref<File> f;
  ASSERT_EQ(fs->get_root()->openat(path.c_str(), 0, 0, &f), 0);
  EXPECT_EQ(std::string(f->name()), path.substr(0, 79));
  ASSERT_EQ(fs->get_root()->openat("kip", 0, 0, &f), 0);
  EXPECT_STREQ(f->name(), "kip");
  EXPECT_EQ(f->mount_node.get(), fs->mount_root().get());
}

// The mount tree alone: "./x" is x, ".x" stays.
TEST_F(Paths, find_mount_skips_a_leading_dot_component_only)
{
  Ref<Mount_node> root = fs->mount_root();
  // The node is hung into the tree by hand, with the root directory mounted on it, so that
  // find_mount has one component to match.
  Ref<Mount_node> a(new Mount_node);
  a->name = strdup("a");
  a->mounted = fs->get_root();
  root->first_child = a;
  // rest is the part of the path left over after the matched nodes. "ab/x" shows that names match
  // as whole components, "x/a" that matching stops at the first component without a node.
  struct Case { char const *path; char const *rest; Mount_node *deepest; Mount_node *mounted; };
  Case const cases[] = {
    { "./x", "x", root.get(), root.get() },
    { ".x", ".x", root.get(), root.get() },
    { ".", "", root.get(), root.get() },
    { "a//x", "x", a.get(), a.get() },
    { "./a/x", "x", a.get(), a.get() },
    { "ab/x", "ab/x", root.get(), root.get() },
    { "x/a", "x/a", root.get(), root.get() },
  };
  for (Case const &c : cases)
    {
      Ref<Mount_node> deepest, mounted;
      Path_rest const r = find_mount(root, c.path, &deepest, &mounted);
      EXPECT_EQ(std::string(r.text, r.length), c.rest) << c.path;
      EXPECT_EQ(deepest.get(), c.deepest) << c.path;
      EXPECT_EQ(mounted.get(), c.mounted) << c.path;
    }
  // Cuts both links again, so that the fixture tears down the mount tree it built and a no longer
  // holds the root directory.
  root->first_child.reset();
  a->mounted.reset();
}

}
