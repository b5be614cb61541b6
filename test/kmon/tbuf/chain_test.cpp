// The viewer's chain marks over a ring of DRQ steps, IPC records with
// their results and records that only look related: which partners the
// record under the cursor has, within the screen, in both directions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmon/tbuf_chain.h"
#include "kmon/tbuf_event_formatters.h"
#include "kmon/tbuf_ipc_payload.h"
#include "log_events_fixture.h"
#include "ring_fixture.h"

namespace {

enum : Unsigned8 { Drq = Tbuf_dynentries };   // the only log event here
enum : Unsigned32 { Request_a = 0xa00, Request_b = 0xb00, Func = 0xf00 };

class Chain : public Ring
{
protected:
  void SetUp() override
  {
    drq_event = Tbuf_log_event{ tbuf_event_name_drq, &patch, &tbuf_event_drq };
    fake_log_events = Tbuf_log_events{ &drq_event, &drq_event + 1, 1 };
    use(64);
  }

  void drq(Unsigned32 request, Unsigned32 kind)
  {
    Tbuf_record *r = write(Drq);
    r->set_word(Drq_request, request);
    r->set_word(Drq_func, Func);
    r->set_word(Drq_kind, kind);
  }

  // An IPC record whose timeout pair is 0 (both infinite): its word at the
  // result's pair offset names record 0.
  void ipc() { write(Tbuf_ipc)->set_word(Ipc_timeout, 0); }
  void result(Unsigned32 pair) { write(Tbuf_ipc_res)->set_word(Res_pair, pair); }

  // The partners of the record numbered n as "number mark" texts.
  std::vector<std::string> partners(Unsigned32 n, Unsigned32 top = 0, unsigned rows = 20)
  {
    Tbuf_partners const p = tbuf_chain_partners(tbuf_ring.counter - 1 - n, top, rows);
    std::vector<std::string> out;
    for (unsigned k = 0; k < p.count; ++k)
      out.push_back(std::to_string(tbuf_visible_entry_at(p.at[k].index)->number) + " "
                    + tbuf_chain_mark(p.at[k].level));
    return out;
  }

  // Numbers 0 to 12: a DRQ chain of request A between another request's
  // step, an IPC and its result, an IPC without one, and a second chain of
  // A after the first ended.
  void fill()
  {
    ipc();                           // 0
    drq(Request_a, Drq_send);        // 1
    drq(Request_b, Drq_send);        // 2
    drq(Request_a, Drq_do_send);     // 3
    ipc();                           // 4: no result
    drq(Request_a, Drq_do_request);  // 5
    result(0);                       // 6
    drq(Request_a, Drq_send_reply);  // 7
    drq(Request_a, Drq_do_reply);    // 8
    drq(Request_a, Drq_done);        // 9
    drq(Request_a, Drq_send);        // 10
    drq(Request_a, Drq_done);        // 11
    write(Tbuf_pf)->set_word(Res_pair, 4);   // 12: its word there names IPC 4
  }

  Tbuf_log_event drq_event;
  Unsigned8 patch = 0;
};

typedef std::vector<std::string> Marks;

TEST_F(Chain, a_drq_step_finds_its_chain_up_to_its_start_and_end)
{
  fill();
  struct { Unsigned32 selected; Marks marks; } const cases[] = {
    { 5, { "3 +++", "1 <++", "7 +++", "8 +++", "9 ++>" } },
    { 1, { "3 +++", "5 +++", "7 +++", "8 +++", "9 ++>" } },   // a start looks only at newer ones
    { 9, { "8 +++", "7 +++", "5 +++", "3 +++", "1 <++" } },   // an end only at older ones
    { 10, { "11 ++>" } },
    { 11, { "10 <++" } },                                     // the first chain ended before
    { 2, {} },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.selected);
      EXPECT_EQ(partners(c.selected), c.marks);
    }
}

TEST_F(Chain, an_ipc_pairs_with_its_result_only)
{
  fill();
  struct { Unsigned32 selected; Marks marks; } const cases[] = {
    { 0, { "6 ++>" } },   // not IPC 4, whose timeout pair there is 0
    { 6, { "0 <++" } },
    { 4, {} },            // not the page fault
    { 12, {} },           // no chain operations
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.selected);
      EXPECT_EQ(partners(c.selected), c.marks);
    }
}

TEST_F(Chain, only_partners_on_the_screen_are_found)
{
  fill();
  // Rows from number 8 down to number 4.
  EXPECT_EQ(partners(5, 12 - 8, 5), (Marks{ "7 +++", "8 +++" }));
  EXPECT_EQ(partners(9, 12 - 9, 3), (Marks{ "8 +++", "7 +++" }));
}

TEST_F(Chain, none_while_a_filter_is_on_or_for_a_record_in_writing)
{
  fill();
  tbuf_filter_active = true;
  EXPECT_EQ(partners(5), Marks{});
  tbuf_filter_active = false;
  tbuf_entry_at(12 - 7)->number += Tbuf_uncommitted;
  EXPECT_EQ(partners(5), (Marks{ "3 +++", "1 <++", "8 +++", "9 ++>" }));
  EXPECT_EQ(partners(7), Marks{});
}

TEST_F(Chain, at_most_ten_partners)
{
  drq(Request_a, Drq_send);
  for (int i = 0; i < 12; ++i)
    drq(Request_a, Drq_do_send);
  drq(Request_a, Drq_done);
  EXPECT_EQ(partners(0).size(), 10u);
  EXPECT_EQ(partners(0).back(), "10 +++");
}

// A formatter whose records name their partner by number (match value 1).
int named_level(Tbuf_record const *) { return 3; }
int named_match(Tbuf_record const *, Tbuf_record const *) { return Tbuf_chain_by_number; }
Unsigned32 named_partner(Tbuf_record const *r) { return r->word(36); }
void print_nothing(Tbuf_record const *, Strbuf *) {}
Tbuf_formatter_ops const named_ops = { print_nothing, named_level, named_match, named_partner };
Tbuf_formatter const named = { &named_ops };

TEST_F(Chain, a_record_naming_the_selected_one_ends_the_walk)
{
  tbuf_set_event_object(Tbuf_breakpoint, &named);
  Unsigned32 const names[] = { 3, 3, 9, 9, 3, 3 };   // number 3 is the selected one
  for (Unsigned32 n : names)
    write(Tbuf_breakpoint)->set_word(36, n);
  EXPECT_EQ(partners(3), (Marks{ "1 <++", "4 ++>" }));
  tbuf_set_event_object(Tbuf_breakpoint, nullptr);
}

}
