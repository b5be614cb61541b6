/*
 * Checks the answers to the meta protocol, by which a client asks an object how many interfaces it
 * has, what they are called and whether it supports a protocol. The tests write a request into the
 * message registers through ask(), and handle_meta_request() puts its answer into the same
 * registers. The result is in the label of the returned tag; the name query also returns a
 * protocol, a length and the name.
 */
#include "fake_kernel.h"

#include "q7/protocols.h"
#include "q7/re/util/epiface.h"

#include <cstring>

namespace {

struct Dbg_events_iface {};
struct Base_a {};
struct Base_b {};

// The descriptions form a chain, named to base_a to base_b, so protocol 0x4003 is found only by
// going down two levels.
Q7::Type_info const base_b = { &typeid(Base_b), nullptr, 0, 0x4003 };
Q7::Type_info const *const a_bases[] = { &base_b };
Q7::Type_info const base_a = { &typeid(Base_a), a_bases, 1, 0x4001 };
Q7::Type_info const *const bases[] = { &base_a };
Q7::Type_info const named = { &typeid(Dbg_events_iface), bases, 1, 0x4100 };
Q7::Type_info const unnamed = { nullptr, nullptr, 0, -6 };
Q7::Type_info const no_protocol = { &typeid(Base_a), nullptr, 0, 0 };

class Meta : public Fake_kernel_test
{
protected:
  // The number of words in the tag follows from the list, while items is just a claim in the tag:
  // no item is written, which is enough to test the size check.
  q7_msgtag_t ask(Q7::Type_info const &t, std::initializer_list<q7_umword_t> words,
                  unsigned items = 0)
  {
    unsigned i = 0;
    for (q7_umword_t w : words)
      u->mr[i++] = w;
    return Q7::handle_meta_request(t, q7_msgtag(Q7_PROTO_META, i, items, 0), u);
  }
};

}

TEST(Type_info, has_protocol_searches_bases_depth_first)
{
  EXPECT_TRUE(named.has_protocol(0x4100));
  EXPECT_TRUE(named.has_protocol(0x4001));
  EXPECT_TRUE(named.has_protocol(0x4003));
  EXPECT_FALSE(named.has_protocol(0x4002));
  EXPECT_FALSE(no_protocol.has_protocol(0));
}

TEST_F(Meta, number_of_interfaces)
{
  EXPECT_EQ(q7_msgtag(1, 0, 0, 0), ask(named, { 0 }));
}

TEST_F(Meta, interface_name_and_protocol)
{
  char const *mangled = typeid(Dbg_events_iface).name();
  size_t len = strlen(mangled) + 1;
  q7_msgtag_t r = ask(named, { 1, 0 });
  EXPECT_EQ(0, q7_msgtag_label(r));
  // Two header words take 8 bytes, and the name is rounded up to whole words. A len of 21 gives
  // (21 + 11) / 4 = 8 words: 2 for the header and 6 for the name.
  EXPECT_EQ((len + 11) / 4, q7_msgtag_words(r));
  EXPECT_EQ(0x4100u, u->mr[0]);
  EXPECT_EQ(len, u->mr[1]);
  EXPECT_STREQ(mangled, reinterpret_cast<char const *>(&u->mr[2]));
}

// The reply of an unnamed interface carries 244 bytes; they must not be
// whatever earlier messages left in the registers.
TEST_F(Meta, unnamed_interface_sends_zeros)
{
  memset(u->mr, 0xa5, sizeof(u->mr));
  q7_msgtag_t r = ask(unnamed, { 1, 0 });
  // The 63 words are the two header words and 244 / 4 = 61 words of name.
  EXPECT_EQ(q7_msgtag(0, 63, 0, 0), r);
  EXPECT_EQ(q7_umword_t(-6), u->mr[0]);
  EXPECT_EQ(244u, u->mr[1]);
  for (unsigned i = 2; i < 63; ++i)
    EXPECT_EQ(0u, u->mr[i]) << i;
}

TEST_F(Meta, answers_by_opcode)
{
  struct Case
  {
    std::initializer_list<q7_umword_t> words;
    unsigned items;
    int label;
  } const cases[] = {
    { { 1, 1 }, 0, -34 },           // only interface 0
    { { 2, 0x4001 }, 0, 1 },        // a base's protocol
    { { 2, 0x4002 }, 0, 0 },
    { { 2, 0 }, 0, 0 },             // protocol 0 is never supported
    { { 3 }, 0, -38 },
    { { 1 }, 0, -1001 },            // no index
    { { 2 }, 0, -1001 },
    { {}, 0, -1001 },               // no words at all
    { { 0, 0, 0 }, 31, -1001 },     // 3 + 2 * 31 > 63
    { { 0, 0, 0 }, 30, 1 },
  };
  for (Case const &c : cases)
    EXPECT_EQ(c.label, q7_msgtag_label(ask(named, c.words, c.items)))
      << "op " << (c.words.size() ? *c.words.begin() : 99);
  // Even a type whose own protocol is 0 denies supporting protocol 0.
  EXPECT_EQ(0, q7_msgtag_label(ask(no_protocol, { 2, 0 })));
}

// A class name of 256 characters.
#define LONG_NAME Long_name_iface_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
struct LONG_NAME
{};

TEST_F(Meta, long_names_are_cut_to_243_characters)
{
  Q7::Type_info const t = { &typeid(LONG_NAME), nullptr, 0, 1 };
  // A shorter name would pass through uncut and the test would prove nothing.
  ASSERT_GT(strlen(typeid(LONG_NAME).name()), 243u);
  q7_msgtag_t r = ask(t, { 1, 0 });
  EXPECT_EQ(244u, u->mr[1]);
  EXPECT_EQ(63u, q7_msgtag_words(r));
  EXPECT_EQ(243u, strlen(reinterpret_cast<char const *>(&u->mr[2])));
}
