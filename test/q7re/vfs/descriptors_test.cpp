// The descriptor table: where new descriptors go, what an empty or
// foreign slot answers, and the working directory.

#include "vfs_fixture.h"

namespace {

using namespace Vfs_test;

// Descriptor numbers tested against a Vfs whose slots 0 to 2 already hold the log stream, so the
// first number a test can get is 3. The files put into the table are interchangeable: only their
// numbers matter, and they share one one-byte dataspace.
class Descriptors : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    make_vfs();
    file_at(0x40, "x");
  }
  // A capability is its slot number shifted left by 12. Each call makes a new file object over the
  // same slot.
  Ref<File> a_file() { return Ref<File>(new Dataspace_file(Q7::Cap(0x40 << 12))); }
};

TEST_F(Descriptors, the_standard_streams_share_one_log_stream_and_the_lowest_free_slot_comes_next)
{
  Ref<File> out = fs->get_file(1);
  ASSERT_TRUE(out);
  EXPECT_EQ(fs->get_file(0).get(), out.get());
  EXPECT_EQ(fs->get_file(2).get(), out.get());
  EXPECT_EQ(fs->alloc_fd(a_file()), 3);
  EXPECT_EQ(fs->alloc_fd(a_file()), 4);
  // With 4 still open, the freed 3 is found first, and the search after that skips 4 and gives 5.
  EXPECT_TRUE(fs->free_fd(3));
  EXPECT_EQ(fs->alloc_fd(a_file()), 3);
  EXPECT_EQ(fs->alloc_fd(a_file()), 5);
}

TEST_F(Descriptors, a_full_table_answers_emfile_until_a_slot_is_freed)
{
  for (int fd = 3; fd < Vfs::Max_fds; ++fd)
    ASSERT_EQ(fs->alloc_fd(a_file()), fd);
  EXPECT_EQ(fs->alloc_fd(a_file()), -Emfile);
  // 49 is the last slot of the table: 50 is already refused by set_fd below.
  EXPECT_TRUE(fs->free_fd(49));
  EXPECT_EQ(fs->alloc_fd(a_file()), 49);
}

TEST_F(Descriptors, descriptors_outside_the_table_or_not_open_are_empty)
{
  for (int fd : { -1, 3, 49, 50, 1000 })
    {
      EXPECT_FALSE(fs->get_file(fd)) << fd;
      EXPECT_FALSE(fs->free_fd(fd)) << fd;
    }
  Ref<File> previous;
  EXPECT_EQ(fs->set_fd(50, a_file(), &previous), -Ebadf);
  EXPECT_EQ(fs->set_fd(-1, a_file(), &previous), -Ebadf);
}

// Without a file nothing is reserved: a number that stayed empty would be
// handed out again by the next search.
TEST_F(Descriptors, alloc_fd_without_a_file_is_refused)
{
  EXPECT_EQ(fs->alloc_fd(Ref<File>()), -Einval);
  EXPECT_EQ(fs->alloc_fd(a_file()), 3);
}

TEST_F(Descriptors, a_minimum_above_the_hint_leaves_the_lower_slots_to_later_searches)
{
  EXPECT_EQ(fs->alloc_fd(a_file(), 10), 10);
  EXPECT_EQ(fs->alloc_fd(a_file(), 10), 11);
  EXPECT_EQ(fs->alloc_fd(a_file()), 3);
  // 2 is taken by a stream and 3 by the line before, so a minimum of 2 ends at 4.
  EXPECT_EQ(fs->alloc_fd(a_file(), 2), 4);
}

TEST_F(Descriptors, closing_every_standard_stream_keeps_the_stream_alive)
{
  File *stream = fs->get_file(1).get();
  // The temporary reference from get_file is gone by now, so the count holds just the lasting
  // owners: the three descriptors and at least one more.
  int const refs = stream->ref_count();
  for (int fd = 0; fd < 3; ++fd)
    EXPECT_TRUE(fs->free_fd(fd));
  EXPECT_EQ(stream->ref_count(), refs - 3);
  EXPECT_GT(stream->ref_count(), 0);
}

TEST_F(Descriptors, the_working_directory_starts_at_the_root_and_ignores_an_empty_file)
{
  EXPECT_EQ(fs->get_cwd().get(), fs->get_root().get());
  fs->set_cwd(Ref<File>());
  EXPECT_EQ(fs->get_cwd().get(), fs->get_root().get());
}

}
