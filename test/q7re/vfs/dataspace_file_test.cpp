// Read-only dataspace files: reads in pieces, seeking, what is left to
// read, and the status record.

#include "vfs_fixture.h"

#include "q7/re/vfs/dataspace_file.h"

namespace {

using namespace Vfs_test;

class Ds_file : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    make_vfs();
  }
  // A file of n bytes counting up, in a slot of the allocator.
  Ref<Dataspace_file> file_of(size_t n)
  {
    std::string bytes(n, 0);
    for (size_t i = 0; i < n; ++i)
      bytes[i] = char('a' + i % 26);
    Q7::Cap const slot = alloc->alloc();
    file_at(slot_of(slot.cap()), bytes);
    return Ref<Dataspace_file>(new Dataspace_file(slot));
  }
  long read(File &f, char *buf, size_t n)
  {
    Iovec const v{ buf, n };
    return f.readv(&v, 1);
  }
};

TEST_F(Ds_file, a_5000_byte_file_reads_as_4096_904_and_0)
{
  Ref<Dataspace_file> f = file_of(5000);
  char buf[4096];
  EXPECT_EQ(read(*f, buf, sizeof(buf)), 4096);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[4095], char('a' + 4095 % 26));
  int left = -1;
  EXPECT_EQ(f->ioctl(Fionread, long(&left)), 0);
  EXPECT_EQ(left, 904);
  EXPECT_EQ(read(*f, buf, sizeof(buf)), 904);
  EXPECT_EQ(buf[903], char('a' + 4999 % 26));
  EXPECT_EQ(read(*f, buf, sizeof(buf)), 0);
  EXPECT_EQ(f->lseek64(0, 1), 5000);
}

TEST_F(Ds_file, seeking)
{
  Ref<Dataspace_file> f = file_of(5000);
  struct Case { int64_t offset; int whence; int64_t result; int64_t position; };
  Case const cases[] = {
    { 100, 0, 100, 100 }, { -1, 0, -Einval, 100 }, { 10, 1, 110, 110 }, { -111, 1, -Einval, 110 },
    { 0, 2, 5000, 5000 }, { 5, 2, 5005, 5005 }, { -5000, 2, 0, 0 }, { 0, 3, -Einval, 0 },
    { INT64_MAX, 2, -Einval, 0 },
  };
  for (Case const &c : cases)
    {
      EXPECT_EQ(f->lseek64(c.offset, c.whence), c.result) << c.offset << " " << c.whence;
      EXPECT_EQ(f->lseek64(0, 1), c.position) << c.offset << " " << c.whence;
    }
}

// Past the end there is nothing to copy and nothing left: neither a read
// nor the count may reach behind the mapping.
TEST_F(Ds_file, past_the_end_reads_give_0_and_nothing_is_left)
{
  Ref<Dataspace_file> f = file_of(5000);
  char buf[64];
  memset(buf, 'z', sizeof(buf));
  ASSERT_EQ(f->lseek64(6000, 0), 6000);
  EXPECT_EQ(read(*f, buf, sizeof(buf)), 0);
  EXPECT_EQ(buf[0], 'z');
  int left = -1;
  EXPECT_EQ(f->ioctl(Fionread, long(&left)), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(f->lseek64(0, 1), 6000);
}

TEST_F(Ds_file, an_empty_file_reads_as_0_bytes_without_a_mapping)
{
  Ref<Dataspace_file> f = file_of(0);
  char buf[8];
  EXPECT_EQ(read(*f, buf, sizeof(buf)), 0);
  EXPECT_FALSE(map->regions().root());
}

TEST_F(Ds_file, preadv_stops_at_the_end_and_leaves_later_vectors_alone)
{
  Ref<Dataspace_file> f = file_of(5000);
  char a[10], b[10];
  memset(b, 'z', sizeof(b));
  Iovec const v[] = { { a, 10 }, { b, 10 } };
  EXPECT_EQ(f->preadv(v, 2, 4995), 5);
  EXPECT_EQ(a[0], char('a' + 4995 % 26));
  EXPECT_EQ(b[0], 'z');
  EXPECT_EQ(f->preadv(v, 0, 0), 0);
  EXPECT_EQ(f->lseek64(0, 1), 0);
}

TEST_F(Ds_file, one_mapping_serves_every_read_and_goes_with_the_file)
{
  Ref<Dataspace_file> f = file_of(5000);
  char buf[100];
  read(*f, buf, 100);
  read(*f, buf, 100);
  auto const regions = [&] {
    unsigned n = 0;
    map->regions().find_first([&](Map::Record const *) { ++n; return false; });
    return n;
  };
  EXPECT_EQ(regions(), 1u);
  Q7::Cap const ds = f->data_space();
  f.reset();
  EXPECT_EQ(regions(), 0u);
  EXPECT_EQ(count_of(ds.cap()), 0u);
}

// A read maps the 64-KiB blocks it touches, each in one request, into a
// mapping aligned to them; a block is asked for once, also where its
// server refused (the loader's faults then serve it).
TEST_F(Ds_file, reads_map_the_blocks_they_touch_once_each)
{
  enum : uint64_t { Block = 0x10000 };
  Ref<Dataspace_file> f = file_of(3 * Block + 100);
  std::shared_ptr<Dataspace> ds = dataspaces.at(slot_of(f->data_space().cap()));
  ds->maps = true;
  char buf[4096];
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(read(*f, buf, sizeof(buf)), 4096);
  using Mapped = std::vector<std::pair<uint64_t, unsigned>>;
  EXPECT_EQ(ds->mapped, (Mapped{ { 0, 16 } }));
  map->regions().find_first([](Map::Record const *r) {
    EXPECT_EQ(r->range.start % Block, 0u);
    return false;
  });

  ASSERT_EQ(f->lseek64(3 * Block - 10, 0), int64_t(3 * Block - 10));
  EXPECT_EQ(read(*f, buf, 200), 110);
  EXPECT_EQ(buf[109], char('a' + (3 * Block + 99) % 26));
  EXPECT_EQ(ds->mapped, (Mapped{ { 0, 16 }, { 2 * Block, 16 }, { 3 * Block, 12 } }));

  ds->maps = false;
  ASSERT_EQ(f->lseek64(Block, 0), int64_t(Block));
  EXPECT_EQ(read(*f, buf, 10), 10);
  EXPECT_EQ(read(*f, buf, 10), 10);
  EXPECT_EQ(buf[0], char('a' + (Block + 10) % 26));
  EXPECT_EQ(ds->mapped.size(), 3u);
}

// A file smaller than a block is aligned to its own size, and mapped in
// as few requests as that allows.
TEST_F(Ds_file, a_small_file_is_mapped_in_one_piece)
{
  Ref<Dataspace_file> f = file_of(5000);
  std::shared_ptr<Dataspace> ds = dataspaces.at(slot_of(f->data_space().cap()));
  ds->maps = true;
  char buf[10];
  ASSERT_EQ(read(*f, buf, sizeof(buf)), 10);
  using Mapped = std::vector<std::pair<uint64_t, unsigned>>;
  EXPECT_EQ(ds->mapped, (Mapped{ { 0, 13 } }));
}

TEST_F(Ds_file, writes_are_refused_and_other_requests_are_not_for_terminals)
{
  Ref<Dataspace_file> f = file_of(10);
  char buf[4] = "abc";
  Iovec const v{ buf, 3 };
  EXPECT_EQ(f->writev(&v, 1), -Erofs);
  EXPECT_EQ(f->ioctl(Tcgets, long(buf)), -Enotty);
  EXPECT_EQ(f->ioctl(Fionread, 0), -Efault);
  EXPECT_EQ(f->get_status_flags(), 0);
}

// Blocks count 512-byte sectors, and a file keeps its inode number.
TEST_F(Ds_file, the_status_record)
{
  Ref<Dataspace_file> f = file_of(5000);
  Stat64 st;
  memset(&st, 0x5a, sizeof(st));
  ASSERT_EQ(f->fstat64(&st), 0);
  EXPECT_EQ(st.mode, 0100644u);
  EXPECT_EQ(st.size, 5000);
  EXPECT_EQ(st.blksize, 4096u);
  EXPECT_EQ(st.blocks, 16u);
  EXPECT_EQ(st.dev, f->data_space().cap());
  EXPECT_EQ(st.nlink, 0u);
  EXPECT_EQ(st.mtime, 0u);
  uint64_t const ino = st.ino;
  ASSERT_EQ(f->fstat64(&st), 0);
  EXPECT_EQ(st.ino, ino);
  Ref<Dataspace_file> g = file_of(1);
  ASSERT_EQ(g->fstat64(&st), 0);
  EXPECT_NE(st.ino, ino);
}

}
