// Name spaces: the request decoder's lengths, query answers with and
// without a rest, placeholders, registering and replacing, unlinking, the
// local resolution and the dump.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv_dbg.h"
#include "kiv_fixture.h"
#include "name_space.h"
#include "ns_request.h"
#include "server_loop.h"

namespace {

using Kiv::Entry;
using Kiv::Name_space;
using Kiv::Text;

// Write_label is the bit a caller's label must carry to change a name space; queries are sent
// without it.
enum : q7_umword_t { Write_label = 1, Proto = 0x4001 };

Text txt(char const *s) { return Text{ s, std::strlen(s) }; }

// The least an entry can point to: an object with a label and a capability whose dispatch does
// nothing.
struct Plain : Kiv::Server_object
{
  using Server_object::Server_object;
  q7_msgtag_t dispatch(q7_msgtag_t, q7_umword_t, q7_utcb *) override { return 0; }
};

// Builds a small tree: root holds rom, a name space of its own with the object file as vorq, and
// log, a bare capability with no object behind it. The helpers send requests through
// handle_request as a client would, so label lookup and rights are tested along with the name
// space.
class Names : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    pool.register_object(&root);
    pool.register_object(&rom);
    pool.register_object(&file);
    root.add_static(txt("rom"), 0, &rom);
    root.add_static(txt("log"), Entry::Write | Entry::Read, Q7::Cap(0x5000));
    rom.add_static(txt("vorq"), 0, &file);
  }

  // A query of name on ns: the reply tag; the answer in u.
  q7_msgtag_t query(Name_space &ns, std::string const &name, q7_umword_t len = ~0u)
  {
    // Opcode 0, the length, then the name from the third word on, rounded up to whole words.
    u->mr[0] = 0;
    u->mr[1] = len == ~0u ? name.size() : len;
    put_text(u, 2, name);
    return Kiv::handle_request(q7_msgtag(Proto, unsigned(2 + (name.size() + 3) / 4), 0, 0),
                               ns.label(), u);
  }

  // Registers a name with opcode 1. The two item words follow straight after the padded name, and
  // the tag counts them as an item, not as words. Without an item the entry becomes a placeholder.
  q7_msgtag_t enter(Name_space &ns, std::string const &name, q7_umword_t flags,
                    std::initializer_list<q7_umword_t> item = {}, q7_umword_t rights = Write_label)
  {
    u->mr[0] = 1;
    u->mr[1] = flags;
    u->mr[2] = name.size();
    put_text(u, 3, name);
    unsigned const words = unsigned(3 + (name.size() + 3) / 4);
    unsigned i = words;
    for (q7_umword_t w : item)
      u->mr[i++] = w;
    return Kiv::handle_request(q7_msgtag(Proto, words, item.size() ? 1 : 0, 0),
                               ns.label() | rights, u);
  }

  q7_msgtag_t unlink(Name_space &ns, std::string const &name, q7_umword_t rights = Write_label)
  {
    // Opcode 3 has the same layout as a query but needs the write bit in the label.
    u->mr[0] = 3;
    u->mr[1] = name.size();
    put_text(u, 2, name);
    return Kiv::handle_request(q7_msgtag(Proto, unsigned(2 + (name.size() + 3) / 4), 0, 0),
                               ns.label() | rights, u);
  }

  // Members are destroyed in reverse order: file goes before the name space that refers to it, and
  // both name spaces before the allocator their entries came from.
  Kiv::Q_alloc mem{ nullptr, 0 };
  Name_space root{ &pool, &mem };
  Name_space rom{ &pool, &mem };
  Plain file{ &pool };
};

TEST_F(Names, a_path_answers_its_first_component_and_the_rest)
{
  // Label 0x20 says that a part of the path is left for the client to resolve at the returned
  // capability. The slash alone decides it: rom/ gives 0x20 even though its rest is empty.
  struct Row
  {
    char const *path;
    int label;
    char const *rest;
  } const rows[] = {
    { "rom/vorq", 0x20, "vorq" },
    { "rom/", 0x20, "" },
    { "rom", 0, "" },
    { "log", 0, "" },
  };
  for (Row const &r : rows)
    {
      q7_msgtag_t const t = query(root, r.path);
      EXPECT_EQ(q7_msgtag_label(t), r.label) << r.path;
      std::size_t const n = std::strlen(r.rest);
      EXPECT_EQ(u->mr[1], n) << r.path;
      EXPECT_EQ(utcb_text(u, 8, unsigned(n)), r.rest) << r.path;
      // Two words in front of the rest, then the rest rounded up: (8 + n + 3) / 4. For vorq that
      // is 15 / 4 = 3, for an empty rest 2. The map item begins at this word.
      unsigned const w = unsigned(n + 11) / 4;
      EXPECT_EQ(q7_msgtag_words(t), w) << r.path;
      EXPECT_EQ(q7_msgtag_items(t), 1u) << r.path;
      EXPECT_EQ(u->mr[w], q7_umword_t(Q7_ITEM_MAP)) << r.path;
    }
  query(root, "rom");
  // With an empty rest the item takes words 2 and 3, so word 3 holds the capability and its
  // rights.
  EXPECT_EQ(u->mr[3], rom.obj_cap().cap() | 0x34);    // read only
  query(root, "log");
  EXPECT_EQ(u->mr[3], 0x5000u | 0x35);                // read and write
  EXPECT_EQ(q7_msgtag_label(query(rom, "vorq")), 0);
  EXPECT_EQ(u->mr[3], file.obj_cap().cap() | 0x34);
}

TEST_F(Names, missing_dead_and_unready_entries)
{
  EXPECT_EQ(q7_msgtag_label(query(root, "nothing")), -2);
  EXPECT_EQ(q7_msgtag_label(query(root, "ro")), -2);           // only whole names match

  // A placeholder answers "again" until it is registered properly.
  EXPECT_EQ(q7_msgtag_label(enter(root, "later", 0)), 0);
  EXPECT_EQ(q7_msgtag_label(query(root, "later")), -11);
  // An item starting with 0x3c names one of the root task's own objects by label. A placeholder
  // can be filled this way without the replace flag 0x200, which a finished entry needs.
  EXPECT_EQ(q7_msgtag_label(enter(root, "later", 0, { 0x3c, file.label() })), 0);
  EXPECT_EQ(q7_msgtag_label(query(root, "later")), 0);

  // A received capability that dies takes its entry with it; a static
  // one stays.
  EXPECT_EQ(q7_msgtag_label(enter(root, "peer", 5, { 0x38, 0 })), 0);
  Entry *peer = root.find(txt("peer"));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->flags(), 0x505u);
  // From here on the fake task reports both capabilities as gone.
  gone.insert(peer->cap().cap());
  gone.insert(0x5000);
  // The query itself finds the capability dead and removes the entry, so peer must not be used
  // after this line.
  EXPECT_EQ(q7_msgtag_label(query(root, "peer")), -2);
  EXPECT_EQ(root.find(txt("peer")), nullptr);
  EXPECT_EQ(q7_msgtag_label(query(root, "log")), -2);
  EXPECT_NE(root.find(txt("log")), nullptr);

  // So does a server object: its entry waits.
  {
    Plain brief(&pool);
    pool.register_object(&brief);
    root.add_static(txt("brief"), 0, &brief);
  }
  EXPECT_EQ(q7_msgtag_label(query(root, "brief")), -11);
  // The entry is still found, but its object pointer was cleared when the object died, so nothing
  // refers to the destroyed one.
  EXPECT_EQ(root.resolve(txt("brief"))->object(), nullptr);
}

TEST_F(Names, register_and_unlink)
{
  // Each row is refused and leaves no entry, which is why x can be used again and again. A label
  // of 3 is nothing but rights bits once the object part is taken off, so it names no object. Flag
  // 0x200 asks for replacement, but a static entry withstands even that.
  struct Row
  {
    char const *what;
    std::string name;
    q7_umword_t flags;
    std::initializer_list<q7_umword_t> item;
    q7_umword_t rights;
    int label;
  } const rows[] = {
    { "no write right", "x", 0, {}, 0, -1 },
    { "empty name", "", 0, {}, Write_label, -22 },
    { "slash", "a/b", 0, {}, Write_label, -22 },
    { "unusable item", "x", 0, { 0x3e, 0 }, Write_label, -22 },
    { "other map item", "x", 0, { 0x18, 0 }, Write_label, -22 },
    { "label below 4", "x", 0, { 0x3c, 3 }, Write_label, -22 },
    { "static name", "log", 0x200, {}, Write_label, -17 },
    { "fresh", "fresh", 1, { 0x3c, 0 }, Write_label, -22 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(q7_msgtag_label(enter(root, r.name, r.flags, r.item, r.rights)), r.label) << r.what;

  ASSERT_EQ(q7_msgtag_label(enter(root, "obj", 7, { 0x3c, file.label() | 1 })), 0);
  // Of the requested 7, bit 2 is dropped because the label was sent with rights 1 only; 0x300 is
  // added by the name space.
  EXPECT_EQ(root.find(txt("obj"))->flags(), 0x305u);            // strong right cleared: label lacks it
  EXPECT_EQ(q7_msgtag_label(enter(root, "obj", 0, { 0x3c, file.label() })), -17);
  // The same name was refused one line earlier; with 0x200 the old object is replaced by the new
  // one.
  EXPECT_EQ(q7_msgtag_label(enter(root, "obj", 0x200 | 4, { 0x3c, rom.label() | 3 })), 0);
  EXPECT_EQ(root.find(txt("obj"))->object(), &rom);

  EXPECT_EQ(q7_msgtag_label(unlink(root, "log")), -13);
  EXPECT_EQ(q7_msgtag_label(unlink(root, "obj", 0)), -1);
  EXPECT_EQ(q7_msgtag_label(unlink(root, "nothing")), -2);
  // Unlinking looks only at the part before the slash, whereas registering refuses a name that
  // contains one.
  EXPECT_EQ(q7_msgtag_label(unlink(root, "obj/ignored")), 0);
  EXPECT_EQ(root.find(txt("obj")), nullptr);
}

TEST_F(Names, an_entry_and_its_name_are_charged_to_the_name_spaces_quota)
{
  // The inner scope destroys the name space before its quota is read again: every byte charged for
  // the entry and its long name must have come back by then.
  Kiv::Q_alloc client(nullptr, 0x10000);
  {
    Name_space ns(&pool, &client);
    std::string const name(200, 'n');
    ASSERT_EQ(q7_msgtag_label(enter(ns, name, 0)), 0);
    EXPECT_GT(client.quota().committed(), 0u);
  }
  EXPECT_EQ(client.quota().committed(), 0u);
}

TEST_F(Names, malformed_requests)
{
  // The tags are written out by hand so that they can disagree with the words sent. Three words
  // leave 4 bytes for a name, so 5 is too long. A length of 0xffffffff would wrap to a small
  // number if it were rounded up before the check. 40 words and 12 items of two words make 64, one
  // more than the 63 registers.
  struct Row
  {
    char const *what;
    q7_msgtag_t tag;
    std::initializer_list<q7_umword_t> words;
    long result;
  } const rows[] = {
    { "no words", q7_msgtag(Proto, 0, 0, 0), {}, -1001 },
    { "query without length", q7_msgtag(Proto, 1, 0, 0), { 0 }, -1001 },
    { "length 0xffffffff", q7_msgtag(Proto, 3, 0, 0), { 0, 0xffffffff, 0 }, -1001 },
    { "length past the message", q7_msgtag(Proto, 3, 0, 0), { 0, 5, 0 }, -1001 },
    { "register too short", q7_msgtag(Proto, 2, 0, 0), { 1, 0 }, -1001 },
    { "too many registers", q7_msgtag(Proto, 40, 12, 0), { 0, 0 }, -1001 },
    { "opcode 2", q7_msgtag(Proto, 1, 0, 0), { 2 }, -38 },
    { "opcode 9", q7_msgtag(Proto, 1, 0, 0), { 9 }, -38 },
  };
  for (Row const &r : rows)
    {
      unsigned i = 0;
      for (q7_umword_t w : r.words)
        u->mr[i++] = w;
      Kiv::Ns_request req;
      // The decoder is called directly, so its result is compared before any name space sees the
      // request.
      EXPECT_EQ(Kiv::decode_ns_request(r.tag, u, &req), r.result) << r.what;
    }
  u->mr[0] = 0;
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(q7_msgtag(0x4002, 1, 0, 0), root.label(), u)), -39);
  u->mr[0] = 0;
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(q7_msgtag(-21, 1, 0, 0), root.label(), u)), 1);

  // The name may fill the message to its last byte, not one beyond.
  Kiv::Ns_request req;
  u->mr[0] = 0;
  // 63 registers less two for opcode and length leave 61 words, or 244 bytes.
  u->mr[1] = 244;
  ASSERT_EQ(Kiv::decode_ns_request(q7_msgtag(Proto, 63, 0, 0), u, &req), 0);
  EXPECT_EQ(req.name.len, 244u);
  // The name is not copied out: it points into the message registers and is lost once a reply is
  // written there.
  EXPECT_EQ(req.name.p, reinterpret_cast<char const *>(&u->mr[2]));
  u->mr[1] = 245;
  EXPECT_EQ(Kiv::decode_ns_request(q7_msgtag(Proto, 63, 0, 0), u, &req), -1001);
}

TEST_F(Names, a_rest_too_long_for_the_reply)
{
  // The request with 240 bytes still fits, but its reply does not: (240 + 11) / 4 = 62 words and
  // two for the item make 64. With 236 bytes it is 61 + 2 = 63, exactly full.
  std::string const rest(240, 'r');
  EXPECT_EQ(q7_msgtag_label(query(root, "rom/" + rest)), -1002);
  std::string const fits(236, 'r');
  EXPECT_EQ(q7_msgtag_label(query(root, "rom/" + fits)), 0x20);
}

TEST_F(Names, local_resolution_crosses_only_own_name_spaces)
{
  EXPECT_EQ(root.resolve(txt("rom/vorq"))->object(), &file);
  EXPECT_EQ(root.resolve(txt("rom"))->object(), &rom);
  // The trailing slash asks for an entry with an empty name inside rom, and there is none.
  EXPECT_EQ(root.resolve(txt("rom/")), nullptr);
  // The entry exists, but it holds only a capability and no object of the root task, so it cannot
  // be resolved locally.
  EXPECT_EQ(root.resolve(txt("log")), nullptr);
  EXPECT_EQ(root.resolve(txt("rom/nothing")), nullptr);

  // Turns on the name space trace for one call. The level is global, so it is put back to 3 before
  // the check, whatever its outcome.
  Vorq::Dbg::level = 0x400;
  testing::internal::CaptureStdout();
  root.resolve(txt("rom/x"));
  std::string const out = testing::internal::GetCapturedStdout();
  Vorq::Dbg::level = 3;
  EXPECT_EQ(out, "KIV[ns]: resolve 'rom/x':  'rom' 'x': resolution failed: 'x' remaining\n");
}

TEST_F(Names, the_dump_lists_entries_in_name_order_one_level_deeper_for_name_spaces)
{
  testing::internal::CaptureStdout();
  root.dump(*Q7::out, true, 1);
  // The dump may still sit in the stdio buffer; without the flush the capture could miss it.
  std::fflush(stdout);
  std::string const out = testing::internal::GetCapturedStdout();
  char expected[512];
  // Capabilities and labels differ from run to run, so the expected text is built from the
  // objects. log comes first although it was added second, and has no o= part because there is no
  // object behind it. The flags are decimal: 2309 is 0x905, with the 5 from read and write, and
  // 2816 is 0xb00.
  std::snprintf(expected, sizeof(expected),
                "    log -> [C:5000] f=2309\n"
                "    rom -> [C:%lx] o=%lx f=2816\n"
                "      vorq -> [C:%lx] o=%lx f=2816\n",
                (unsigned long)rom.obj_cap().cap(), (unsigned long)rom.label(),
                (unsigned long)file.obj_cap().cap(), (unsigned long)file.label());
  EXPECT_EQ(out, expected);
}

// An ordered container needs a strict order: a name is never less than itself, and a prefix comes
// before the longer name, so ab and abc stay two different keys.
TEST(Name_order, shorter_first_on_equal_bytes)
{
  Kiv::Name_order lt;
  EXPECT_TRUE(lt(txt("ab"), txt("abc")));
  EXPECT_FALSE(lt(txt("abc"), txt("ab")));
  EXPECT_TRUE(lt(txt("abc"), txt("abd")));
  EXPECT_FALSE(lt(txt("x"), txt("x")));
}

}
