// The table widget over a grid of made-up cells: how many columns fit and
// where they start, the cursor's wrap at the ends of a row, its limits,
// scrolling, and the subclass's key results.

#include "kmon_fixture.h"

#include <string>
#include <utility>
#include <vector>

#include "kmon/kmon_screen.h"
#include "kmon/kmon_table.h"

namespace {

class Fake_grid final : public Kmon_table
{
public:
  Fake_grid(unsigned rows, unsigned cols) : Kmon_table(1), _rows(rows), _cols(cols) {}

  unsigned col_width(unsigned col) override { return col ? 16 : 6; }
  unsigned cols() override { return _cols; }
  unsigned rows() override { return _rows; }
  void draw_entry(unsigned row, unsigned col) override { printf("%*u", int(col_width(col)), row * 100 + col); }
  Key_result key(int key, unsigned *row, unsigned *col) override
  {
    if (key == 'q')
      return Leave_1;
    if (key == 'z')
      {
        *row = 7;
        *col = 2;
        return Handled;
      }
    return Not_handled;
  }
  void print_status(unsigned row, unsigned col) override { visited.emplace_back(row, col); }

  std::vector<std::pair<unsigned, unsigned>> visited;

private:
  unsigned _rows, _cols;
};

using Table_test = Kmon_test;
using Cursor = Kmon_table::Cursor;

TEST_F(Table_test, ColumnsThatFitTheWidthAndWhereTheyStart)
{
  Fake_grid g(10, 8);
  unsigned used;
  // 80 columns: the label (6 and a blank) and four cells of 16 and a blank.
  EXPECT_EQ(g.visible_columns(1, &used), 5u);
  EXPECT_EQ(used, 75u);
  EXPECT_EQ(g.visible_columns(6, &used), 3u) << "columns 6 and 7 are left";
  EXPECT_EQ(g.column_x(1, 0), 0u);
  EXPECT_EQ(g.column_x(1, 1), 7u);
  EXPECT_EQ(g.column_x(1, 3), 41u);
  EXPECT_EQ(g.column_x(3, 4), 24u);
}

TEST_F(Table_test, TheCursorWrapsAtTheEndsOfARow)
{
  Fake_grid g(10, 5);
  struct Case
  {
    Cursor from;
    int key;
    unsigned row, col;
  } const cases[] = {
    { { 2, 4, 0, 0 }, Key_right, 3, 1 },   // last cell: the next row's first
    { { 2, 1, 0, 0 }, Key_left, 1, 4 },    // first cell: the row above's last
    { { 2, 2, 0, 0 }, 'l', 2, 3 },
    { { 0, 1, 0, 0 }, 'h', 0, 1 },         // the first cell of all stays
    { { 9, 4, 0, 0 }, 'l', 9, 4 },         // and so does the last
    { { 9, 2, 0, 0 }, 'j', 9, 2 },
    { { 0, 2, 0, 0 }, 'k', 0, 2 },
    { { 5, 3, 0, 0 }, Key_home, 0, 1 },
    { { 5, 3, 0, 0 }, 'L', 9, 4 },
  };
  for (Case const &c : cases)
    {
      Cursor cur = c.from;
      EXPECT_TRUE(g.move(c.key, &cur)) << c.key;
      EXPECT_EQ(cur.row, c.row) << c.key << " from " << c.from.row << "," << c.from.col;
      EXPECT_EQ(cur.col, c.col) << c.key << " from " << c.from.row << "," << c.from.col;
    }
  Cursor cur = { 1, 1, 0, 0 };
  EXPECT_FALSE(g.move('g', &cur));
}

TEST_F(Table_test, PagesAndTheOffsetsFollowTheCursor)
{
  Fake_grid g(100, 9);
  // 23 rows below the one above the table.
  Cursor c = { 0, 1, 0, 0 };
  g.move(Key_page_down, &c);
  g.follow(&c);
  EXPECT_EQ(c.row, 23u);
  EXPECT_EQ(c.row_off, 23u);
  c = { 99, 8, 0, 0 };
  g.follow(&c);
  EXPECT_EQ(c.row_off, 77u);
  EXPECT_EQ(c.col_off, 4u) << "columns 5 to 8 on the screen";
  g.move(Key_page_up, &c);
  g.follow(&c);
  EXPECT_EQ(c.row, 76u);
  EXPECT_EQ(c.row_off, 54u);
}

TEST_F(Table_test, ShowRunsUntilAKeyLeavesIt)
{
  Fake_grid g(10, 5);
  Fake_keys::type("llllzq");
  EXPECT_EQ(g.show(0, 0), 1);
  EXPECT_EQ(g.visited, (std::vector<std::pair<unsigned, unsigned>> {
                         { 0, 1 }, { 0, 2 }, { 0, 3 }, { 0, 4 }, { 1, 1 }, { 7, 2 } }));

  Kmon_module::Cmd const go_cmd[] = { { 0, "g", "go", "", "g\tgo", nullptr } };
  Fake_module go("GENERAL", go_cmd, 1);
  Fake_keys::type("jg");
  EXPECT_EQ(g.show(0, 0), 0);
  EXPECT_EQ(dbg_pushed_command_key, 'g');
  Fake_keys::type("\033");
  EXPECT_EQ(g.show(3, 3), 0);
}

TEST_F(Table_test, TheDrawnRowsFillTheWidth)
{
  Fake_grid g(2, 3);
  g.draw(0, 0, 2, 3);
  std::string const out = output();
  EXPECT_EQ(out.substr(0, 43), "     0                1                2\033[K");
  // Then the second row and empty rows up to the table's height.
  EXPECT_NE(out.find("\n   100              101              102\033[K\n\033[K\n"), std::string::npos);
}

}
