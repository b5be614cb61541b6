// Opening a path through the table of named capabilities and a fake name
// space: which paths are refused at once, and what the name space is asked.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "path_open.h"

namespace {

using Entry = Vorq::Env::Cap_entry;

Entry entry(q7_umword_t cap, char const *name)
{
  // The name starts zeroed and takes at most Name_len bytes, with no terminator added, so a name
  // of full length fills the field to its end.
  Entry e{ cap, 0, {} };
  std::memcpy(e.name, name, std::min<std::size_t>(std::strlen(name), Entry::Name_len));
  return e;
}

struct Fake_ns : Rilo::Path_backend
{
  long answer = 0;
  // When false, alloc_cap returns an invalid capability, as if no slot were left.
  bool slots = true;
  std::vector<std::string> asked;
  std::vector<q7_umword_t> freed;
  long timeout = 0;

  Q7::Cap alloc_cap() override { return slots ? Q7::Cap(0x40000) : Q7::Cap(); }
  void free_cap(Q7::Cap c) override { freed.push_back(c.cap()); }
  long query(Q7::Cap ns, char const *name, unsigned len, Q7::Cap, long timeout_ms) override
  {
    // Notes the space and the rest of the path as one string, such as "90112:hello_c" for selector
    // 0x16000. The name is read by its length, not up to a zero.
    asked.push_back(std::to_string(ns.cap()) + ":" + std::string(name, len));
    timeout = timeout_ms;
    return answer;
  }
};

class Path_open : public ::testing::Test
{
protected:
  // The entry flagged End closes the table; no length is passed to open_path.
  Entry const table[4] = { entry(0x16000, "rom"), entry(0x17000, "sixteen_chars_xy"),
                           entry(0x18000, "rwfs"), Entry{ 0xfffff800, Entry::End, {} } };
  Fake_ns ns;
  Q7::Cap out;

  long open(char const *path) { return Rilo::open_path(table, path, ns, 3600000, &out); }
};

}

TEST_F(Path_open, refused_paths_never_reach_the_name_space)
{
  // Includes near misses on both sides of a name: "ro" and "romx" around "rom", and one character
  // more than the sixteen-character entry.
  char const *const refused[] = {
    "", "/", "rom", "/rom//x", "rom/", "rom/a//b", "rom/a/", "missing/x",
    "romx/hello", "sixteen_chars_xyz/a", "ro/hello",
  };
  for (char const *p : refused) {
    SCOPED_TRACE(p);
    long const r = open(p);
    // A bare name is the exception in the list: it yields the table's own capability without a
    // query, whereas "rom/" is refused.
    if (std::string(p) == "rom") {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(out, Q7::Cap(0x16000));
    } else {
      EXPECT_EQ(r, -2);
    }
  }
  EXPECT_TRUE(ns.asked.empty());
  EXPECT_EQ(Rilo::open_path(table, nullptr, ns, 0, &out), -2);
}

TEST_F(Path_open, the_rest_goes_to_the_named_space_with_the_timeout)
{
  ASSERT_EQ(open("rom/hello_c"), 0);
  // One leading slash is skipped, and slashes after the name stay in what is asked: "a/b".
  ASSERT_EQ(open("/sixteen_chars_xy/a/b"), 0);
  EXPECT_EQ(out, Q7::Cap(0x40000));
  EXPECT_EQ(ns.asked, (std::vector<std::string>{ std::to_string(0x16000) + ":hello_c",
                                                 std::to_string(0x17000) + ":a/b" }));
  EXPECT_EQ(ns.timeout, 3600000);
  // On success the slot passes to the caller, so it must not be freed.
  EXPECT_TRUE(ns.freed.empty());
}

TEST_F(Path_open, a_failed_query_gives_its_slot_back)
{
  ns.answer = -2;
  EXPECT_EQ(open("rom/missing"), -2);
  EXPECT_EQ(ns.freed, (std::vector<q7_umword_t>{ 0x40000 }));
  // The answer is still -2, so -12 shows that the missing slot was noticed before a query could
  // decide the result.
  ns.slots = false;
  EXPECT_EQ(open("rwfs/x"), -12);
}
