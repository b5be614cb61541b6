// The list widget over a list of numbered lines: rendering and stepping
// through the filter, paging at the ends, a filter that matches nothing or
// does not compile, Tab to an item off the page, and a key that is a
// command leaving the list.

#include "kmon_fixture.h"

#include <string>
#include <vector>

#include "kmon/kmon_list.h"
#include "kmon/simple_heap.h"
#include "lib/libc_k/snprintf.h"

namespace {

// Drives the list widget with scripted keys over a vector of strings, where every tenth item, from
// 7 on, also contains "seven" for the filter tests. The widget asks the subclass for the first
// item, its neighbours and its text, and the subclass records which items were entered and which
// keys were passed on. A test queues its keys before calling show(), and ends them with Escape or
// a command key so that the list returns. The recorded indices and the page start then tell where
// the cursor was.
class Fake_list final : public Kmon_list
{
public:
  explicit Fake_list(unsigned n)
  {
    for (unsigned i = 0; i < n; ++i)
      items.push_back("item " + std::to_string(i) + (i % 10 == 7 ? " seven" : ""));
  }

  void *head() override { return items.empty() ? nullptr : &items[0]; }
  void show_item(Strbuf *b, void *item) override { strbuf_printf(b, "%s", static_cast<std::string *>(item)->c_str()); }
  char const *header() override { return "[Fake]"; }
  // Moves *item by dir and returns 1, or returns 0 and leaves *item alone when that would pass
  // either end. The widget's stepping relies on this to stop.
  int seek(int dir, void **item) override
  {
    long const i = index(*item) + dir;
    if (i < 0 || i >= long(items.size()))
      return 0;
    *item = &items[size_t(i)];
    return 1;
  }
  int enter_item(void *item) override
  {
    entered.push_back(index(item));
    return 1;
  }
  void *follow_link(void *item) override { return link_to >= 0 ? &items[size_t(link_to)] : item; }
  int handle_key(void *item, int key) override
  {
    keys.push_back(key);
    // Claims only 'x', so that other keys which reach the item go on to the command lookup.
    return key == 'x';
  }

  // An item is the address of a vector element, so its index is a pointer difference. This holds
  // only while the vector is not resized, which is why it is filled in the constructor.
  long index(void const *item) const { return static_cast<std::string const *>(item) - &items[0]; }
  long start() const { return _start ? index(_start) : -1; }

  std::vector<std::string> items;
  std::vector<long> entered;
  std::vector<int> keys;
  long link_to = -1;
};

class List_test : public Kmon_test
{
protected:
  void SetUp() override
  {
    Kmon_test::SetUp();
    kmon_heap().init(heap);
  }

  alignas(4096) static char heap[Kmon_heap::Size];
};

// The definition has to repeat the alignment given in the class.
alignas(4096) char List_test::heap[Kmon_heap::Size];

Kmon_module::Cmd const go_cmd[] = { { 0, "g", "go", "", "g\tgo", nullptr } };

TEST_F(List_test, StepsCountOnlyTheItemsThatPassTheFilter)
{
  Fake_list l(40);
  void *at = l.head();
  EXPECT_EQ(l.step(3, &at), 3);
  EXPECT_EQ(l.index(at), 3);
  // The result counts the steps taken, without a sign: ten steps back from item 3 give 3.
  EXPECT_EQ(l.step(-10, &at), 3) << "stops at the first item";

  ASSERT_TRUE(l.set_filter("seven"));
  char const *text;
  // Starting at item 0, the two matches passed are 7 and 17.
  EXPECT_EQ(l.step(2, &at, &text), 2);
  EXPECT_EQ(l.index(at), 17);
  EXPECT_STREQ(text, "item 17 seven");
  EXPECT_EQ(l.step(5, &at), 2) << "27 and 37 are left";
  EXPECT_EQ(l.render(&l.items[3]), nullptr);
  EXPECT_EQ(l.render(nullptr), nullptr);
}

TEST_F(List_test, PageDownAtTheEndPutsTheCursorOnTheLastLine)
{
  Fake_list l(50);
  // Pages of 21 lines: 0, 21, then the last page from 29; a further page
  // down moves nothing and the cursor goes to the last line, item 49.
  Fake_keys::type("JJJ\r\033");
  l.show();
  EXPECT_EQ(l.start(), 29);
  EXPECT_EQ(l.entered, std::vector<long> { 49 });

  Fake_keys::type("KKK\r\033");
  l.show();
  EXPECT_EQ(l.start(), 0);
  EXPECT_EQ(l.entered.back(), 0);

  // L goes to item 49 and k to 48; H goes to item 0 and j to 1. Return leaves the list open, so
  // one run enters both.
  Fake_keys::type("Lk\rHj\r\033");
  l.show();
  EXPECT_EQ(l.entered[2], 48);
  EXPECT_EQ(l.entered[3], 1);
  EXPECT_EQ(l.start(), 0);
}

TEST_F(List_test, CursorMovesScrollAtTheEdges)
{
  Fake_list l(30);
  // The page shows items 0 to 20. The 21 downs reach item 21, so the page moves by one; the
  // following up stays on the page and does not scroll it back.
  std::string keys(21, 'j');
  Fake_keys::type(keys + "\r" + "k\r\033");
  l.show();
  EXPECT_EQ(l.start(), 1) << "the 22nd down scrolled by one";
  EXPECT_EQ(l.entered, (std::vector<long> { 21, 20 }));
}

TEST_F(List_test, AFilterThatMatchesNothingLeavesAnEmptyPage)
{
  Fake_module go("GENERAL", go_cmd, 1);
  Fake_list l(30);
  Fake_keys::type("/zzz\rjJ\rg");
  l.show();
  std::string const out = output();
  // The unfiltered page was drawn earlier and contains items, so the search starts at the last
  // prompt.
  size_t const filtered = out.rfind("Regexp");
  ASSERT_NE(filtered, std::string::npos);
  EXPECT_NE(out.find("[std mode] (zzz)", filtered), std::string::npos) << "the status names the filter";
  EXPECT_EQ(out.find("item", filtered), std::string::npos) << "with no line";
  EXPECT_TRUE(l.entered.empty()) << "nothing to select";
  EXPECT_EQ(dbg_pushed_command_key, 'g');
}

TEST_F(List_test, AFilterThatDoesNotCompileIsDropped)
{
  Fake_list l(30);
  Fake_keys::type("/item (\rq\r\033");
  l.show();
  EXPECT_NE(output().find("Error in regexp"), std::string::npos);
  // "q" was dropped with the message; Return selects the first item.
  EXPECT_EQ(l.entered, std::vector<long> { 0 });
  EXPECT_NE(l.render(&l.items[3]), nullptr) << "no filter";
}

TEST_F(List_test, AFilterShowsTheMatchingItemsAndEscapeKeepsTheOldOne)
{
  Fake_list l(40);
  // The first Escape ends just the prompt and discards "x"; the second leaves the list. Both
  // Returns therefore enter item 17.
  Fake_keys::type("/seven\rj\r/x\033\r\033");
  l.show();
  EXPECT_EQ(l.entered, (std::vector<long> { 17, 17 }));
  EXPECT_EQ(l.render(&l.items[3]), nullptr) << "the filter stays";
}

TEST_F(List_test, TabJumpsToALinkOffThePage)
{
  Fake_list l(60);
  l.link_to = 45;
  Fake_keys::type("\t\r\033");
  l.show();
  EXPECT_EQ(l.entered, std::vector<long> { 45 });
  // The linked item becomes the first line, although the last full page would start at 60 - 21 =
  // 39.
  EXPECT_EQ(l.start(), 45);
}

TEST_F(List_test, KeysTheListDoesNotKnowGoToTheItemThenToTheCommands)
{
  Fake_module go("GENERAL", go_cmd, 1);
  Fake_list l(5);
  Fake_keys::type("jx?g");
  l.show();
  // The list uses up 'j' itself. The item refuses '?' and no command has that key, so the list
  // keeps running until 'g'.
  EXPECT_EQ(l.keys, (std::vector<int> { 'x', '?', 'g' }));
  EXPECT_EQ(dbg_pushed_command_key, 'g') << "g runs as a command";
  EXPECT_TRUE(Fake_keys::left().empty());
}

TEST_F(List_test, AnEmptyListSaysSo)
{
  Fake_list l(0);
  l.show();
  EXPECT_NE(output().find("[Fake]\033[K\n[EMPTY]\n"), std::string::npos);
}

}
