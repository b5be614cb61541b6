// Finding a command by what was typed, and the order of modules and
// categories.

#include "kmon_fixture.h"

namespace {

// Checks how typed text is matched to names and in which order modules and categories are
// searched. Name matching is tested alone first, then through find_cmd and dbg_find_command, which
// depend on the short mode flag. Categories and modules join their lists when constructed, so the
// order of the locals in a test is part of what it checks.
TEST(Name_match, whole_words_prefixes_and_names_with_blanks)
{
  // An exact match needs the whole name, followed by a blank or the end. Otherwise the input must
  // be a beginning of the name, which the empty input is, or the name with arguments. A blank does
  // not end a prefix: "kob x" fails for "kobj". Names may hold blanks themselves, so the input
  // cannot simply be cut at the first one.
  struct { char const *name, *input; bool exact, match; } const cases[] = {
    { "kobj", "kobj", true, true },
    { "kobj", "kobj 1234", true, true },
    { "kobj", "ko", false, true },
    { "kobj", "ko", true, false },
    { "kobj", "kobjx", false, false },
    { "kobj", "kobjx", true, false },
    { "kobj", "kob x", false, false },
    { "kobj", "", false, true },
    { "Kmon options", "Kmon options w 100", true, true },
    { "Kmon options", "Kmon", false, true },
    { "Kmon options", "Kmon", true, false },
    { "Kmon options", "Kmon optionsx", true, false },
    { "", "x", false, false },
    { nullptr, "x", false, false },
    { "x", nullptr, false, false },
  };
  for (auto const &c : cases)
    {
      // A std::string must not be built from a null pointer, so null names and inputs are replaced
      // for the trace.
      SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " / " + (c.input ? c.input : "(null)"));
      EXPECT_EQ(dbg_name_match(c.name, c.input, c.exact), c.match);
    }
}

class Lookup : public Kmon_test {};

TEST_F(Lookup, categories_sort_by_order_and_equal_orders_newest_first)
{
  Kmon_category misc("MISC", "misc", 2000);
  // INFO and OTHER share order 1, and the later one goes in front.
  Kmon_category info("INFO", "info", 1);
  Kmon_category other("OTHER", "other", 1);
  Kmon_category debug("DEBUGGING", "debug", 3);
  std::vector<std::string> names;
  for (Kmon_category *c = Kmon_category::first(); c; c = c->next())
    names.push_back(c->name());
  EXPECT_EQ(names, (std::vector<std::string>{ "GENERAL", "OTHER", "INFO", "DEBUGGING", "MISC" }));
  EXPECT_EQ(Kmon_category::find("INFO", false), &info);
  EXPECT_EQ(Kmon_category::find("INF", false), nullptr);
  // With true, an unknown name falls back to MISC, which therefore has to exist; with false the
  // answer is null.
  EXPECT_EQ(Kmon_category::find("NOWHERE", true), &misc);
}

TEST_F(Lookup, short_keys_long_names_and_module_order)
{
  Kmon_category misc("MISC", "misc", 2000);
  Kmon_module::Cmd const help_cmds[] = {
    { 0, "h", "help", "", "h\thelp", nullptr },
    { 0, "?", nullptr, "", nullptr, nullptr },
  };
  Kmon_module::Cmd const obj_cmds[] = {
    { 0, "K", "kobj", "%p", "K\tobj", nullptr },
    { 1, "Q", "listkobj", "", "Q\tlist", nullptr },
  };
  Kmon_module::Cmd const long_only[] = { { 0, "", "cpustate", "", "c\ts", nullptr } };
  Fake_module help("GENERAL", help_cmds, 2);
  // No category has this name, so the module ends up in MISC.
  Fake_module obj("INFO?", obj_cmds, 2);
  Fake_module cpu("GENERAL", long_only, 1);
  EXPECT_EQ(obj.category(), &misc);
  // Later modules come first.
  EXPECT_EQ(Kmon_module::first(), &cpu);

  dbg_short_mode = true;
  EXPECT_EQ(dbg_find_command("?").cmd, &help_cmds[1]);
  EXPECT_EQ(dbg_find_command("Q").module, &obj);
  // The command's key is empty, and the first letter of its long name does not replace it.
  EXPECT_EQ(dbg_find_command("c").module, nullptr);

  dbg_short_mode = false;
  // This entry has no long name, so long mode cannot find it.
  EXPECT_EQ(dbg_find_command("?").module, nullptr);
  EXPECT_EQ(dbg_find_command("kobj f0001000").cmd, &obj_cmds[0]);
  EXPECT_EQ(dbg_find_command("kob").module, nullptr);
  EXPECT_EQ(dbg_find_command("cpustate").module, &cpu);
  // With both flags false a beginning of the long name is enough, whereas dbg_find_command refused
  // "kob" above.
  EXPECT_EQ(obj.find_cmd("listk", false, false), &obj_cmds[1]);
}

TEST_F(Lookup, a_destroyed_module_leaves_the_list)
{
  Kmon_module::Cmd const a[] = { { 0, "a", "a", "", nullptr, nullptr } };
  Kmon_module::Cmd const b[] = { { 0, "b", "b", "", nullptr, nullptr } };
  Fake_module first("GENERAL", a, 1);
  {
    // The inner block ends this module's life before first's, which shows that the destructor
    // takes the head off the list and leaves first as the only entry.
    Fake_module second("GENERAL", b, 1);
    EXPECT_EQ(first.find_cmd("a", true, true), &a[0]);
    EXPECT_EQ(Kmon_module::first(), &second);
  }
  EXPECT_EQ(Kmon_module::first(), &first);
  EXPECT_EQ(first.next(), nullptr);
}

}
