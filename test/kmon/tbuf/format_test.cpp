// Trace records as lines: hand-built records of every fixed type and of
// kernel events, with the edge cases of times, tags and fault codes.

#include <gtest/gtest.h>

#include <string>

#include "kern/kobject_dbg.h"
#include "kmon/tbuf_event_formatters.h"
#include "kmon/tbuf_format.h"
#include "kmon/tbuf_ipc_payload.h"
#include "log_events_fixture.h"

// Objects live at 0x1000 + 0x100 * n with debug id 0x10 + n.
Signed32 Kobject_registry::id_of(void const *addr)
{
  Address const a = Address(addr);
  // Every address inside a 0x100 block gives the id of its block: 0x1300 gives 0x13, and 0x1140
  // still gives 0x11. Addresses outside 0x1000 to 0x1fff belong to no object and give -1.
  return a >= 0x1000 && a < 0x2000 ? Signed32(0x10 + (a - 0x1000) / 0x100) : -1;
}

void tbuf_context_text(Strbuf *b, Unsigned32 ctx)
{
  // The 32-bit context is widened to an address before the cast. Contexts within the id range
  // print as four hex digits, so 0x1000 becomes "0010"; others print as a pointer, so 0x5000
  // becomes "p:0x5000".
  Signed32 const id = Kobject_registry::id_of(reinterpret_cast<void const *>(Address(ctx)));
  if (id < 0)
    strbuf_printf(b, "p:%p", reinterpret_cast<void *>(Address(ctx)));
  else
    strbuf_printf(b, "%04lx", (unsigned long)id);
}

namespace {

class Format : public Log_events
{
protected:
  Tbuf_record rec(Unsigned8 type)
  {
    // Value-initialisation zeroes the CPU, the number and the payload, so the expected lines below
    // show 0 or an empty field wherever a test sets nothing.
    Tbuf_record r{};
    r.type = type;
    r.ctx = 0x1000;
    r.ip = 0x8000;
    return r;
  }

  // The line without its padding.
  static std::string line(Tbuf_record const &r, int size = 200)
  {
    // The array is left unset on purpose of the check below: the NUL in the last byte has to come
    // from the formatter. A size above 256 would run past the array.
    char text[256];
    Strbuf b = { text, size };
    tbuf_format_record(&b, &r);
    EXPECT_EQ(text[size - 1], 0);
    std::string s(text);
    // A line of nothing but blanks gives npos, and npos + 1 wraps to 0, so the result is then the
    // empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  static std::string text(void (*f)(Strbuf *, Signed64, bool), Signed64 v, bool mark)
  {
    char t[64] = {};
    Strbuf b = { t, int(sizeof(t)) };
    f(&b, v, mark);
    return t;
  }
};

TEST_F(Format, times_in_microseconds)
{
  // The unit changes at 1000 and at 1000000 microseconds, and the decimal goes once the value
  // reaches 10: 1500 is "1.5m" but 10000 is "10m". From 100 seconds on, in either direction, just
  // the bound is printed. A mark puts "=" in front.
  struct { Signed64 us; bool mark; char const *text; } const cases[] = {
    { 100000000, false, ">99s" }, { -100000000, false, "<-99s" }, { 1500, false, "1.5m" },
    { 999, false, "999u" }, { -5, true, "=-5u" }, { 10000, false, "10m" }, { 1000000, false, "1.0s" },
    { 10000000, false, "10s" },
  };
  for (auto const &c : cases)
    EXPECT_EQ(text(print_time_us, c.us, c.mark), c.text) << c.us;
}

TEST_F(Format, message_tags)
{
  // The upper 16 bits are a signed protocol, the low six bits count words and the items start at
  // bit 6: 0x43 is 3 + 1 * 64, hence w=3,i=1. An unnamed negative protocol prints sign-extended,
  // so 0xfff9 becomes fffffff9, while 0x1234 stays 1234.
  struct { Mword tag; char const *text; } const cases[] = {
    { 0xfff40002, "Kthread,w=2,i=0" },
    { 0x40050000, "rm,w=0,i=0" },
    { 0xfff49043, "Kthread,FE,w=3,i=1" },
    { 0xfff90000, "fffffff9,w=0,i=0" },   // -7 has no name
    { 0x12340001, "1234,w=1,i=0" },
  };
  for (auto const &c : cases)
    {
      char t[64] = {};
      Strbuf b = { t, int(sizeof(t)) };
      print_msgtag(&b, c.tag);
      EXPECT_STREQ(t, c.text) << std::hex << c.tag;
    }
}

TEST_F(Format, fixed_types)
{
  Tbuf_record pf = rec(Tbuf_pf);
  pf.set_word(Pf_address, 0x1234);
  pf.set_word(Pf_error, 0x92000047);
  pf.set_word(Pf_space, 0x1200);
  // The copy keeps address and ip. Its space 0x3000 lies outside the id range, so the line has to
  // show question marks in place of an id.
  Tbuf_record pf_kernel_read = pf;
  pf_kernel_read.set_word(Pf_error, 0x9600000f);
  pf_kernel_read.set_word(Pf_space, 0x3000);
  Tbuf_record ipc = rec(Tbuf_ipc);
  ipc.set_word(Ipc_tag, 0xfff40002);
  ipc.set_word(Ipc_word0, 1);
  ipc.set_word(Ipc_word1, 0x77);
  // The low bits choose the operation: 3 prints as a call, 2 in the wait record below as a
  // receive. That record's 0x802 has bit 11 set and shows C:INV instead of a capability.
  ipc.set_word(Ipc_selector, 0x5003);
  ipc.set_word(Ipc_object, 0x22);
  ipc.set_word(Ipc_label, 0);
  // The two timeouts are 16-bit fields in microsecond-based encodings: 0x400 prints as 0 and 1000
  // as 1.0m. The wait record leaves its receive timeout at 0, which means no limit and prints as
  // INF.
  ipc.set<Unsigned16>(Ipc_snd_timeout, 0x400);
  ipc.set<Unsigned16>(Ipc_rcv_timeout, 1000);
  Tbuf_record wait = rec(Tbuf_ipc);
  wait.set_word(Ipc_selector, 0x802);
  wait.set_word(Ipc_object, 0x11);
  Tbuf_record res = rec(Tbuf_ipc_res);
  // Three words are announced but the record carries two, so the line ends in "5,6,...". The
  // failed result below announces none and gets empty brackets.
  res.set_word(Res_tag, 0x00000003);
  res.set_word(Res_word0, 5);
  res.set_word(Res_word1, 6);
  res.set_word(Res_selector, 0x3);
  res.set_word(Res_label, 0x40);
  Tbuf_record failed = rec(Tbuf_ipc_res);
  failed.set_word(Res_tag, 0x8000);
  failed.set_word(Res_error, 0x3);   // timeout in the receive phase
  Tbuf_record text = rec(Tbuf_ke);
  // Six bytes take the NUL along. In this type the text starts at payload offset 2, in the
  // register type below at offset 14.
  __builtin_memcpy(text.payload + 2, "hello", 6);
  Tbuf_record values = rec(Tbuf_ke_reg);
  values.set_word(36, 1);
  values.set_word(40, 2);
  values.set_word(44, 3);
  __builtin_memcpy(text.payload + 2, "hello", 6);
  __builtin_memcpy(values.payload + 14, "abc", 4);
  Tbuf_record bin = rec(Tbuf_ke_bin);
  Tbuf_record bp = rec(Tbuf_breakpoint);
  bp.set_word(Bp_address, 0x4000);
  bp.set_word(Bp_length, 2);
  bp.set_word(Bp_value, 0xbeef);
  bp.set_word(Bp_kind, 1);
  Tbuf_record reserved = rec(Tbuf_reserved);
  Tbuf_record nobody = rec(Tbuf_ke);
  nobody.ctx = 0x5000;
  nobody.cpu = 1;

  struct { Tbuf_record const &r; char const *line; } const cases[] = {
    { pf, " 0 pf:  0010 pfa=00001234 ip=00008000 (w-) spc=0x1200 (DID=12) err=92000047" },
    { pf_kernel_read, " 0 pf:  0010 pfa=00001234 ip=00008000 (Rp) spc=0x3000 (DID=\?\?\?) err=9600000f" },
    { ipc, " 0 ipc: 0010 call ipc->[C:5003] DID=22 L=0 [Kthread,w=2,i=0] (Ex_regs,77) TO=0/1.0m" },
    { wait, " 0 ipc: 0010 recv->[C:INV] DID=11 L=0 TO=/INF" },
    { res, " 0      0010 answ [0,w=3,i=0] L=40 err=0 (OK) (5,6,...)" },
    { failed, " 0      0010 answ [E] L=0 err=3 (timeout/rcv) ()" },
    { text, " 0 ke:  0010 \"hello\" @ 00008000" },
    { values, " 0 ke:  0010 \"abc\" 00000001 00000002 00000003 @ 00008000" },
    { bin, " 0 ke:  0010 BINDATA @ 00008000" },
    { bp, " 0 bw:  0010 @ 00008000 [00004000]=beef" },
    { reserved, " 0  << no format_entry_fn for type 4 registered >>" },
    { nobody, " 1 ke:  p:0x5000 \"\" @ 00008000" },
  };
  for (auto const &c : cases)
    EXPECT_EQ(line(c.r), c.line);
}

TEST_F(Format, kernel_events)
{
  // Kernel events are numbered from 9 in the order of the event list, so 9 + 2 is the third event,
  // 9 + 22 the last one and 9 + 23 already has no event.
  Tbuf_record exr = rec(9 + 2);
  exr.set_word(Exr_thread, 5);
  exr.set_word(Exr_ip, 0x100);
  exr.set_word(Exr_sp, 0x200);
  exr.set_word(Exr_flags, 0x30000);
  Tbuf_record create = rec(9 + 8);
  // The protocol is stored as the 32-bit pattern 0xfffffff3. The copy below changes nothing but
  // this word, to 5, to get the line for an invalid protocol.
  create.set_word(New_protocol, Unsigned32(-13));
  create.set_word(New_cap, 0x5);
  create.set_word(New_factory, 0x1100);
  create.set_word(New_ram, 0x1000);
  create.set_word(New_object, 0x1300);
  Tbuf_record odd = create;
  odd.set_word(New_protocol, 5);
  Tbuf_record csw = rec(9 + 0);
  csw.set_word(Csw_dest, 0x1100);
  csw.set_word(Csw_wanted, 0x1200);
  csw.set_word(Csw_lock, 2);
  csw.set_word(Csw_kernel_ip, 0xf0001000);
  csw.set_word(Csw_sp, 0x1ff0);   // in the block of its own context
  Tbuf_record helped = csw;
  helped.set_word(Csw_sp, 0x3ff0);   // another context's stack
  // With the wanted context equal to the destination and no lock held, the "(want 12 lck 2)" part
  // disappears. The foreign stack at 0x3ff0 has no id, so -1 shows up as ffffffff.
  helped.set_word(Csw_wanted, 0x1100);
  helped.set_word(Csw_lock, 0);
  Tbuf_record drq = rec(9 + 1);
  drq.set_word(Drq_kind, Drq_do_reply);
  drq.set_word(Drq_target, 0x1100);
  drq.set_word(Drq_request, 0x1140);
  drq.set_word(Drq_func, 0xf0002000);
  Tbuf_record map = rec(9 + 18);
  map.set_word(Map_task, 0x1200);
  map.set_word(Map_base, 0x10000);
  // The order sits at bit 6 and the kind at bit 4: order 12 with kind 1 prints as [12/mem] and
  // leaves address 0x12345000. In the unmap record, kind 3 makes 0x10 << 12 a capability index,
  // C:10.
  map.set_word(Map_fpage, 0x12345000 | (12 << 6) | (1 << 4));
  map.set<Unsigned8>(Map_flag, 1);
  // Task and base are kept, yet the base 0x10000 now prints as a mask, because its meaning depends
  // on the event type.
  Tbuf_record unmap = map;
  unmap.type = 9 + 19;
  unmap.set_word(Map_fpage, (0x10 << 12) | (3 << 4));
  unmap.set<Unsigned8>(Map_flag, 0);
  Tbuf_record vcpu = rec(9 + 22);
  vcpu.set<Unsigned8>(Vcpu_kind, Vcpu_page_fault);
  vcpu.set_word(Vcpu_pc, 0x10);
  // For a page fault this word is printed as the fault address, pfa=20, and not as a stack
  // pointer.
  vcpu.set_word(Vcpu_sp, 0x20);
  vcpu.set_word(Vcpu_err, 0x30);
  vcpu.set_word(Vcpu_state_word, 0x40);
  vcpu.set_word(Vcpu_task, 0x1200);
  Tbuf_record rcu = rec(9 + 15);
  rcu.set<Unsigned8>(Rcu_kind, Rcu_unidle_kind);
  Tbuf_record fa_del = rec(9 + 5);
  Tbuf_record beyond = rec(9 + 23);   // no such event
  beyond.set_word(36, 1);

  struct { Tbuf_record const &r; char const *line; } const cases[] = {
    { exr, " 0 exr: 0010 D=5 ip=100 sp=200 op=Cancel,TrExc" },
    { create, " 0 new: 0010 factory=11 [(nan)] new=13 cap=[C:5] ram=1000" },
    { odd, " 0 new: 0010 factory=11 [invalid proto 5] new=13 cap=[C:5] ram=1000" },
    { csw, " 0 csw: 0010  ==> 11 (want 12 lck 2)  krnl f0001000 @ 00008000" },
    { helped, " 0 csw: 0010 (ffffffff) ==> 11  krnl f0001000 @ 00008000" },
    { drq, " 0 drq: 0010 do reply(no-wait) rq=0x1140 to ctxt=11/0x1100 (func=0xf0002000) cpu=0" },
    { map, " 0 map: 0010 task=[M:12] snd_base=10000 fpage=[12/mem] addr=12345000" },
    { unmap, " 0 unm: 0010 task=[U:12] mask=10000 fpage=[0/obj] cap=C:10" },
    { vcpu, " 0 vcpu: 0010 pf  pc=10 pfa=20 err=30 state=40 task=D:12" },
    { rcu, " 0 rcu: 0010 rcu-unidle (cpu=0) item=(nil)" },
    { fa_del, " 0 fa del: 0010" },
    { beyond, " 0 ???: 0010 \"\" 00000001 00000000 00000000 @ 00008000" },
  };
  for (auto const &c : cases)
    EXPECT_EQ(line(c.r), c.line);
}

TEST_F(Format, a_full_buffer_ends_in_a_nul_and_names_mode_widens)
{
  Tbuf_record r = rec(9 + 2);
  // Ten bytes leave room for nine characters and the NUL, so the line is cut inside the context
  // id.
  EXPECT_EQ(line(r, 10), " 0 exr: 0");
  // This switch is global and the other expected lines need it off. The check in between is not a
  // fatal one, so the reset is reached even if it fails.
  tbuf_names_mode = true;
  EXPECT_EQ(line(r), " 0 exr: 0010                  D=0 ip=0 sp=0 op=0");
  tbuf_names_mode = false;
}

TEST_F(Format, ipc_records_pair_with_their_results)
{
  Tbuf_record ipc = rec(Tbuf_ipc), res = rec(Tbuf_ipc_res), other = rec(Tbuf_ipc_res);
  ipc.number = 7;
  res.set_word(Res_pair, 7);
  other.set_word(Res_pair, 8);
  // Matching depends on the side asked: the request answers 255 for its result, the result answers
  // 2 for its request, and 0 means no pair. The result finds its partner through the number stored
  // in Res_pair, here 7.
  Tbuf_formatter const *i = tbuf_event_object(Tbuf_ipc), *r = tbuf_event_object(Tbuf_ipc_res);
  ASSERT_TRUE(i && r);
  EXPECT_EQ(i->ops->level(&ipc), 2);
  EXPECT_EQ(i->ops->match(&ipc, &res), 255);
  EXPECT_EQ(i->ops->match(&ipc, &other), 0);
  EXPECT_EQ(r->ops->match(&res, &ipc), 2);
  EXPECT_EQ(r->ops->partner_number(&res), 7u);
  // Plain text records have no such object, so callers must expect null.
  EXPECT_EQ(tbuf_event_object(Tbuf_ke), nullptr);
  EXPECT_EQ(tbuf_event_object(9 + 1), &tbuf_event_drq);
  // Both records keep number 0; the equal request word is what pairs the first one with the one
  // marked done.
  Tbuf_record send = rec(9 + 1), reply = rec(9 + 1);
  send.set_word(Drq_request, 1);
  reply.set_word(Drq_request, 1);
  reply.set_word(Drq_kind, Drq_done);
  EXPECT_EQ(tbuf_event_drq.ops->match(&send, &reply), 255);
  EXPECT_EQ(tbuf_event_drq.ops->level(&send), 2);
}

}
