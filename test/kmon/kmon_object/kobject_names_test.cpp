// Names and image records given through the debugger object: set, read
// back by id, replaced, cut to 16 bytes, shown in the views, and deleted
// with their object; image records only on tasks and only so many.

#include "kmon_object_fixture.h"

#include <cstring>

#include "kmon/kobject_names.h"
#include "kmon/space_image_info.h"
#include "lib/libc_k/snprintf.h"

namespace {

using Test_kobjects::Test_gate;
using Test_kobjects::Test_obj;

// Errors as whole reply tags, with a negative number in the upper 16 bits: 0xfffe is -2 and 0xffea
// is -22. get_name prints that half unsigned, so Not_found reads "reply 65534".
enum : Mword
{
  Ok = 0,
  Not_found = 0xfffe0000,
  No_memory = 0xfff40000,
  Invalid = 0xffea0000,
  No_opcode = 0xffda0000,
};

class Kmon_names_test : public Kmon_object_test
{
protected:
  // Names obj: MR0 the set-name op, the name from MR1 on.
  Mword set_name(Kobject_iface *obj, std::string const &name, Mword words = 0)
  {
    // Clears what an earlier message or reply left in the words. The name must fit into these
    // eight words, 32 bytes.
    std::memset(&utcb[1], 0, 8 * sizeof(Mword));
    std::memcpy(&utcb[1], name.data(), name.size());
    utcb[0] = 0x100;
    // One word for the operation, then enough for the name and a terminating zero: "varda0" gives
    // 1 + (6 + 4) / 4 = 3. A caller passes words to send less than the whole name.
    return about(obj, tag(words ? words : 1 + (name.size() + 4) / 4, 1));
  }

  // The name of the object with debug id, or the reply tag's text.
  std::string get_name(Kobject_iface *through, Mword id)
  {
    utcb[0] = 0x105;
    utcb[1] = id;
    Mword const r = about(through, tag(2, 1));
    // A good reply has five words: 16 bytes of name and one more word, whose first byte ends a
    // name that fills all 16.
    if (r != tag(5, 0, 0))
      return "reply " + std::to_string(r >> 16);
    EXPECT_EQ(reinterpret_cast<char const *>(utcb)[16], '\0');
    return std::string(reinterpret_cast<char const *>(utcb));
  }

  std::string line_of(Kobject *o)
  {
    char buf[64];
    Strbuf b = { buf, sizeof(buf) };
    // Walks the generic handlers alone, so text from typed handlers cannot get into the result.
    for (auto h = kobj_handlers().first_generic(); h; h = Kmon_kobject_handlers::next(h))
      h->short_text(&b, o, false);
    return std::string(buf, b.cursor);
  }
};

TEST_F(Kmon_names_test, SetNameAndReadItBackById)
{
  Test_obj a("a"), b("b");
  EXPECT_EQ(set_name(&a, "varda0"), Ok);
  // The question goes through b but asks for a's id, so the id decides and not the object that
  // receives the message.
  EXPECT_EQ(get_name(&b, a.debug_id), "varda0");
  EXPECT_EQ(line_of(&a), " {\033[1mvarda0\033[m}");
  EXPECT_EQ(line_of(&b), "");

  EXPECT_EQ(set_name(&a, "root factory"), Ok);
  EXPECT_EQ(get_name(&b, a.debug_id), "root factory");
  // a has no other extension at this point, so a second entry in the chain would mean that
  // renaming had added a record.
  EXPECT_EQ(a.debug_extensions->next, nullptr) << "one record, renamed";
}

TEST_F(Kmon_names_test, NamesAreCutAt16BytesAndAtTheWordsSent)
{
  Test_obj a("a");
  EXPECT_EQ(set_name(&a, "twenty-byte-name-xyz"), Ok);
  EXPECT_EQ(get_name(&a, a.debug_id), "twenty-byte-name");
  // The name takes up all 16 bytes, so they are compared by count and not as a terminated string.
  EXPECT_EQ(std::memcmp(Kmon_kobject_names::name_of(&a), "twenty-byte-name", 16), 0);

  // Two words, so one word of name: four bytes of it.
  EXPECT_EQ(set_name(&a, "sixteen", 2), Ok);
  EXPECT_EQ(get_name(&a, a.debug_id), "sixt");
  // Only the operation is sent. The record remains with an empty name, so reading it succeeds
  // instead of giving Not_found.
  EXPECT_EQ(set_name(&a, "", 1), Ok);
  EXPECT_EQ(get_name(&a, a.debug_id), "");
}

TEST_F(Kmon_names_test, UnnamedOrUnknownObjectsHaveNoName)
{
  Test_obj a("a");
  EXPECT_EQ(get_name(&a, a.debug_id), "reply 65534");
  EXPECT_EQ(get_name(&a, 4711), "reply 65534");
  utcb[0] = 0x105;
  // The tag announces one word, so the id is missing whatever utcb[1] still holds, and the error
  // differs from that for an unknown id.
  EXPECT_EQ(about(&a, tag(1, 1)), 0xfc170000u);
}

TEST_F(Kmon_names_test, AControlInterfaceNamesItsObject)
{
  Test_gate g("g");
  // The name goes in through the control interface but is found on the gate itself.
  EXPECT_EQ(set_name(g.control(), "gate"), Ok);
  EXPECT_STREQ(Kmon_kobject_names::name_of(&g), "gate");
}

TEST_F(Kmon_names_test, RecordsGoWithTheirObject)
{
  auto *a = new Test_obj("a");
  EXPECT_EQ(set_name(a, "short-lived"), Ok);
  // Saved first, because a cannot be read once it is deleted. b then carries the question.
  Mword const id = a->debug_id;
  delete a;
  Test_obj b("b");
  EXPECT_EQ(get_name(&b, id), "reply 65534");
}

TEST_F(Kmon_names_test, ImageRecordsOnTasksNewestFirstAndOnlySoMany)
{
  Test_gate task("task");
  Test_obj other("other");
  auto add = [&](Kobject_iface *o, Mword base, std::string const &name, Mword words = 0) {
    // The name starts one word later than in set_name, because the base address comes first.
    // "varda0" needs 2 + (6 + 3) / 4 = 4 words.
    std::memset(&utcb[2], 0, 8 * sizeof(Mword));
    std::memcpy(&utcb[2], name.data(), name.size());
    utcb[0] = 0x107;
    utcb[1] = base;
    return about(o, tag(words ? words : 2 + (name.size() + 3) / 4, 1));
  };
  EXPECT_EQ(add(task.plain(), 0x10000, "varda0"), Ok);
  EXPECT_EQ(add(task.plain(), 0x20000, "a-very-long-image-name"), Ok);
  EXPECT_EQ(add(task.plain(), 0x30000, "ignored", 1), Invalid);
  EXPECT_EQ(add(&other, 0x10000, "not a task"), No_opcode);
  // The task now has a name as well, which the walk over its images must not return.
  EXPECT_EQ(set_name(task.plain(), "kiv"), Ok);

  // A null cursor starts the walk, and each call moves it on until next_image returns false.
  void const *cursor = nullptr;
  Kmon_space_image_info::Image image;
  ASSERT_TRUE(Kmon_space_image_info::next_image(&task, &cursor, &image));
  EXPECT_EQ(image.base, 0x20000u);
  EXPECT_EQ(std::string(image.name, 16), "a-very-long-imag");
  ASSERT_TRUE(Kmon_space_image_info::next_image(&task, &cursor, &image));
  EXPECT_EQ(image.base, 0x10000u);
  EXPECT_STREQ(image.name, "varda0");
  EXPECT_FALSE(Kmon_space_image_info::next_image(&task, &cursor, &image));

  // Starts at 2 because two images were accepted above; the refused requests and the name use up
  // no place.
  for (unsigned i = 2; i < Kmon_space_image_info::Images_max; ++i)
    EXPECT_EQ(add(task.plain(), i, "more"), Ok) << i;
  EXPECT_EQ(add(task.plain(), 0xfff, "one too many"), No_memory);
}

}
