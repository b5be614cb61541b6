// The kernel event counters as trace counters: a negative event selects
// one, whose value every record then stores; anything else drops it.

#include <gtest/gtest.h>

#include "kmon/tbuf_event_counters.h"
#include "ring_fixture.h"

namespace {

class Event_counters : public Ring
{
protected:
  void SetUp() override
  {
    // Each word holds 100 plus its index, so a stored value tells which counter was read.
    for (unsigned i = 0; i < Tbuf_event_counters; ++i)
      words[i] = 100 + i;
    tbuf_event_counter_words = words;
    use(64);
  }

  void TearDown() override
  {
    // The selection is global and outlives the test object. It is dropped before the pointer to
    // the words is cleared, so no selected counter is left that would read through it.
    tbuf_select_counter(0, 0);
    tbuf_select_counter(1, 0);
    tbuf_event_counter_words = nullptr;
    Ring::TearDown();
  }

  // Sets bit 15 and lets the sign extend: index 6 becomes 0x8006 and then 0xffff8006, a negative
  // event.
  static Signed32 kernel_event(unsigned index) { return Signed16(Unsigned16(0x8000 + index)); }

  Unsigned32 words[Tbuf_event_counters];
};

TEST_F(Event_counters, a_selected_counter_is_stored_in_every_record)
{
  EXPECT_TRUE(tbuf_select_counter(0, kernel_event(6)));
  EXPECT_TRUE(tbuf_select_counter(1, kernel_event(11)));
  // Changed after the selection, so the 7 in the record shows that the word is read when the
  // record is written.
  words[6] = 7;
  Tbuf_record const *r = write();
  EXPECT_EQ(r->pmc1, 7u);
  EXPECT_EQ(r->pmc2, 111u);
  Tbuf_counter_info info;
  ASSERT_TRUE(tbuf_counter_info(0, &info));
  EXPECT_STREQ(info.state, "on");
  EXPECT_STREQ(info.name, "Page faults");
  EXPECT_EQ(info.value, 0x80000006u);
  ASSERT_TRUE(tbuf_counter_info(1, &info));
  EXPECT_STREQ(info.name, "Exception IPCs");
  // The value names the counter again, as '?' in the viewer keeps it.
  EXPECT_TRUE(tbuf_select_counter(0, Signed32(info.value)));
  // info was last filled for counter 1, so its value names index 11, and counter 0 now stores 111
  // instead of 7.
  EXPECT_EQ(write()->pmc1, 111u);
}

TEST_F(Event_counters, another_event_drops_the_selection)
{
  struct { char const *what; int counter; Signed32 event; } const cases[] = {
    { "a hardware event", 0, 8 },
    { "event 0", 0, 0 },
    { "past the twelve counters", 0, kernel_event(12) },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Selects a valid counter anew in each round, so that there is something to drop; if it
      // stayed selected, the record would hold 102.
      ASSERT_TRUE(tbuf_select_counter(0, kernel_event(2)));
      EXPECT_FALSE(tbuf_select_counter(c.counter, c.event));
      Tbuf_counter_info info;
      // The call returns false but still fills in info, with the state "off" and an empty name.
      EXPECT_FALSE(tbuf_counter_info(0, &info));
      EXPECT_STREQ(info.state, "off");
      EXPECT_STREQ(info.name, "");
      EXPECT_EQ(write()->pmc1, 0u) << "the default reader";
    }
}

TEST_F(Event_counters, only_counters_0_and_1_exist)
{
  // Counter 1 is selected first to show that the refused calls leave it as it was: it still stores
  // 100 + 4.
  ASSERT_TRUE(tbuf_select_counter(1, kernel_event(4)));
  EXPECT_FALSE(tbuf_select_counter(2, kernel_event(5)));
  EXPECT_FALSE(tbuf_select_counter(-1, kernel_event(5)));
  Tbuf_counter_info info;
  EXPECT_FALSE(tbuf_counter_info(2, &info));
  ASSERT_TRUE(tbuf_counter_info(1, &info));
  EXPECT_STREQ(info.name, "Hardware interrupts");
  EXPECT_EQ(write()->pmc2, 104u);
}

}
