// The log-event table's preparation, its switching and the debugger
// object's requests about it.

#include <cstring>
#include <string>

#include "kern/kobject_reply.h"
#include "kmon/tbuf_log_request.h"
#include "log_events_fixture.h"

namespace {

// Byte order decides: "Ex-regs" comes before "Exception" since '-' is smaller than 'c', and a name
// comes before a longer one that starts with it. Tests below rely on these positions, such as 1
// for DRQ handling and 10 for the generic delete.
char const *const names_in_order[] = {
  "Context switch", "DRQ handling", "Ex-regs", "Exception invalid handler", "Exceptions",
  "Factory delete", "IPC Gate invoke", "IRQ-Object triggers", "Kobject create", "Kobject delete",
  "Kobject delete (generic)", "Kobject destroy", "Page fault invalid pager", "Rcu call",
  "Rcu callbacks", "Rcu idle", "Scheduling context load", "Scheduling context save", "Task map",
  "Task unmap", "Thread migration", "Timer IRQs (kernel scheduling)", "VCPU events",
};

TEST_F(Log_events, the_table_sorts_to_23_distinct_events_then_their_duplicates)
{
  ASSERT_EQ(fake_log_events.distinct, 23u);
  for (unsigned i = 0; i < 23; ++i)
    EXPECT_STREQ(descs[i].name, names_in_order[i]) << i;
  unsigned drq = 0;
  // The first DRQ point in code order is the one moved into the distinct part, so its patch
  // address is the lower bound for the duplicates.
  Unsigned8 const *last_drq = descs[1].patch;
  for (unsigned i = 23; i < Points; ++i)
    {
      // A search from 0 must give the entry in the distinct part, not the duplicate whose name was
      // passed in.
      Tbuf_log_event const *e = log_event_find(descs[i].name, 0);
      ASSERT_NE(e, nullptr) << descs[i].name;
      EXPECT_TRUE(log_event_same(e, &descs[i]));
      if (e == &descs[1])
        {
          // Duplicates of one name keep their code order.
          EXPECT_GT(descs[i].patch, last_drq);
          last_drq = descs[i].patch;
          ++drq;
        }
    }
  // The fixture gives this event 23 points; one is the distinct entry and 22 remain.
  EXPECT_EQ(drq, 22u);
  EXPECT_EQ(log_event_type(&descs[0]), 9);
  EXPECT_EQ(log_event_type(&descs[22]), 31);
  EXPECT_STREQ(descs[7].tag(), "irq");
  EXPECT_EQ(tbuf_prepare_log_events(descs, descs), 0u);
}

TEST_F(Log_events, an_event_switches_with_all_its_points)
{
  Tbuf_log_event const *drq = log_event_find("drq", 0);
  ASSERT_EQ(drq, &descs[1]);
  log_event_switch_all(drq, log_event_type(drq));
  unsigned on = 0;
  // The scan covers the code bytes themselves, so a point patched by mistake would be counted too.
  // The value written is the event's type, 9 + 1 = 10.
  for (Unsigned8 c : code)
    on += c == 10;
  EXPECT_EQ(on, 23u);
  log_event_switch_all(drq, 0);
  for (Unsigned8 c : code)
    EXPECT_EQ(c, 0);
  // The DRQ entry stands at 1 and the search covers just the distinct part, so a start of 2 finds
  // nothing even though duplicates follow further on.
  EXPECT_EQ(log_event_find("drq", 2), nullptr);
  EXPECT_EQ(log_event_find("Rcu idle", 0), &descs[15]);
}

// A request as the debugger object hands it on: op in word 0.
struct Request
{
  Mword in[64] = {};
  Mword out[64] = {};
  Mword words;

  // Leaving name_words at ~0u sends the whole name with its NUL, rounded up to words of four
  // bytes: "drq" takes (3 + 4) / 4 = 1 word, a name of four characters takes 2.
  Request(Mword op, Mword arg, char const *name = nullptr, Mword name_words = ~0u)
  {
    in[0] = op;
    in[1] = arg;
    words = 2;
    if (name)
      {
        // The full name is copied even if fewer words are announced. A handler reading beyond the
        // announced length would therefore find the rest of the name and give itself away.
        std::strcpy(reinterpret_cast<char *>(&in[2]), name);
        words += name_words != ~0u ? name_words : (std::strlen(name) + 4) / 4;
      }
  }

  Mword send()
  {
    Kmon_log_event_requests h;
    Mword tag = 0;
    Kmon_request r = { Kobject_reply::tag(-23, words), in, out, nullptr };
    // True means the handler took the request as its own; whether it succeeded is in the tag. An
    // operation it doesn't know must be tried without this helper.
    EXPECT_TRUE(h.invoke(nullptr, &tag, r));
    return tag;
  }
};

TEST_F(Log_events, look_up_by_name_or_tag_with_names_bounded_by_the_message)
{
  // Operation 3 takes a start index and answers one word, the event's type or ~0u for no match.
  // Index 71 is inside the table of 72 but past the 23 distinct events, so it finds nothing
  // without being an error.
  struct { char const *what; Request rq; Mword tag; Mword reply; } cases[] = {
    { "tag", Request(3, 0, "drq"), 1, 10 },
    { "name", Request(3, 0, "Kobject destroy"), 1, 20 },
    { "after the start", Request(3, 2, "drq"), 1, ~0u },
    { "no such event", Request(3, 0, "nosuch"), 1, ~0u },
    { "start past the distinct", Request(3, 71, "drq"), 1, ~0u },
    // One word of the name sent: "Time" only.
    { "beyond the words sent", Request(3, 0, "Timer IRQs (kernel scheduling)", 1), 1, ~0u },
    // 32 characters: the 31 read are no name.
    { "over 31 characters", Request(3, 0, "Timer IRQs (kernel scheduling)xx"), 1, ~0u },
  };
  for (auto &c : cases)
    {
      EXPECT_EQ(c.rq.send(), Kobject_reply::tag(0, c.tag)) << c.what;
      EXPECT_EQ(c.rq.out[0], c.reply) << c.what;
    }
}

TEST_F(Log_events, malformed_requests_get_minus_22)
{
  Request cases[] = {
    Request(3, 72, "drq"),   // start beyond the whole table
    Request(3, 0),           // no name word
    Request(4, 1),
    Request(6, 72),          // index beyond the whole table
    Request(6, 0, "x"),      // three words
  };
  for (auto &c : cases)
    EXPECT_EQ(c.send(), Kobject_reply::error(Kobject_reply::Invalid)) << c.in[0] << " " << c.words;
  // Operation 5 is not one of this handler's, so it must return false rather than answer with an
  // error.
  Request other(5, 0, "drq");
  Kmon_log_event_requests h;
  Mword tag = 0;
  Kmon_request r = { Kobject_reply::tag(-23, other.words), other.in, other.out, nullptr };
  EXPECT_FALSE(h.invoke(nullptr, &tag, r));
}

TEST_F(Log_events, switching_by_tag_takes_every_event_of_it)
{
  // Two events share this tag, types 18 and 19, with 7 points and 1 point. The full name used
  // further down reaches the first of them alone, and the generic delete stays on.
  EXPECT_EQ(Request(4, 1, "del").send(), 0u);
  unsigned del = 0, generic = 0, others = 0;
  for (Unsigned8 c : code)
    del += c == 18, generic += c == 19, others += c && c != 18 && c != 19;
  EXPECT_EQ(del, 7u);
  EXPECT_EQ(generic, 1u);
  EXPECT_EQ(others, 0u);
  EXPECT_EQ(Request(4, 0, "Kobject delete").send(), 0u);
  del = 0;
  for (Unsigned8 c : code)
    del += c == 18;
  EXPECT_EQ(del, 0u);
  EXPECT_EQ(log_event_enabled(&descs[10]), 19);
}

TEST_F(Log_events, names_come_with_their_tags)
{
  Request first(6, 0);
  EXPECT_EQ(first.send(), Kobject_reply::tag(0, 5));
  char const *text = reinterpret_cast<char const *>(first.out);
  // The explicit length of 19 is needed because of the NUL between name and tag: 14 + 1 + 3 + 1
  // bytes, which fill the five words of the reply.
  EXPECT_EQ(std::string(text, 19), std::string("Context switch\0csw\0", 19));
  Request dup(6, 23);
  // The low six bits of the tag hold the word count. Adding 5 covers two NULs and the rounding up
  // to whole words. Index 23 is the first duplicate, so this request reaches beyond the distinct
  // events.
  EXPECT_EQ(dup.send() & 0x3f, (std::strlen(descs[23].name) + std::strlen(descs[23].tag()) + 5) / 4);
  EXPECT_STREQ(reinterpret_cast<char const *>(dup.out), descs[23].name);
}

}
