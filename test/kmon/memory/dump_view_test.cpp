// The memory dump over a made-up memory: its geometry at two widths, the
// cells of each mode (0, -1, highlighted, unreadable), the page keys, the
// nesting limit of Return, and the edit that writes only on Return.

#include "kmon_fixture.h"

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kmon/dump_view.h"
#include "kmon/kmon_screen.h"

namespace {

// What the views can read: an address without an entry is unreadable. Writes go to a map of their
// own, so an edit does not change what is read afterwards.
std::map<Address, Mword> words;
std::map<Address, Mword> written;

// Answers only a four-byte read at exactly an address in the map. Byte and character modes
// therefore have to fetch whole words too.
int fake_peek(Task *, Address a, void *buf, Mword len)
{
  auto w = words.find(a);
  if (len != 4 || w == words.end())
    return -1;
  *static_cast<Mword *>(buf) = w->second;
  return 0;
}

int fake_poke(Task *, Address a, void const *buf, Mword len)
{
  written[a] = *static_cast<Mword const *>(buf);
  return 0;
}

void fake_name(Task *, char *buf, unsigned size) { snprintf(buf, size, "physical"); }

Kmon_dump_memory const memory = { fake_peek, fake_poke, fake_name };

// Removes the terminal's colour and cursor sequences, so that tests can search the text alone.
std::string plain(std::string s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), ""); }

class Dump_test : public Kmon_test
{
protected:
  void SetUp() override
  {
    Kmon_test::SetUp();
    words.clear();
    written.clear();
    // A low end above the high end is an empty range. Both are static and would otherwise carry a
    // highlight from one test into the next.
    Kmon_dump_view::highlight_low = 1;
    Kmon_dump_view::highlight_high = 0;
  }

  std::string cell(Kmon_dump_view &v, Address a)
  {
    // Throws away what was printed before, so the result is this one cell.
    output();
    unsigned row, col;
    v.cell_of(a, &row, &col);
    v.draw_entry(row, col);
    return output();
  }
};

TEST_F(Dump_test, GeometryAtEightyAndAHundredColumns)
{
  Kmon_dump_view v(&memory, nullptr, 0);
  // Column 0 holds the row's address and the other eight hold words, which makes 2^32 / 32 =
  // 0x8000000 rows.
  EXPECT_EQ(v.cols(), 9u);
  EXPECT_EQ(v.row_bytes(), 32u) << "8 words a row on 80 columns";
  EXPECT_EQ(v.rows(), 0x8000000u);
  unsigned row, col;
  // 0x1004 / 32 is row 0x80 with 4 bytes left over, the second word, which is column 2 after the
  // address column.
  v.cell_of(0x1004, &row, &col);
  EXPECT_EQ(row, 0x80u);
  EXPECT_EQ(col, 2u);
  EXPECT_EQ(v.address_of(row, col), Address(0x1004));
  kmon_settings.width = 100;
  EXPECT_EQ(v.cols(), 11u);
  EXPECT_EQ(v.row_bytes(), 40u);
  // 2^32 is no multiple of 40, so the row count has to be rounded up or the last, partly filled
  // row would be lost.
  v.cell_of(0xfffffffc, &row, &col);
  EXPECT_LT(row, v.rows()) << "the last word has a row";
  EXPECT_EQ(v.address_of(row, col), Address(0xfffffffc));
}

TEST_F(Dump_test, CellsOfEachMode)
{
  words = { { 0x100, 0 }, { 0x104, 0xffffffff }, { 0x108, 0x80001234 }, { 0x10c, 0x41424344 },
            { 0x110, 0x00010203 } };
  Kmon_dump_view v(&memory, nullptr, 0);
  EXPECT_EQ(cell(v, 0x100), "       0");
  EXPECT_EQ(cell(v, 0x104), "      -1");
  EXPECT_EQ(cell(v, 0x108), "80001234");
  EXPECT_EQ(cell(v, 0x114), "--------") << "unreadable";
  unsigned row, col;
  v.cell_of(0x100, &row, &col);
  output();
  v.draw_entry(row, 0);
  EXPECT_EQ(output(), "00000100");
  // c on the word highlights the values within 1 MiB of it.
  v.cell_of(0x108, &row, &col);
  EXPECT_EQ(v.key('c', &row, &col), Kmon_table::Redraw);
  // 0x80001234 less 0x100000, and plus 0x100000 on the next line.
  EXPECT_EQ(Kmon_dump_view::highlight_low, Address(0x7ff01234));
  EXPECT_EQ(Kmon_dump_view::highlight_high, Address(0x80101234));
  EXPECT_EQ(cell(v, 0x108), "\x1b[33;1m80001234\x1b[m");
  EXPECT_EQ(cell(v, 0x10c), "41424344") << "outside the range";
  // Space: bytes, then characters, then words again.
  EXPECT_EQ(v.key(' ', &row, &col), Kmon_table::Redraw);
  // Bytes appear in memory order, so the little-endian word 0x41424344 starts with 44. The same
  // bytes read as characters give "DCBA" below.
  EXPECT_EQ(cell(v, 0x10c), "44434241");
  EXPECT_EQ(cell(v, 0x114), "--------");
  v.key(' ', &row, &col);
  EXPECT_EQ(v.col_width(1), 4u);
  EXPECT_EQ(cell(v, 0x10c), "DCBA");
  // The bytes 3, 2, 1 and 0 are not printable, and each shows as a dot.
  EXPECT_EQ(cell(v, 0x110), "....");
  EXPECT_EQ(cell(v, 0x114), "----");
  v.key(' ', &row, &col);
  EXPECT_EQ(v.mode(), 'd');
}

TEST_F(Dump_test, HighlightRangeStopsAtTheEnds)
{
  // Both values lie less than 1 MiB from an end of the range: 0x00080000 - 0x100000 would fall
  // below 0 and 0xfffff000 + 0x100000 would pass 32 bits. If either wrapped, the range would no
  // longer contain the value.
  words = { { 0, 0x00080000 }, { 4, 0xfffff000 } };
  Kmon_dump_view v(&memory, nullptr, 0);
  unsigned row = 0, col = 1;
  v.key('c', &row, &col);
  EXPECT_EQ(Kmon_dump_view::highlight_low, Address(0));
  col = 2;
  v.key('c', &row, &col);
  EXPECT_EQ(Kmon_dump_view::highlight_high, Address(0xfffffffe));
}

TEST_F(Dump_test, EndAndHomeStepThroughPages)
{
  Kmon_dump_view v(&memory, nullptr, 0);
  struct Case
  {
    Address from;
    int key;
    Address to;
  } const cases[] = {
    { 0x2010, Key_end, 0x2ffc },   // to the page's last word
    { 0x2ffc, Key_end, 0x3ffc },   // already there: one page on
    { 0x2010, Key_home, 0x2000 },  // to the page's first word
    { 0x2000, Key_home, 0x1000 },  // already there: one page back
    { 0x0000, Key_home, 0x0000 },  // nothing before address 0
  };
  for (Case const &c : cases)
    {
      unsigned row, col;
      v.cell_of(c.from, &row, &col);
      EXPECT_EQ(v.key(c.key, &row, &col), Kmon_table::Handled);
      // 0x2010 lies in the page from 0x2000 to 0x2fff, whose last word is at 0x2ffc; a second End
      // adds 0x1000.
      EXPECT_EQ(v.address_of(row, col), c.to) << std::hex << c.from << " " << c.key;
    }
  // The last argument is the nesting level. At level 0 the same key on address 0 is merely
  // handled, as the last case above shows.
  Kmon_dump_view nested(&memory, nullptr, 1);
  unsigned row = 0, col = 1;
  EXPECT_EQ(nested.key(Key_home, &row, &col), Kmon_table::Leave_1) << "Home leaves a nested dump";
}

TEST_F(Dump_test, ReturnFollowsPointersEightLevelsDeep)
{
  // Every word points at the next one's row start.
  for (Address a = 0; a < 10 * 0x1000; a += 0x1000)
    words[a] = a + 0x1000;
  // Each nested dump opens at the pointer and Return follows it again;
  // the ninth does nothing, and Escape there leaves every level.
  std::string keys(9, '\r');
  keys += '\x1b';
  Fake_keys::type(keys);
  Kmon_dump_view v(&memory, nullptr, 0);
  EXPECT_EQ(v.show_at(0), 0);
  std::string const out = plain(output());
  // The word at 0x8000 is readable and points to 0x9000, so it is the limit that stops the ninth
  // dump and not missing memory.
  EXPECT_NE(out.find("d<00008000> physical"), std::string::npos) << "the eighth nested dump";
  EXPECT_EQ(out.find("d<00009000>"), std::string::npos) << "no ninth";
  EXPECT_TRUE(Fake_keys::left().empty());
}

// What D wrote into the archive; the count of archives.
std::string archived;
int archives;

// Stands in for the archiver. GoogleTest allows one capture of stdout at a time, so the running
// one is ended, fn gets one of its own, and a third is opened with the earlier text put back for
// output() to find.
bool fake_gzip(void (*fn)(void *), void *arg)
{
  ++archives;
  std::fflush(stdout);
  std::string const before = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  fn(arg);
  archived = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  std::fputs(before.c_str(), stdout);
  return true;
}

TEST_F(Dump_test, DWritesTheRowsFromStartToEndInWords)
{
  // Each word holds its own address, so a row's first word equals its label.
  for (Address a = 0x1000; a < 0x1100; a += 4)
    words[a] = a;
  Kmon_dump_view::gzip_output = fake_gzip;
  // Both addresses are hexadecimal and select whole rows of 32 bytes: 1024 lies in the row at
  // 0x1020, which is still written, and 1004 to 1008 gives the single row at 0x1000. An end below
  // the start opens no archive at all.
  struct { char const *name; char const *keys; int archives; std::vector<std::string> rows; } const cases[] = {
    { "two rows", "D1000\r1024\r\x1b", 1, { "00001000", "00001020" } },
    { "one row", "D1004\r1008\r\x1b", 1, { "00001000" } },
    { "in words after bytes", " D1040\r1040\r\x1b", 1, { "00001040" } },
    { "the end below the start", "D1020\r1000\r\x1b", 0, {} },
    { "Escape at the start", "D\x1b\x1b", 0, {} },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      archives = 0;
      archived.clear();
      Fake_keys::clear();
      Fake_keys::type(c.keys);
      Kmon_dump_view v(&memory, nullptr, 0);
      v.show_at(0x1000);
      output();
      EXPECT_EQ(archives, c.archives);
      std::vector<std::string> rows;
      std::string const text = plain(archived);
      // Keeps the first eight characters of each finished line, which are the row's address.
      for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(text.substr(start, 8));
      EXPECT_EQ(rows, c.rows);
      if (!rows.empty())
        {
          // 17 characters are the address, a blank and one word of eight digits. This also holds
          // for the case that switched the view to bytes first.
          EXPECT_EQ(text.substr(0, 17), rows[0] + " " + rows[0]) << "the row's first word, in mode d";
        }
    }
  // The hook is static, so it is taken out again before other tests run.
  Kmon_dump_view::gzip_output = nullptr;
}

TEST_F(Dump_test, TheEditWritesOnlyOnReturn)
{
  words = { { 0x40, 0x11111111 } };
  struct Case
  {
    char const *keys;
    bool writes;
    Mword value;
  } const cases[] = {
    { "1234abcd\r", true, 0x1234abcd },
    { "1234abcd\x1b", false, 0 },
    { "12 34\r", true, 0x1234 },            // a blank ends nothing
    { "123456789\r", true, 0x12345678 },    // the ninth digit is refused
    { "\r", false, 0 },                     // nothing typed
    { "ab\b\bcd\r", true, 0xcd },
  };
  for (Case const &c : cases)
    {
      // The map is shared by all cases, so an old write would hide a missing one.
      written.clear();
      Fake_keys::clear();
      Fake_keys::type(c.keys);
      Kmon_dump_view v(&memory, nullptr, 0);
      unsigned row, col;
      v.cell_of(0x40, &row, &col);
      // The key only asks for an edit; the editing itself is a separate call to edit_entry.
      EXPECT_EQ(v.key('e', &row, &col), Kmon_table::Edit_cell);
      v.edit_entry(row, col, 9, 3);
      EXPECT_EQ(written.count(0x40), c.writes ? 1u : 0u) << c.keys;
      if (c.writes)
        {
          EXPECT_EQ(written[0x40], c.value) << c.keys;
        }
    }
  std::string const out = plain(output());
  EXPECT_NE(out.find("edit <00000040> = 11111111"), std::string::npos);
  EXPECT_NE(out.find("<CR>=commit change"), std::string::npos);
  // An unreadable word is not edited.
  Kmon_dump_view v(&memory, nullptr, 0);
  // Row 0, column 1 is address 0, which has no entry in words, so the edit ends with false and
  // needs no keys.
  EXPECT_FALSE(v.edit_entry(0, 1, 9, 3));
}

}
