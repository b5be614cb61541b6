// The gzip writer against an in-memory serial line: every archive must
// decode, through our own uudecode and zlib's inflate, to exactly what was
// written, within the one fixed heap.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gzip_decode.h"
#include "kmon/gzip_writer.h"
#include "kernel_shim.h"

namespace {

std::string line;

void to_line(char const *text, size_t len)
{
  line.append(text, len);
}

// Bytes that deflate can hardly shrink, so the size of the input also drives the size of the
// archive and how its lines break. The fixed seed gives the same bytes on each run.
std::string random_bytes(size_t n)
{
  std::string s(n, '\0');
  unsigned x = 12345;
  for (char &c : s)
    {
      x = x * 1103515245 + 12345;
      // Takes bits 16 to 23, since the low bits of such a generator repeat after a few steps.
      c = char(x >> 16);
    }
  return s;
}

std::string text_bytes(size_t n)
{
  static char const words[] = "Threads [present]: 0x1f kmon tcbdump ready ";
  std::string s;
  // The index is the length so far, so the text cycles through the phrase; the - 1 leaves out its
  // closing NUL.
  while (s.size() < n)
    s += words[s.size() % (sizeof(words) - 1)];
  return s;
}

struct Input
{
  char const *name;
  std::string data;
  size_t chunk;     // bytes per gzip_write; 0: all at once
};

class Gzip_writer_test : public testing::Test
{
protected:
  static constexpr unsigned char Fill = 0xa5;

  void SetUp() override
  {
    line.clear();
    heap.assign(Gzip_heap_size, 0);
    // Must come before the fill below, which overwrites the whole heap and would destroy anything
    // stored there.
    gzip_init(heap.data(), heap.size(), to_line);
    // Bytes no allocation reached keep this pattern.
    std::memset(heap.data(), Fill, heap.size());
  }

  void write_archive(Input const &in)
  {
    ASSERT_EQ(gzip_open("kmon.gz"), 0);
    // For empty data the chunk is 0, but then the loop does not run at all, so the zero step does
    // no harm.
    size_t const chunk = in.chunk ? in.chunk : in.data.size();
    for (size_t i = 0; i < in.data.size(); i += chunk)
      ASSERT_EQ(gzip_write(in.data.data() + i, std::min(chunk, in.data.size() - i)), 0);
    ASSERT_EQ(gzip_close(), 0);
  }

  // Searches down from the top for the last byte that differs from Fill and returns the size up to
  // it, or 0 for an untouched heap. A used byte that happens to hold 0xa5 at the very end makes
  // the result slightly too low.
  size_t heap_high_water() const
  {
    size_t n = heap.size();
    while (n && heap[n - 1] == Fill)
      --n;
    return n;
  }

  std::vector<unsigned char> heap;
};

// Around the first flushes: the header leaves 35 bytes of the first line,
// a full line holds 45.
TEST_F(Gzip_writer_test, archives_decode_to_what_was_written)
{
  Input const inputs[] = {
    { "empty", "", 0 },
    { "1 byte", "x", 0 },
    { "34 bytes", random_bytes(34), 0 },
    { "35 bytes", random_bytes(35), 0 },
    { "36 bytes", random_bytes(36), 0 },
    { "45 bytes", random_bytes(45), 0 },
    { "46 bytes", random_bytes(46), 0 },
    { "10 KiB random", random_bytes(10240), 0 },
    { "10 KiB random in 1000-byte writes", random_bytes(10240), 1000 },
    { "1 MiB zeros", std::string(1 << 20, '\0'), 0 },
    { "text in 1-byte writes", text_bytes(5000), 1 },
  };
  for (Input const &in : inputs)
    {
      SCOPED_TRACE(in.name);
      // Empties the line and refills the heap for each input, so that the high water mark measured
      // below belongs to this archive alone.
      SetUp();
      write_archive(in);
      Uu_archive const a = uu_parse(line);
      EXPECT_EQ(a.name, "kmon.gz");
      ASSERT_FALSE(a.lines.empty());
      // The last line may be short, so it is left out; any other must carry 45 bytes, which is the
      // length character 'M' and 60 characters of data.
      for (size_t i = 0; i + 1 < a.lines.size(); ++i)
        {
          EXPECT_EQ(a.lines[i].size(), 61u) << a.lines[i];
          EXPECT_EQ(a.lines[i][0], 'M');
        }
      for (std::string const &l : a.lines)
        EXPECT_EQ(l.find(' '), std::string::npos) << "a zero value written as a blank: " << l;
      // A gzip header of 10 bytes and a trailer of 8 are the least a member can have, even before
      // its compressed data.
      ASSERT_GE(a.bytes.size(), 18u);
      // The length is given because the literal contains NULs, where a conversion without it would
      // stop.
      EXPECT_EQ(a.bytes.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
      EXPECT_TRUE(gunzip(a.bytes) == in.data) << "the archive decodes to other bytes";
      EXPECT_GT(heap_high_water(), 0u);
      // A mark at the very top would no longer show that the heap had room to spare.
      EXPECT_LT(heap_high_water(), size_t(Gzip_heap_size));
    }
}

TEST_F(Gzip_writer_test, every_archive_starts_with_a_fresh_heap)
{
  // Without the heap's reset the second archive's deflate would not fit.
  for (int i = 0; i < 3; ++i)
    {
      SCOPED_TRACE(i);
      line.clear();
      write_archive({ "again", text_bytes(3000), 0 });
      EXPECT_EQ(gunzip(uu_parse(line).bytes), text_bytes(3000));
    }
}

TEST_F(Gzip_writer_test, an_empty_archive_is_a_valid_member_of_no_bytes)
{
  write_archive({ "empty", "", 0 });
  // 21 characters are the line end of 2, "begin 644 " with 10, the name with 7 and another line
  // end of 2.
  EXPECT_EQ(line.substr(0, 21), "\r\nbegin 644 kmon.gz\r\n");
  EXPECT_EQ(line.substr(line.size() - 10), "\r\n`\r\nend\r\n");
  Uu_archive const a = uu_parse(line);
  EXPECT_EQ(a.bytes.size(), 10u + 2 + 8) << "header, the empty final block, trailer";
  EXPECT_EQ(gunzip(a.bytes), "");
}

TEST_F(Gzip_writer_test, a_closed_archive_takes_nothing)
{
  // Nothing has been opened since gzip_init here; the second pair of calls checks the same refusal
  // after a complete archive.
  EXPECT_EQ(gzip_write("x", 1), -1);
  EXPECT_EQ(gzip_close(), -1);
  write_archive({ "one", "abc", 0 });
  std::string const done = line;
  EXPECT_EQ(gzip_write("x", 1), -1);
  EXPECT_EQ(gzip_close(), -1);
  EXPECT_EQ(line, done) << "nothing written after the end";
}

TEST_F(Gzip_writer_test, a_heap_too_small_for_deflate_panics)
{
  // gzip_init accepts the small heap; the panic comes only when gzip_open makes deflate allocate
  // from it.
  std::vector<unsigned char> small(0x10000);
  gzip_init(small.data(), small.size(), to_line);
  EXPECT_THROW(gzip_open("kmon.gz"), Kernel_panic);
}

}
