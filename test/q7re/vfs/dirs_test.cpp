// Listings: the root over the initial capabilities and a name space's
// ".dirinfo".

#include "vfs_fixture.h"

#include <utility>

namespace {

using namespace Vfs_test;

// The records of a getdents answer as {name, type, record length}.
struct Entry
{
  std::string name;
  // The d_type of the record: 4 is a directory, 8 a regular file, 0 unknown.
  int type;
  // 19 bytes of fixed fields, the name and its zero, rounded up to 4: "abc" gives 23, so 24;
  // "hello" gives 25, so 28.
  unsigned reclen;
  bool operator==(Entry const &o) const
  {
    return name == o.name && type == o.type && reclen == o.reclen;
  }
};

// Steps through the buffer by the lengths in the records themselves, as a caller of getdents does,
// so a wrong length spoils the entries after it too.
std::vector<Entry> entries(char const *buf, long n)
{
  std::vector<Entry> out;
  for (long at = 0; at < n;)
    {
      Dirent64 const *d = reinterpret_cast<Dirent64 const *>(buf + at);
      out.push_back(Entry{ d->name, d->type, d->reclen });
      EXPECT_EQ(d->ino_lo, 1u);
      at += d->reclen;
    }
  return out;
}

// Lets a failed comparison print entries as name/type/length instead of raw bytes.
std::ostream &operator<<(std::ostream &o, Entry const &e)
{
  return o << e.name << "/" << e.type << "/" << e.reclen;
}

// Three initial capabilities of different kinds: "rom" is a name space, "kip" a dataspace, and
// "log" an object that answers with an error whatever it is asked. The ".dirinfo" of "rom" is made
// by a callback from dirinfo and dirinfo_size, so a test sets these two first and then opens and
// lists.
class Dirs : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    name_space_at(0x20, { { ".dirinfo", [this](unsigned s) { file_at(s, dirinfo, dirinfo_size); } } });
    initial_cap("rom", 0x20);
    file_at(0x21, "kip");
    initial_cap("kip", 0x21);
    k.objects[0x22] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{ q7_msgtag(-39, 0, 0, 0) }; };
    initial_cap("log", 0x22);
    make_vfs();
  }
  Ref<File> open(char const *path)
  {
    Ref<File> f;
    EXPECT_EQ(fs->get_root()->openat(path, 0, 0, &f), 0) << path;
    return f;
  }
  // An error and the end of the listing both come back as an empty vector; a test that must tell
  // them apart passes n for the raw result.
  std::vector<Entry> list(File &dir, unsigned long size, long *n = nullptr)
  {
    std::vector<char> buf(size);
    long const r = dir.getdents(buf.data(), size);
    if (n)
      *n = r;
    return entries(buf.data(), r > 0 ? r : 0);
  }

  std::string dirinfo;
  uint64_t dirinfo_size = ~0ull;
};

TEST_F(Dirs, the_root_lists_its_entries_typed_by_their_protocols_then_ends_then_starts_again)
{
  std::vector<Entry> const all = { { "rom", 4, 24 }, { "kip", 8, 24 }, { "log", 0, 24 } };
  Ref<File> root = fs->get_root();
  EXPECT_EQ(list(*root, 4096), all);
  long n;
  EXPECT_TRUE(list(*root, 4096, &n).empty());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(list(*root, 4096), all);
}

// A buffer too small for the next record says so instead of looking like
// the end of the listing.
TEST_F(Dirs, the_root_listing_in_a_small_buffer_goes_on_where_it_stopped)
{
  Ref<File> root = fs->get_root();
  long n;
  EXPECT_TRUE(list(*root, 10, &n).empty());
  EXPECT_EQ(n, -Einval);
  // Two records of 24 bytes take 48 of the 50; the third waits for the next call.
  EXPECT_EQ(list(*root, 50), (std::vector<Entry>{ { "rom", 4, 24 }, { "kip", 8, 24 } }));
  EXPECT_EQ(list(*root, 50), (std::vector<Entry>{ { "log", 0, 24 } }));
}

TEST_F(Dirs, root_lookups_match_whole_names_of_at_most_16_characters)
{
  initial_cap("abcdefghijklmnop", 0x21);
  initial_cap("gone", 0xfffff800 >> 12);
  // The entry's value is written directly because a slot number cannot carry it: 0xfffff800
  // shifted right by 12 and back loses the 0x800. An entry with this value must count as missing.
  caps[caps.size() - 2].cap = 0xfffff800;
  make_vfs();
  struct Case { char const *path; int access; };
  Case const cases[] = {
    { "abcdefghijklmnop", 0 }, { "abcdefghijklmnopq", -Enoent }, { "abcdefghijklmno", -Enoent },
    { "ro", -Enoent }, { "romx", -Enoent }, { "gone", -Enoent }, { "", -Enoent },
    { "/rom", -Enoent }, { "kip", 0 }, { "kip/", 0 },
  };
  Ref<File> root = fs->get_root();
  for (Case const &c : cases)
    {
      EXPECT_EQ(root->faccessat(c.path, 4, 0), c.access) << c.path;
      EXPECT_EQ(root->faccessat(c.path, 0, 0), c.access) << c.path;
      // Asking to write is refused only for a name that exists; a missing one still answers
      // -Enoent.
      EXPECT_EQ(root->faccessat(c.path, 2, 0), c.access ? c.access : -Eacces) << c.path;
    }
}

TEST_F(Dirs, an_empty_path_is_the_directory_itself)
{
  Ref<File> root = fs->get_root();
  Ref<File> f;
  EXPECT_EQ(root->get_entry("", 0, 0, &f), 0);
  EXPECT_EQ(f.get(), root.get());
  Ref<File> rom = open("rom");
  EXPECT_EQ(rom->get_entry("", 0, 0, &f), 0);
  EXPECT_EQ(f.get(), rom.get());
  Stat64 st;
  // The fill shows fields that fstat64 leaves unset: the zeroes expected below have to be written.
  memset(&st, 0x5a, sizeof(st));
  EXPECT_EQ(rom->fstat64(&st), 0);
  // 040700 in octal: a directory open to its owner alone.
  EXPECT_EQ(st.mode, 0x41c0u);
  EXPECT_EQ(st.ino, 1u);
  EXPECT_EQ(st.nlink, 0u);
  EXPECT_EQ(st.blksize, 0u);
}

struct Dirinfo_case
{
  char const *what;
  std::string text;
  unsigned long buffer;
  // What two calls in a row return with the same buffer size; an empty second means the listing
  // had ended.
  std::vector<Entry> first, second;
};

class Dirinfo : public Dirs, public ::testing::WithParamInterface<Dirinfo_case>
{};

TEST_P(Dirinfo, lists)
{
  dirinfo = GetParam().text;
  Ref<File> rom = open("rom");
  EXPECT_EQ(list(*rom, GetParam().buffer), GetParam().first);
  EXPECT_EQ(list(*rom, GetParam().buffer), GetParam().second);
  // Holds even when the first call stopped halfway: the position is kept between calls, the
  // mapping is not.
  EXPECT_FALSE(map->regions().root()) << "the listing stays mapped";
}

std::string const name_300(300, 'n');

// A line is a decimal length, a colon, that many characters and a line break; the first line that
// breaks this form ends the listing, and what came before still counts. The two large lengths are
// 2^32 + 1 and 2^64 + 1, which would both wrap to 1 and pass for a short name. The text with a
// zero gives its size, 6 + 1 + 4 = 11, since a plain literal would stop there. A 300-character
// name is cut to 255: 19 + 255 + 1 is 275, so 276.
INSTANTIATE_TEST_SUITE_P(Texts, Dirinfo, ::testing::Values(
  Dirinfo_case{ "two_entries", "3:abc\n5:hello\n", 4096, { { "abc", 0, 24 }, { "hello", 0, 28 } }, {} },
  Dirinfo_case{ "the_second_in_the_next_call", "3:abc\n5:hello\n", 30, { { "abc", 0, 24 } }, { { "hello", 0, 28 } } },
  Dirinfo_case{ "no_line_break_after_the_last", "3:abc\n5:hello", 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "crlf_runs", "3:abc\r\n\r\n1:x\n", 4096, { { "abc", 0, 24 }, { "x", 0, 24 } }, {} },
  Dirinfo_case{ "length_0_ends", "3:abc\n0:\n1:x\n", 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "no_colon_ends", "3:abc\n1x\n", 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "a_zero_ends", std::string("3:abc\n\0" "1:x\n", 11), 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "a_length_past_the_end_ends", "3:abc\n9:x\n", 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "an_overflowing_length_ends", "3:abc\n4294967297:x\n", 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "a_huge_length_ends", "3:abc\n18446744073709551617:xyz\n", 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "digits_to_the_end", "3:abc\n12345", 4096, { { "abc", 0, 24 } }, {} },
  Dirinfo_case{ "long_names_are_cut", "300:" + name_300 + "\n", 4096, { { name_300.substr(0, 255), 0, 276 } }, {} },
  Dirinfo_case{ "empty", "", 4096, {}, {} }),
  [](auto const &info) { return std::string(info.param.what); });

// The dataspace may be larger than the text: nothing is read past the
// listing's end, wherever the mapping ends.
TEST_F(Dirs, a_listing_is_read_only_up_to_the_dataspace_size)
{
  dirinfo = "3:abc\n5:hello\n";
  // The first line takes 6 bytes, so 8 leave only "5:" of the second, a length without its name.
  dirinfo_size = 8;
  Ref<File> rom = open("rom");
  EXPECT_EQ(list(*rom, 4096), (std::vector<Entry>{ { "abc", 0, 24 } }));
}

TEST_F(Dirs, a_name_space_without_a_listing_lists_nothing)
{
  name_space_at(0x20, {});
  Ref<File> rom = open("rom");
  EXPECT_TRUE(list(*rom, 4096).empty());
}

TEST_F(Dirs, a_small_buffer_for_a_name_space_says_so)
{
  dirinfo = "5:hello\n";
  Ref<File> rom = open("rom");
  long n;
  EXPECT_TRUE(list(*rom, 20, &n).empty());
  EXPECT_EQ(n, -Einval);
  // Exactly the 28 bytes the record needs. The refused call before must not have moved past the
  // entry.
  EXPECT_EQ(list(*rom, 28), (std::vector<Entry>{ { "hello", 0, 28 } }));
}

}
