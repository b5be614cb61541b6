// Reading commands: the short mode's keys, the long mode's line with its
// editing and completion, running a command given as text.

#include "kmon_fixture.h"
#include "kmon/kmon_parse.h"

namespace {

// Drives the command reader with queued keys and watches which command runs, what is echoed and
// whether the banner flag survives. In short mode one key picks a command, while in long mode a
// whole line is edited, completed and then looked up. The ids in the table tell through last_id
// which entry ran. The third entry has no key, so it can be reached by its long name only.
class Input : public Kmon_test
{
protected:
  Kmon_module::Cmd const cmds[3] = {
    { 0, "K", "kobj", "%p", "K\tobj", nullptr },
    { 1, "Q", "listkobj", "", "Q\tlist", nullptr },
    { 2, "", "kmem", "", "kmem\tmem", nullptr },
  };
};

TEST_F(Input, a_short_key_runs_its_command_and_return_shows_the_banner_again)
{
  Fake_module m("GENERAL", cmds, 3);
  dbg_banner_shown = true;
  Fake_keys::type_code(0x1b5);   // a special key is no command
  Fake_keys::type("Q");
  EXPECT_EQ(dbg_read_command(), Parse_stay);
  EXPECT_EQ(m.last_id, 1);
  // The line is cleared and the key echoed; the special key before it left no trace.
  EXPECT_EQ(output(), "\033[KQ");

  // Two reads: the unknown key keeps the banner flag, and the return then clears it.
  Fake_keys::type("z\r");
  EXPECT_EQ(dbg_read_command(), Parse_stay);
  EXPECT_EQ(output(), "\033[Kz -- unknown command\n");
  EXPECT_TRUE(dbg_banner_shown);
  EXPECT_EQ(dbg_read_command(), Parse_stay);
  EXPECT_FALSE(dbg_banner_shown);

  // Leaving clears the flag as well, so the banner is shown again on the next entry.
  m.result = Kmon_module::Leave;
  dbg_banner_shown = true;
  Fake_keys::type("Q");
  EXPECT_EQ(dbg_read_command(), Parse_leave);
  EXPECT_FALSE(dbg_banner_shown);
}

TEST_F(Input, escape_alone_reads_as_escape_and_help_as_h)
{
  Fake_keys::type_code(Key_escape_alone);
  EXPECT_EQ(dbg_getchar(), Key_esc);
  // Only dbg_getkey raises the restop count; dbg_getchar leaves it alone.
  EXPECT_EQ(Fake_keys::restops(), 0u);
  Fake_keys::type("a");
  EXPECT_EQ(dbg_getkey(), 'a');
  EXPECT_EQ(Fake_keys::restops(), 1u);

  Kmon_module::Cmd const h[] = { { 0, "h", "help", "", "h\th", nullptr } };
  Fake_module m("GENERAL", h, 1);
  // The help key is taken as "h", so it needs a module that offers that key.
  Fake_keys::type_code(Key_help);
  EXPECT_EQ(dbg_read_command(), Parse_stay);
  EXPECT_EQ(m.calls, 1);
}

TEST_F(Input, a_long_line_names_its_command_and_arguments)
{
  Fake_module m("GENERAL", cmds, 3);
  dbg_short_mode = false;
  // The blanks between name and argument are skipped, so args starts at the first digit.
  Fake_keys::type("kobj   f0001000\r");
  Kmon_line_cmd l = dbg_read_line();
  EXPECT_EQ(l.found.cmd, &cmds[0]);
  EXPECT_STREQ(l.args, "f0001000");

  // Unknown words are said and the line starts again; editing removes
  // characters, keys above 255 are ignored.
  Fake_keys::type("bogus\rlistkobjx");
  // Takes the stray x off "listkobjx"; without it the name would be unknown too.
  Fake_keys::type_code(Key_del);
  Fake_keys::type_code(0x1b8);
  Fake_keys::type("\r");
  l = dbg_read_line();
  EXPECT_EQ(l.found.cmd, &cmds[1]);
  std::string const out = output();
  EXPECT_NE(out.find("unknown command: 'bogus'\n"), std::string::npos);
  EXPECT_NE(out.find("\033[1D\033[K"), std::string::npos);

  // An empty line returns no module, which callers must check before using the command.
  dbg_banner_shown = true;
  Fake_keys::type("\r");
  EXPECT_EQ(dbg_read_line().found.module, nullptr);
  EXPECT_FALSE(dbg_banner_shown);
}

TEST_F(Input, a_line_keeps_255_characters)
{
  Kmon_module::Cmd const x[] = { { 0, "x", "x", "", "x\tx", nullptr } };
  Fake_module m("GENERAL", x, 1);
  dbg_short_mode = false;
  // The line holds 302 characters, of which 255 are kept: "x " and 253 letters. The return still
  // ends the line although it is full.
  Fake_keys::type("x " + std::string(300, 'a') + "\r");
  Kmon_line_cmd const l = dbg_read_line();
  ASSERT_EQ(l.found.cmd, &x[0]);
  EXPECT_EQ(std::string(l.args), std::string(253, 'a'));
}

TEST_F(Input, tab_completes_one_name_and_lists_several)
{
  Fake_module m("GENERAL", cmds, 3);
  dbg_short_mode = false;
  Fake_keys::type("li\t\r");
  Kmon_line_cmd l = dbg_read_line();
  EXPECT_EQ(l.found.cmd, &cmds[1]);
  // Completion adds the missing letters and a blank, ready for arguments.
  EXPECT_NE(output().find("stkobj "), std::string::npos);

  // "k" is the start of two names: both are listed with their formats and
  // the line becomes what they share.
  Fake_keys::type("k\tmem\r");
  // The two names share only "k", so the letters typed after the tab make it "kmem".
  l = dbg_read_line();
  EXPECT_EQ(l.found.cmd, &cmds[2]);
  std::string const out = output();
  EXPECT_NE(out.find("\nkobj %p\nkmem \n"), std::string::npos);
}

TEST_F(Input, a_command_from_text_and_pushed_keys)
{
  Fake_module m("GENERAL", cmds, 3);
  m.result = Kmon_module::Completed;
  // The text is looked up by long name although short mode is on, and short mode is still on
  // afterwards.
  EXPECT_TRUE(dbg_exec_text("listkobj", true));
  EXPECT_EQ(m.last_id, 1);
  EXPECT_TRUE(dbg_short_mode);
  EXPECT_FALSE(dbg_exec_text("kmemx", true));

  EXPECT_TRUE(dbg_push_command_key('Q'));
  EXPECT_EQ(dbg_pushed_command_key, 'Q');
  // "_" is accepted without a command of that key, unlike "z".
  EXPECT_TRUE(dbg_push_command_key('_'));
  EXPECT_FALSE(dbg_push_command_key('z'));
  EXPECT_FALSE(dbg_push_command_key(0x1b2));
  // The pushed key stands in for the first typed one, so only the argument is queued. Its eighth
  // digit ends the number without a return, and the pushed key is used up.
  dbg_pushed_command_key = 'K';
  m.result = Kmon_module::Stay;
  Fake_keys::type("f0001000");
  EXPECT_EQ(dbg_read_command(), Parse_stay);
  EXPECT_EQ(m.last_id, 0);
  EXPECT_EQ(dbg_pushed_command_key, 0);
}

}
