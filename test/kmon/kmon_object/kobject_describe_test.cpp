// An object's line in the views, its short reference and its record: the
// parts every handler adds, in the generic-then-typed order.

#include "kmon_object_fixture.h"

#include <cstdio>
#include <cstring>

#include "kmon/kobject_describe.h"
#include "kmon/kobject_handler.h"
#include "lib/libc_k/snprintf.h"

namespace {

using Test_kobjects::Test_gate;
using Test_kobjects::Test_obj;

// A typed handler of the tests' plain objects that adds to line, extra
// text and record. (The gates have the fixture's image handler.)
class Obj_view final : public Kmon_kobject_handler
{
public:
  // Bound to the type of Test_obj, so this handler adds nothing for a gate.
  Obj_view() : Kmon_kobject_handler(&Test_obj::type_desc) {}
  void short_text(Strbuf *b, Kobject *, bool dense) override { strbuf_printf(b, dense ? " o" : " obj"); }
  char const *extra_text(Kobject *) override { return "o=view"; }
  bool object_info(Kmon_object_record *r, Kobject *) override
  {
    r->set_kind(Kmon_object_record::Gate);
    // The offset lies behind the address field at byte 8, and the test reads these eight bytes
    // back in little-endian order.
    r->put64(24, 0x1122334455667788ull);
    return true;
  }
};

class Kmon_describe_test : public Kmon_object_test
{
protected:
  void SetUp() override
  {
    Kmon_object_test::SetUp();
    kobj_handler_register(&view);
  }

  std::string line(Kobject *o, bool dense, std::string *extra = nullptr)
  {
    char text[128], more[80];
    Strbuf t = { text, sizeof(text) }, e = { more, sizeof(more) };
    // Both buffers start as empty strings, so one that no handler writes to reads as "".
    text[0] = more[0] = '\0';
    kobj_describe(&t, &e, o, dense);
    if (extra)
      *extra = more;
    return text;
  }

  Mword name(Kobject_iface *o, char const *n)
  {
    utcb[0] = 0x100;
    // Clears the four name words so that a short name ends in zeros. With strcpy's terminator, n
    // may have at most 15 characters.
    std::memset(&utcb[1], 0, 16);
    std::strcpy(reinterpret_cast<char *>(&utcb[1]), n);
    // Five words: the operation and four words of name.
    return about(o, tag(5, 1));
  }

  Obj_view view;
};

std::string hex(unsigned long v, char const *fmt)
{
  char b[32];
  std::snprintf(b, sizeof(b), fmt, v);
  return b;
}

TEST_F(Kmon_describe_test, TheLineHasIdAddressTypeAndWhatTheHandlersAdd)
{
  Test_obj a("a");
  Test_gate g("g");
  name(&a, "varda0");
  name(g.plain(), "server");
  std::string extra;
  // The generic names first, then the typed handler.
  EXPECT_EQ(line(&a, false, &extra), hex(a.debug_id, "%8lx") + " " + hex(Mword(&a), "%08lx")
                                       + " [\033[32mTest\033[m] {\033[1mvarda0\033[m} obj");
  EXPECT_EQ(extra, " o=view");
  // The cast takes the address of the gate's Kobject part, which need not be the address of g
  // itself. Dense mode drops the padding that the first line has: the id is not widened to 8
  // places, nor the address filled with zeros.
  EXPECT_EQ(line(&g, true, &extra), hex(g.debug_id, "%lx") + " " + hex(Mword(static_cast<Kobject *>(&g)), "%lx")
                                      + " [] {\033[1mserver\033[m}");
  EXPECT_EQ(extra, "");
}

TEST_F(Kmon_describe_test, AReferenceIsTheDebugIdOrTheAddressInRed)
{
  Test_obj a("a"), b("b");
  // A local variable belongs to no object, so its address takes the red form.
  int outside;
  testing::internal::CaptureStdout();
  kobj_print_ref(nullptr, 5);
  // An address four bytes into b still prints b's id, padded to the width of 5. The null before it
  // prints "---" without padding.
  kobj_print_ref(reinterpret_cast<char const *>(&b) + 4, 5);
  kobj_print_ref(&outside, 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "---" + hex(b.debug_id, "%5lx") + "\033[31;1m  " + hex(Mword(&outside), "%p") + "\033[m");
}

TEST_F(Kmon_describe_test, TheRecordHoldsTheAddressAndTheTypedHandlersBytes)
{
  Test_obj a("a");
  Test_gate g("g");
  Kmon_object_record r;
  // The fill makes each byte that nobody writes recognisable.
  std::memset(r.bytes, 0xee, sizeof(r.bytes));
  // No typed handler fills in a gate, hence false, yet the address is stored all the same.
  EXPECT_FALSE(kobj_fill_info(&r, &g));
  Mword const at = Mword(static_cast<Kobject *>(&g));
  // The address takes eight bytes: the 32-bit value first, then four zero bytes.
  EXPECT_EQ(std::memcmp(r.bytes + 8, &at, 4), 0);
  EXPECT_EQ(r.bytes[12] | r.bytes[13] | r.bytes[14] | r.bytes[15], 0);
  EXPECT_EQ(r.bytes[0], 0xee) << "nobody wrote a kind";

  EXPECT_TRUE(kobj_fill_info(&r, &a));
  // Byte 0 still held 0xee, binary 11101110. The low five bits become the kind, 4, and the top
  // three stay, which gives 0xe4.
  EXPECT_EQ(r.bytes[0], 0xe4) << "the kind in bits 0 to 4, the id's bits kept";
  Unsigned8 const label[8] = { 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 };
  EXPECT_EQ(std::memcmp(r.bytes + 24, label, 8), 0);
  EXPECT_EQ(r.bytes[32], 0xee) << "bytes nobody writes keep what they held";
}

TEST_F(Kmon_describe_test, RecordTextIsCutAndPadded)
{
  Kmon_object_record r;
  std::memset(r.bytes, 0xee, sizeof(r.bytes));
  r.put_text(24, "a-long-chip-name", 10);
  // A cut text fills its field without a terminator, so the length is given here. Byte 34, at 24 +
  // 10, is the first one past the field.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r.bytes + 24), 10), "a-long-chi");
  EXPECT_EQ(r.bytes[34], 0xee);
  // Written over the longer text, so the seven bytes after "gic" are zero only if put_text pads
  // the field.
  r.put_text(24, "gic", 10);
  EXPECT_EQ(std::memcmp(r.bytes + 24, "gic\0\0\0\0\0\0\0", 10), 0);
}

}
