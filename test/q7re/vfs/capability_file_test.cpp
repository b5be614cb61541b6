// Which file a capability becomes, by what its server says of its first
// interface.

#include "vfs_fixture.h"

#include <typeinfo>

#include "q7/re/vfs/dataspace_file.h"

namespace {

using namespace Vfs_test;

// A canned reply to the meta request and what must come of it; error is the kernel's own error,
// reported beside the tag.
struct Meta_case
{
  char const *what;
  int label;
  std::vector<q7_umword_t> words;
  unsigned items;
  q7_umword_t error;
  int result;                 // 0: a file of the kind below
  std::type_info const *kind;
};

class Capability_file : public Vfs_fixture, public ::testing::WithParamInterface<Meta_case>
{};

TEST_P(Capability_file, the_meta_reply_decides)
{
  make_vfs();
  Meta_case const &c = GetParam();
  file_at(0x30, "abc");   // answers the dataspace protocol when asked for it
  k.objects[0x40] = [&c](Fake::Call const &call, q7_utcb *u) {
    // Only the question for the first interface, opcode 1 with index 0, gets the row's reply;
    // anything else is refused with -38.
    if (q7_msgtag_label(call.tag) != Q7_PROTO_META || call.mr(0) != 1 || call.mr(1) != 0)
      return Fake::Reply{ q7_msgtag(-38, 0, 0, 0) };
    std::copy(c.words.begin(), c.words.end(), u->mr);
    return Fake::Reply{ q7_msgtag(c.label, unsigned(c.words.size()), c.items, 0), 0, c.error };
  };
  // The dataspace kind asks its size of the same capability.
  if (c.kind == &typeid(Dataspace_file))
    k.objects[0x40] = [inner = k.objects[0x40], ds = k.objects[0x30]](Fake::Call const &call,
                                                                     q7_utcb *u) {
      // Both handlers are captured by value, because the assignment replaces the entry that inner
      // is copied from.
      return q7_msgtag_label(call.tag) == Q7_PROTO_META ? inner(call, u) : ds(call, u);
    };
  // No row expects 1, so a refusal that forgot to set the error would be noticed.
  int error = 1;
  Ref<File> f = capability_file(Q7::Cap(0x40 << 12), &error);
  if (c.result)
    {
      EXPECT_FALSE(f);
      EXPECT_EQ(error, c.result);
      return;
    }
  ASSERT_TRUE(f);
  // typeid on a reference to the object gives its dynamic type, which is what the row names.
  File const &file = *f;
  EXPECT_EQ(typeid(file), *c.kind);
  EXPECT_EQ(f->ref_count(), 1);
}

q7_umword_t const named_name[] = { 0x6c6f72, 0 };   // "rol" and zeros

// A reply carries the protocol, the name's length with its zero, and the name from word 2 on. One
// name word holds 4 bytes, so length 5 runs past it. A malformed or refused reply gives
// -Enoprotoopt; a sound one that no factory matches gives -Eproto.
INSTANTIATE_TEST_SUITE_P(Replies, Capability_file, ::testing::Values(
  Meta_case{ "dataspace", 0, { 0x4000, 1, 0 }, 0, 0, 0, &typeid(Dataspace_file) },
  Meta_case{ "name space", 0, { 0x4001, 1, 0 }, 0, 0, 0, &typeid(Name_space_dir) },
  Meta_case{ "log", 0, { q7_umword_t(-13), 4, named_name[0] }, 0, 0, 0, &typeid(Log_stream) },
  Meta_case{ "unregistered protocol", 0, { 0x1234, 1, 0 }, 0, 0, -Eproto, nullptr },
  Meta_case{ "protocol 0 and a name no factory has", 0, { 0, 4, named_name[0] }, 0, 0, -Eproto, nullptr },
  Meta_case{ "no server", 0, {}, 0, Fake::Error_send_not_existent, -Enoprotoopt, nullptr },
  Meta_case{ "refusal", -38, { 0x4000, 1, 0 }, 0, 0, -Enoprotoopt, nullptr },
  Meta_case{ "one word", 0, { 0x4000 }, 0, 0, -Enoprotoopt, nullptr },
  Meta_case{ "name length 0", 0, { 0x4000, 0, 0 }, 0, 0, -Enoprotoopt, nullptr },
  Meta_case{ "name past the words", 0, { 0x4000, 5, 0 }, 0, 0, -Enoprotoopt, nullptr },
  Meta_case{ "32 items", 0, { 0x4000, 1, 0 }, 32, 0, -Enoprotoopt, nullptr }),
  [](auto const &info) {
    // GoogleTest accepts only letters, digits and underscores in a parameter name, so "one word"
    // becomes one_word.
    std::string n = info.param.what;
    for (char &ch : n)
      if (!isalnum(static_cast<unsigned char>(ch)))
        ch = '_';
    return n;
  });

TEST_F(Vfs_fixture, a_factory_registered_later_for_a_protocol_is_found_first)
{
  make_vfs();
  struct Second : File_factory
  {
    Second() : File_factory(0x4000, "second") {}
    // Never needed to make a file here: the test looks only at which factory the lookup returns.
    Ref<File> create(Q7::Cap) override { return Ref<File>(); }
  } second;
  File_factory *first = fs->get_file_factory(0x4000);
  ASSERT_TRUE(first);
  fs->register_file_factory(&second);
  // The later factory hides the earlier one for its protocol, while 0x4001 still finds its own and
  // 0x4002 finds none.
  EXPECT_EQ(fs->get_file_factory(0x4000), &second);
  EXPECT_EQ(fs->get_file_factory("second"), &second);
  EXPECT_EQ(fs->get_file_factory(0x4001)->protocol(), 0x4001);
  EXPECT_FALSE(fs->get_file_factory(0x4002));
}

}
