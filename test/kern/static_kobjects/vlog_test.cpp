// The kernel log object's decoding: writes through the output attributes,
// reads through the input attributes and the caller's rights, the attribute
// words, the one-pin interrupt-controller protocol and the error replies.

#include "kern/vlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kern/vkey.h"
#include "../kobject/test_kobjects.h"
#include "reply_tags.h"

namespace {

// One ring serves the whole program: type() fills it and Vkey::ring() at the end of the file hands
// it to the log object.
Vkey_ring test_ring;

using namespace Reply_tags;

enum : Mword
{
  Read_rights = 1,
};

class Vlog_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The ring outlives the fixture, and some tests leave keys in it, so it is drained first.
    // peek() returns -1 once it is empty.
    while (test_ring.peek() != -1)
      test_ring.consume();
    // A new object per test brings back the initial attributes, which several tests read or rely
    // on.
    vlog = new (storage) Vlog;
    std::memset(utcb, 0, sizeof(utcb));
  }

  void TearDown() override { vlog->~Vlog(); }

  // Writes text with the current attributes and returns what reached stdout.
  std::string write(std::string const &text, Mword length)
  {
    utcb[0] = Vlog::Op_write;
    utcb[1] = length;
    // The text starts after the opcode and length words. The length is passed separately from the
    // copied text, so a test can announce 0 bytes or too many.
    std::memcpy(reinterpret_cast<char *>(utcb) + 8, text.data(), text.size());
    testing::internal::CaptureStdout();
    // Needs no rights and never answers, so the captured output is the sole evidence of what
    // happened.
    EXPECT_EQ(vlog->kinvoke(nullptr, 0, tag(-13, 2), utcb, utcb, false), Mword(No_reply));
    return testing::internal::GetCapturedStdout();
  }

  std::string write(std::string const &text) { return write(text, text.size()); }

  // Sends the input, output and local flags in this order, and get_attr returns them in the same
  // order in words 1 to 3.
  void set_attr(Mword i, Mword o, Mword l)
  {
    Mword in[4] = { Vlog::Op_set_attr, i, o, l };
    EXPECT_EQ(vlog->kinvoke(nullptr, 0, tag(-13, 4), in, utcb, false), Mword(Ok));
  }

  // Reads with a buffer of size bytes; returns MR0 and the bytes read.
  std::string read(Mword size, Mword *mr0)
  {
    // The buffer size travels in the upper 16 bits of the opcode word.
    utcb[0] = Vlog::Op_read | (size << 16);
    EXPECT_EQ(vlog->kinvoke(nullptr, Read_rights, tag(-13, 1), utcb, utcb, false), Mword(Ok));
    *mr0 = utcb[0];
    // The low 16 bits of word 0 count the bytes, which follow right behind it. The top bit is
    // masked out here; callers check it through mr0.
    return std::string(reinterpret_cast<char *>(utcb) + 4, utcb[0] & 0xffff);
  }

  void type(std::string const &keys)
  {
    for (char c : keys)
      test_ring.add(c);
  }

  Test_kobjects::Env env;
  alignas(Vlog) unsigned char storage[sizeof(Vlog)];
  Vlog *vlog;
  Mword utcb[128];
};

TEST_F(Vlog_test, WriteAppliesTheOutputAttributes)
{
  // Flag 0x08 turns CR into LF and 0x20 drops it. With both set, as 0x28, the translation comes
  // first and no CR is left to drop.
  struct
  {
    char const *what;
    Mword o_flags;
    char const *printed;
  } const cases[] = {
    { "initial: CR passes", 4, "a\rb" },
    { "CR becomes LF", 0x08, "a\nb" },
    { "CR dropped", 0x20, "ab" },
    { "CR to LF wins over dropping", 0x28, "a\nb" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      set_attr(0x100, c.o_flags, 8);
      EXPECT_EQ(write("a\rb"), c.printed);
    }
}

// Behind two words of 4 bytes, 244 bytes of text make 252, which fills 63 words. One byte more and
// the text is refused whole, not cut short.
TEST_F(Vlog_test, WriteOfNoTextOrMoreThanOneMessageHoldsPrintsNothing)
{
  std::string const long_text(245, 'x');
  EXPECT_EQ(write(long_text, 0), "");
  EXPECT_EQ(write(long_text, 245), "");
  EXPECT_EQ(write(long_text, 244), std::string(244, 'x'));
}

TEST_F(Vlog_test, AttributesReadBackWithTheOutputBitAlwaysSet)
{
  Mword in[1] = { Vlog::Op_get_attr };
  EXPECT_EQ(vlog->kinvoke(nullptr, 0, tag(-13, 1), in, utcb, false), tag(0, 4));
  EXPECT_EQ(utcb[1], 0x100u);
  EXPECT_EQ(utcb[2], 4u);
  EXPECT_EQ(utcb[3], 8u);

  // The output flags are sent as 0 yet read back as 4, while the other two words come back as they
  // were set.
  set_attr(0x40, 0, 0);
  EXPECT_EQ(vlog->kinvoke(nullptr, 0, tag(-13, 1), in, utcb, false), tag(0, 4));
  EXPECT_EQ(utcb[1], 0x40u);
  EXPECT_EQ(utcb[2], 4u);
  EXPECT_EQ(utcb[3], 0u);
}

// Here dropping wins over translating, the reverse of the output side: with 0x180 the typed text
// comes back as "ab".
TEST_F(Vlog_test, ReadTranslatesInputAsTheAttributesSay)
{
  // The key ring holds Return and LF alike as CR.
  struct
  {
    char const *what;
    Mword i_flags;
    char const *read;
  } const cases[] = {
    { "initial: CR becomes LF", 0x100, "a\nb\n" },
    { "no translation", 0, "a\rb\r" },
    { "CR dropped", 0x80, "ab" },
    { "dropping wins over CR to LF", 0x180, "ab" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      set_attr(c.i_flags, 4, 0);
      type("a\rb\n");
      Mword mr0;
      EXPECT_EQ(read(100, &mr0), c.read);
      // The top bit says that the ring was emptied. Four bytes read with nothing left give
      // 0x80000004.
      EXPECT_EQ(mr0, Mword(std::strlen(c.read)) | 0x80000000);
    }
}

// The top bit of word 0 depends on what is left in the ring, not on the size asked for: a read of
// 0 bytes sets it on an empty ring and clears it while "xy" waits.
TEST_F(Vlog_test, ReadStopsAtTheBufferAndAtMost248Bytes)
{
  Mword mr0;
  EXPECT_EQ(read(0, &mr0), "");
  EXPECT_EQ(mr0, 0x80000000u);

  type("xy");
  EXPECT_EQ(read(0, &mr0), "");
  EXPECT_EQ(mr0, 0u);
  EXPECT_EQ(read(1, &mr0), "x");
  EXPECT_EQ(mr0, 1u);
  EXPECT_EQ(read(1, &mr0), "y");
  EXPECT_EQ(mr0, 0x80000001u);

  type(std::string(255, 'k'));
  // 248 bytes after the first word again make 252. The request for 300 is cut to that, and the
  // clear top bit tells the caller to read on.
  EXPECT_EQ(read(300, &mr0), std::string(248, 'k'));
  EXPECT_EQ(mr0, 248u);
}

TEST_F(Vlog_test, ReadNeedsRightsBit0AndAReceivePhase)
{
  type("z");
  Mword in[1] = { Vlog::Op_read | (10 << 16) };
  // Rights of 2 lack bit 0, so the read is refused before a key is taken.
  EXPECT_EQ(vlog->kinvoke(nullptr, 2, tag(-13, 1), in, utcb, false), Mword(No_right));
  // The last argument says that no receive phase follows. The call succeeds but must not consume
  // the key, as nobody would get it.
  EXPECT_EQ(vlog->kinvoke(nullptr, Read_rights, tag(-13, 1), in, utcb, true), Mword(Ok));
  EXPECT_EQ(test_ring.peek(), 'z');
  Mword in_get[1] = { Vlog::Op_get_attr };
  // A marker that must survive, because get_attr may not write a reply either when there is no
  // receive phase.
  utcb[1] = 0x5a;
  EXPECT_EQ(vlog->kinvoke(nullptr, 0, tag(-13, 1), in_get, utcb, true), Mword(Ok));
  EXPECT_EQ(utcb[1], 0x5au);
}

// The same opcodes go through two protocols, chosen by the label: -13 is the log and -1 the
// interrupt controller. Not every row is an error; info, unmask, mask and set mode of pin 0
// succeed.
TEST_F(Vlog_test, BadRequestsGetTheirErrorReplies)
{
  struct
  {
    char const *what;
    Mword tag;
    Mword op;
    Mword reply;
  } const cases[] = {
    { "log without words", tag(-13, 0), 0, Too_short },
    { "wrong label", tag(-14, 1), 0, No_protocol },
    { "label 0", tag(0, 1), 0, No_protocol },
    { "icu without words", tag(-1, 0), 2, Too_short },
    { "icu info", tag(-1, 1), 2, tag(0, 3) },
    { "icu bind with one word", tag(-1, 1, 1), 0, Too_short },
    { "icu bind without item", tag(-1, 2), 0, Too_short },
    { "icu bind too long", tag(-1, 62, 2), 0, Too_short },
    { "icu bind with an empty item", tag(-1, 2, 1), 0, Invalid },
    { "icu unbind with an empty item", tag(-1, 2, 1), 1, Invalid },
    { "icu msi info short", tag(-1, 3), 3, Too_short },
    { "icu msi info", tag(-1, 4), 3, No_opcode },
    { "icu unmask", tag(-1, 2), 4, No_reply },
    { "icu mask with one word", tag(-1, 1), 5, No_reply },
    { "icu set mode short", tag(-1, 2), 6, Too_short },
    { "icu set mode", tag(-1, 3), 6, Ok },
    { "icu opcode 7", tag(-1, 1), 7, No_opcode },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // The words after the opcode are zero, so a row with an item carries an empty one and a row
      // with a pin means pin 0.
      Mword in[64] = { c.op };
      // Captured and thrown away, since a bind can print a warning.
      testing::internal::CaptureStdout();
      EXPECT_EQ(vlog->kinvoke(nullptr, Read_rights, c.tag, in, utcb, false), c.reply);
      testing::internal::GetCapturedStdout();
    }
}

TEST_F(Vlog_test, OnePinInfoAndSetModeOfAnotherPin)
{
  Mword in[3] = { 2 };
  EXPECT_EQ(vlog->kinvoke(nullptr, 0, tag(-1, 1), in, utcb, false), tag(0, 3));
  EXPECT_EQ(utcb[0], 0u);
  EXPECT_EQ(utcb[1], 1u);
  EXPECT_EQ(utcb[2], 0u);

  // The single pin is 0, so pin 1 is the first invalid one.
  Mword mode[3] = { 6, 1, 0 };
  EXPECT_EQ(vlog->kinvoke(nullptr, 0, tag(-1, 3), mode, utcb, false), Mword(Invalid));
}

TEST_F(Vlog_test, BindWithoutKeyInputWarns)
{
  Mword in[4] = { 0, 0, 0, 0x30 };  // an empty item: the bind fails after the warning
  testing::internal::CaptureStdout();
  // The reply is ignored because the warning comes before the item is looked at, and the output is
  // what counts.
  vlog->kinvoke(nullptr, 0, tag(-1, 2, 1), in, utcb, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\033[31mKERNEL\033[m: Warning: Without -esc / -serial_esc, Vlog will not "
            "generate input events!\n");
  // The case with the warning has to come first, as SetUp() drains keys but does not undo this
  // call.
  test_ring.set_input_wanted();
  testing::internal::CaptureStdout();
  vlog->kinvoke(nullptr, 0, tag(-1, 2, 1), in, utcb, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}

// Defined outside the unnamed namespace so that the kernel code links against it and reads the
// keys the tests type.
Vkey_ring &Vkey::ring() { return test_ring; }
