// The trace viewer's filter, search, marks and jumps over a ring of
// records whose lines are made up from their number: "even 4", "odd 7".

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kmon/simple_heap.h"
#include "kmon/tbuf_find.h"
#include "ring_fixture.h"

namespace {

void fake_line(Strbuf *b, Tbuf_record const *r)
{
  // The text depends on nothing but the number, so a test can work out from the ring's contents
  // which records an expression matches.
  strbuf_printf(b, "%s %u", r->number % 2 ? "odd" : "even", unsigned(r->number));
}

alignas(Kmon_heap::Page_size) char heap_mem[Kmon_heap::Size];

class View : public Ring
{
protected:
  // The expressions compile on the debugger's heap.
  void SetUp() override { kmon_heap().init(heap_mem); }

  // A ring of count slots with n records written, numbers 0 to n - 1.
  void fill(Unsigned32 count, Unsigned32 n)
  {
    use(count);
    for (Unsigned32 i = 0; i < n; ++i)
      write();
  }

  // The index must be that of a visible record, as a null entry would be dereferenced here.
  Unsigned32 number_at(int i) { return tbuf_visible_entry_at(Unsigned32(i))->number; }
};

TEST_F(View, a_filter_hides_what_it_does_not_match_and_an_empty_one_shows_all)
{
  // Of numbers 0 to 99 the 64 slots keep 36 to 99, half of them odd.
  fill(64, 100);
  Unsigned32 count = 0;
  ASSERT_EQ(tbuf_filter("odd", &count, fake_line), 1);
  EXPECT_EQ(count, 32u);
  EXPECT_EQ(number_at(0), 99u);
  EXPECT_EQ(number_at(1), 97u);
  // The evens were hidden by the filter before, so finding them shows that a new filter looks at
  // the whole ring and does not narrow the previous result.
  ASSERT_EQ(tbuf_filter("^even 4[0-9]$", &count, fake_line), 1);
  EXPECT_EQ(count, 5u) << "40 to 48 of the kept 36..99";
  // An expression that compiles but matches nothing still counts as success; the result 0 is kept
  // for a bad expression.
  ASSERT_EQ(tbuf_filter("nothing", &count, fake_line), 1);
  EXPECT_EQ(count, 0u) << "the filter row's 0%";
  EXPECT_EQ(tbuf_visible_entry_at(0), nullptr);
  ASSERT_EQ(tbuf_filter("", &count, fake_line), 1);
  EXPECT_EQ(count, 64u);
  EXPECT_FALSE(tbuf_filter_active);
  EXPECT_EQ(number_at(63), 36u) << "the oldest kept record";
}

TEST_F(View, a_bad_expression_changes_nothing)
{
  fill(64, 10);
  Unsigned32 count = 0;
  ASSERT_EQ(tbuf_filter("odd", &count, fake_line), 1);
  // The odd value shows that a rejected expression leaves the caller's count alone. The filter set
  // before it also stays active, so the newest visible record is still number 9.
  Unsigned32 left = 77;
  EXPECT_EQ(tbuf_filter("(odd", &left, fake_line), 0);
  EXPECT_EQ(left, 77u);
  EXPECT_TRUE(tbuf_filter_active);
  EXPECT_EQ(number_at(0), 9u);
  char const *message = nullptr;
  EXPECT_EQ(tbuf_search(0, "[", true, fake_line, &message), -1);
  EXPECT_STREQ(message, "Error in regular expression");
}

TEST_F(View, searches_in_both_directions_and_meet_either_end)
{
  fill(64, 20);
  // With 20 records, index i holds number 19 - i, and forward means towards older ones. The
  // starting record itself is not tried: from index 5, number 14, the next match is number 12 at
  // index 7. From index 10 backwards, number 11 is found at index 8.
  struct { Unsigned32 start; char const *pattern; bool forward; int found; char const *message; } const cases[] = {
    { 0, "even", true, 1, nullptr },              // index 1 is number 18
    { 5, "even 1[0-9]", true, 7, nullptr },       // number 14 after 14's own index
    { 10, "odd 1[0-9]", false, 8, nullptr },      // towards newer records
    { 19, "even", true, -1, "End of tracebuffer reached" },
    { 0, "even", false, -1, "Begin of tracebuffer reached" },
    { 0, "none", true, -1, "End of tracebuffer reached" },
    { 3, "odd 1", true, 4, nullptr },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.pattern << " from " << c.start);
      // A fresh null for each case keeps a message of the case before from satisfying the check.
      char const *message = nullptr;
      EXPECT_EQ(tbuf_search(c.start, c.pattern, c.forward, fake_line, &message), c.found);
      if (c.message)
        {
          EXPECT_STREQ(message, c.message);
        }
    }
}

// The search takes a plain function without context, so the characters have to be collected in a
// global.
std::string spun;
void spin(char c) { spun += c; }

TEST_F(View, a_long_search_turns_the_spinner_every_128_records)
{
  fill(1024, 700);
  // One character is due per 128 records: 699 steps give five, a match at index 600 gives four and
  // one at 300 gives two. Number 99 is at index 600 since the newest is 699.
  struct { Unsigned32 start; char const *pattern; bool forward; char const *spun; } const cases[] = {
    { 0, "none", true, "|/-\\|" },   // 699 records stepped through
    { 699, "none", false, "|/-\\|" },
    { 0, "odd 99", true, "|/-\\" },  // found at index 600
    { 0, "odd 399", true, "|/" },      // at index 300
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.pattern);
      // Every search starts over with "|", so what the last one left must go first.
      spun.clear();
      char const *message = nullptr;
      tbuf_search(c.start, c.pattern, c.forward, fake_line, &message, spin);
      EXPECT_EQ(spun, c.spun);
    }
}

TEST_F(View, marks_follow_their_records_until_gone_or_hidden)
{
  fill(64, 10);
  char const *message = nullptr;
  // A mark is a record number: among numbers 0 to 9, number 3 has index 9 - 3 = 6.
  EXPECT_EQ(tbuf_mark_index(3, &message), 6);
  EXPECT_EQ(tbuf_mark_index(Tbuf_no_record, &message), -1);
  EXPECT_STREQ(message, "Mark unset");
  Unsigned32 count;
  ASSERT_EQ(tbuf_filter("even", &count, fake_line), 1);
  message = nullptr;
  EXPECT_EQ(tbuf_mark_index(3, &message), -1);
  EXPECT_STREQ(message, "Mark not visible within current filter");
  // The index counts visible records: 8 and 6 come before 4 under the filter, so the answer is 2
  // and not 5.
  EXPECT_EQ(tbuf_mark_index(4, &message), 2);
  ASSERT_EQ(tbuf_filter("", &count, fake_line), 1);
  tbuf_clear();
  message = nullptr;
  EXPECT_EQ(tbuf_mark_index(3, &message), -1);
  EXPECT_STREQ(message, "Mark unset") << "after a clear";
  // Numbering restarts at 0 after the clear, so number 3 is written again and then overwritten, as
  // 100 records pass through 64 slots.
  for (int i = 0; i < 100; ++i)
    write();
  message = nullptr;
  EXPECT_EQ(tbuf_mark_index(3, &message), -1) << "overwritten";
}

TEST_F(View, a_jump_moves_the_cursor_on_screen_else_puts_the_target_on_row_five)
{
  // The screen has 21 rows. Off-screen targets go to row index 4: 40 gives a top of 36. The top is
  // then kept between 0 and visible minus 21, so 98 of 100 gives a top of 79 with the cursor on
  // 19.
  struct { Unsigned32 top; Unsigned32 target; Unsigned32 visible; Unsigned32 new_top; unsigned cursor; } const cases[] = {
    { 10, 15, 100, 10, 5 },     // on the screen
    { 10, 40, 100, 36, 4 },
    { 10, 2, 100, 0, 2 },       // not above the first record
    { 10, 98, 100, 79, 19 },    // not beyond the last full screen
    { 0, 3, 4, 0, 3 },          // fewer records than rows
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.target);
      Unsigned32 top = c.top;
      // No case expects 99, so a cursor that was never written would be noticed.
      unsigned cursor = 99;
      tbuf_jump(c.target, 21, c.visible, &top, &cursor);
      EXPECT_EQ(top, c.new_top);
      EXPECT_EQ(cursor, c.cursor);
    }
}

}
