// The debugger object's requests: the order of the checks, the console
// group in all its aliases, entering the debugger, the object group's ids,
// and the invocation convention around them.

#include "kmon_object_fixture.h"

#include <cstring>

#include "fake_entries.h"
#include "kern/kobject_invocation.h"

namespace {

using Test_kobjects::Test_obj;

// Reply tags. An error stands as a negative number in the label, the upper half: 0xffea is -22,
// 0xffda -38, 0xffd9 -39 and 0xfc17 -1001. Ipc_error is instead a flag in the lower half.
enum : Mword
{
  Ok = 0,
  Invalid = 0xffea0000,
  No_opcode = 0xffda0000,
  No_protocol = 0xffd90000,
  Too_short = 0xfc170000,
  Ipc_error = 0x8000,
};

TEST_F(Kmon_object_test, ChecksLabelThenWordsThenEachGroupsMinimum)
{
  // Some rows break two rules at once, so that the reply shows which check comes first: an empty
  // message with another label gets No_protocol, not Too_short. "only an item" differs from a
  // message with neither words nor items, which enters the debugger.
  struct Case
  {
    char const *what;
    Mword tag;
    Mword mr0;
    Mword reply;
  } const cases[] = {
    { "empty message, other label", tag(0, 0, 0xfff3), 0, No_protocol },
    { "words, other label", tag(2, 0, 0xfff3), 0x001, No_protocol },
    { "label 0", tag(2, 0, 0), 0x001, No_protocol },
    { "only an item", tag(0, 1), 0, Too_short },
    { "console op with MR0 alone", tag(1), 0x001, Too_short },
    { "group 3 with MR0 alone", tag(1), 0x301, Too_short },
    { "group 6 with MR0 alone", tag(1), 0x601, Too_short },
    { "console op 9", tag(2), 0x009, No_opcode },
    { "group 3 op 9", tag(2), 0x309, No_opcode },
    { "group 4", tag(2), 0x401, No_opcode },
    { "group 5 op 1", tag(2), 0x501, No_opcode },
    { "trace text short", tag(1), 0x201, Too_short },
    { "trace text", tag(3), 0x201, Ok },
    { "trace clear", tag(1), 0x202, Ok },
    { "trace values short", tag(4), 0x204, Too_short },
    { "trace values", tag(5), 0x204, Ok },
    { "trace bytes short", tag(1), 0x205, Too_short },
    { "trace bytes", tag(2), 0x205, Ok },
    { "object op without an object", tag(1, 1), 0x101, Invalid },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      utcb[0] = c.mr0;
      // Serves as value or as length, depending on the row. For "trace text" it claims 120
      // characters although a single word of text is sent, which is cut and not refused.
      utcb[1] = 'x';
      Mword reply;
      EXPECT_EQ(printed(c.tag, &reply), "");
      EXPECT_EQ(reply, c.reply);
    }
  // None of these requests may enter the debugger, not even the accepted ones.
  EXPECT_TRUE(Fake_entries::log().empty());
}

TEST_F(Kmon_object_test, ConsoleOpsPrintInEveryGroupThatMeansTheConsole)
{
  // Op 1 prints the low byte as a character, op 3 eight hex digits, ops 4 to 7 the lowest five,
  // four, three and two digits, and op 8 a decimal number. The values are wider than what is
  // printed, so digits left uncut would show.
  struct Case
  {
    Mword op;
    Mword value;
    char const *out;
  } const cases[] = {
    { 1, 0x141, "A" },
    { 3, 0xabc, "00000abc" },
    { 4, 0x123456, "23456" },
    { 5, 0x12345, "2345" },
    { 6, 0xabcd, "bcd" },
    { 7, 0x1ff, "ff" },
    { 8, 4000000000u, "4000000000" },
  };
  // These four groups reach the console, while 4 and 5, which lie between them, do not.
  for (Mword group : { 0, 3, 6, 0x17 })
    for (Case const &c : cases)
      {
        SCOPED_TRACE(testing::Message() << "group " << group << " op " << c.op);
        Mword reply;
        EXPECT_EQ(printed(words({ (group << 8) | c.op, c.value }), &reply), c.out);
        EXPECT_EQ(reply, Ok);
      }
}

TEST_F(Kmon_object_test, TextLengthIsCutToTheWordsSent)
{
  Mword reply;
  EXPECT_EQ(printed(text(0, 2, "hello", 5), &reply), "hello");
  EXPECT_EQ(printed(text(3, 2, "hello", 3), &reply), "hel");
  // Two words of text were sent, 8 bytes; the length claims more.
  EXPECT_EQ(printed(text(0, 2, "abcdefgh", 200), &reply), "abcdefgh");
  // Only MR0 and MR1 are sent here, so the claimed 200 characters are cut to none.
  EXPECT_EQ(printed(text(0, 2, "", 200), &reply), "");
  EXPECT_EQ(reply, Ok);
}

TEST_F(Kmon_object_test, EnterWithATextOrACommandSequence)
{
  // No words and no items: the plain entry, logged as "enter user".
  EXPECT_EQ(request(tag(0)), Ok);
  EXPECT_EQ(request(text(0, 0, "stopped here", 12)), Ok);
  EXPECT_EQ(request(text(3, 0, "*#gh", 4)), Ok);
  EXPECT_EQ(request(text(0, 0, "*#", 2)), Ok);        // no command after the mark
  EXPECT_EQ(request(text(0, 0, "*#lpq", 500)), Ok);   // cut to the two words sent
  utcb[0] = 0x203;                                     // the trace buffer's compressed dump
  EXPECT_EQ(request(tag(1)), Ok);
  // A leading "*#" turns the text into a command and is removed; alone it stays a text. For
  // "*#lpq" the two words hold 8 bytes, of which 6 remain after the mark: "lpq" and three NULs.
  // The explicit 14 counts those and the 8 characters of "command ".
  EXPECT_EQ(Fake_entries::log(),
            (std::vector<std::string> { "enter user", "text stopped here", "command gh", "text *#",
                                        std::string("command lpq\0\0\0", 14),
                                        "command *tbufdumpgzip_mode_" }));
}

TEST_F(Kmon_object_test, ObjectGroupAnswersIdsAndPassesLookupFailuresOn)
{
  Test_obj a("a"), b("b");
  // A reply of one word and label 0; the word is the id of the object the item names.
  EXPECT_EQ(about(&b, words({ 0x101 }, 1)), tag(1, 0, 0));
  EXPECT_EQ(utcb[0], b.debug_id);

  // Op 2 finds the object that contains an address, so the last byte of a must give the id of a,
  // although the item names b.
  char const *const inside_a = reinterpret_cast<char const *>(&a) + sizeof(a) - 1;
  EXPECT_EQ(about(&b, words({ 0x102, Mword(inside_a) }, 1)), tag(1, 0, 0));
  EXPECT_EQ(utcb[0], a.debug_id);
  // The UTCB lies in no kernel object, which is answered with all ones and not with an error.
  EXPECT_EQ(about(&b, words({ 0x102, Mword(&utcb[0]) }, 1)), tag(1, 0, 0));
  EXPECT_EQ(utcb[0], 0xffffffffu);
  EXPECT_EQ(about(&b, words({ 0x102 }, 1)), Too_short);

  // Ops that neither the object group nor the registered handlers take, each sent with enough
  // words that a short message cannot be the reason.
  for (Mword op : { 0x103, 0x104, 0x106, 0x110, 0x1ff })
    EXPECT_EQ(about(&b, words({ op, 0, 0, 0 }, 1)), No_opcode) << op;

  // The reply of a failed lookup comes back unchanged, whether it is an IPC error or an error
  // label, and the op is not carried out.
  Fake_entries::item() = { nullptr, Ipc_error };
  EXPECT_EQ(request(words({ 0x101 }, 1)), Ipc_error);
  Fake_entries::item() = { nullptr, Invalid };
  EXPECT_EQ(request(words({ 0x100, 0x41414141 }, 1)), Invalid);
}

TEST_F(Kmon_object_test, KernelMemoryStatistics)
{
  Mword reply;
  // Looks for a fixed fragment only, as the figures depend on the state of the allocator.
  EXPECT_NE(printed(words({ 0x500 }), &reply).find("of Kmem"), std::string::npos);
  EXPECT_EQ(reply, Ok);
}

TEST_F(Kmon_object_test, InvocationStoresTheReplyAsTheSelectorAsks)
{
  using namespace Kobject_invocation;
  // The frame's word carries the request's tag in and the reply's tag out.
  Mword frame[1] = { words({ 0x001, 'z' }) };
  // One capture spans all three calls, so the "z" at the end also shows that the two with op 9
  // printed nothing.
  testing::internal::CaptureStdout();
  kmon->invoke(Send | Receive, 0, frame, utcb);
  EXPECT_EQ(frame[0], Ok);

  frame[0] = words({ 0x009, 0 });
  kmon->invoke(Send | Receive, 0, frame, utcb);
  EXPECT_EQ(frame[0], No_opcode);

  // Without a receive phase only a failed IPC is stored.
  Mword const sent = frame[0] = words({ 0x009, 0 });
  kmon->invoke(Send, 0, frame, utcb);
  // The No_opcode reply is dropped, as it is an error label and not a failed IPC, so the sent tag
  // remains.
  EXPECT_EQ(frame[0], sent);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "z");
}

// Records written by programs: texts cut and cleaned of control bytes,
// raw bytes cut and kept as they are, the caller in the header.
TEST_F(Kmon_object_test, TraceRequestsWriteCutRecordsAndClear)
{
  // 23 letters stand before the control byte, and that is as many as the record keeps, so the
  // control byte and "yz" are cut off.
  std::string const long_text = "abcdefghijklmnopqrstuvw\x01yz";
  EXPECT_EQ(request(text(2, 1, long_text, long_text.size())), Ok);
  // Two words are sent, so the length of 100 becomes 8: five characters and three NULs.
  EXPECT_EQ(request(text(2, 1, "ab\ncd", 100)), Ok);   // the length beyond the words sent
  utcb[0] = 0x204;
  utcb[1] = 1;
  utcb[2] = 2;
  utcb[3] = 3;
  // The length 14 is within the 16 bytes sent, but the three values leave room for only 11
  // characters, up to "text".
  utcb[4] = 14;
  std::memcpy(&utcb[5], "values\ttext 1234", 16);
  EXPECT_EQ(request(tag(9)), Ok);
  utcb[0] = 0x205;
  // Claims 40 bytes while seven words, 28 bytes, are sent; the record then keeps 23 of them.
  utcb[1] = 40;
  for (unsigned i = 0; i < 28; ++i)
    reinterpret_cast<unsigned char *>(&utcb[2])[i] = Unsigned8(i + 1);
  EXPECT_EQ(request(tag(9)), Ok);

  // Index 0 is the newest record, so the four come back in the reverse of the order in which they
  // were requested.
  Tbuf_record const *bin = tbuf_entry_at(0), *values = tbuf_entry_at(1);
  Tbuf_record const *short_text = tbuf_entry_at(2), *cut = tbuf_entry_at(3);
  ASSERT_TRUE(bin && values && short_text && cut);
  EXPECT_EQ(cut->type, Tbuf_ke);
  EXPECT_STREQ(reinterpret_cast<char const *>(cut) + 36, "abcdefghijklmnopqrstuvw");
  // The instruction pointer, context and CPU are those the fixture's tbuf_caller_origin returns.
  EXPECT_EQ(cut->ip, 0x8000u);
  EXPECT_EQ(cut->ctx, 0x1234u);
  EXPECT_EQ(cut->cpu, 1);
  EXPECT_TRUE(tbuf_committed(cut->number));
  // Eight bytes sent, their NUL padding among them.
  EXPECT_STREQ(reinterpret_cast<char const *>(short_text) + 36, "ab.cd...");
  EXPECT_EQ(values->type, Tbuf_ke_reg);
  // The three values lie in consecutive words at 36, 40 and 44, with the text following at 48.
  EXPECT_EQ(values->word(36), 1u);
  EXPECT_EQ(values->word(44), 3u);
  EXPECT_STREQ(reinterpret_cast<char const *>(values) + 48, "values.text");
  EXPECT_EQ(bin->type, Tbuf_ke_bin);
  unsigned char const *bytes = reinterpret_cast<unsigned char const *>(bin) + 34;
  for (unsigned i = 0; i < 23; ++i)
    EXPECT_EQ(bytes[i], i + 1) << i;
  // The 24th byte sent was 24, so a zero here proves the cut.
  EXPECT_EQ(bytes[23], 0);

  utcb[0] = 0x202;
  EXPECT_EQ(request(tag(1)), Ok);
  // After the clear not even the newest record can be found.
  EXPECT_EQ(tbuf_entry_at(0), nullptr);
}

}
