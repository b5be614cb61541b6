// The "%q" argument: the text that names an object by debug id or by an
// address inside it, and the keys that type it.

#include "kmon_object_fixture.h"

#include <cstdio>

#include "fake_keys.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_parse.h"
#include "kmon/kobject_arg.h"
#include "kmon/kobject_describe.h"

namespace {

using Test_kobjects::Test_obj;

// Bare lower-case digits without 0x, the form kobj_parse_q reads as an id or, after a "P", as an
// address.
std::string hex(unsigned long v)
{
  char b[16];
  std::snprintf(b, sizeof(b), "%lx", v);
  return b;
}

TEST_F(Kmon_object_test, TheTextNamesAnObjectByIdOrByAnAddressInIt)
{
  Test_obj a("a"), b("b");
  // The last byte of a, so an address counts when it lies anywhere inside the object and not just
  // at its start.
  std::string const inside_a = "P" + hex(Mword(&a) + sizeof(a) - 1);
  struct Case
  {
    std::string text;
    Kobject *obj;
  } const cases[] = {
    { hex(b.debug_id), &b },
    { hex(a.debug_id), &a },
    { inside_a, &a },
    { "", nullptr },
    { "P", nullptr },
    { "4711", nullptr },            // no such id
    { "P10", nullptr },             // no object there
    { "1g", nullptr },              // garbage
    { "100000000", nullptr },       // more than 32 bits
    { "00000000000000000" + hex(b.debug_id), &b },
  };
  // The last case puts 17 zeros before a valid id: the 32-bit limit is on the value, not on the
  // number of digits.
  for (Case const &c : cases)
    EXPECT_EQ(kobj_parse_q(c.text.c_str()), c.obj) << c.text;
}

class Q_module final : public Kmon_module
{
public:
  Q_module() : Kmon_module("GENERAL") {}
  Action_code action(int, void **, char const **, int *) override { return Stay; }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

  // Starts as neither null nor an object, so a 0 found here later was stored by the parser.
  Mword obj = 0xdead;

private:
  // The command holds the address of obj, so what "%q" parses lands in this module.
  Cmd const _cmds[1] = { { 0, "t", "tcb", "%q", "t\tthread", &obj } };
};

TEST_F(Kmon_object_test, TheArgumentIsTypedWithErasingAndEndsOnReturnOrBlank)
{
  // The flag outlives the test body, so repeating the test in one process does not register the
  // argument twice.
  static bool registered;
  if (!registered)
    kmon_register_kobject_arg();
  registered = true;
  Kmon_category general("GENERAL", "general", 0);
  Test_obj a("a"), b("b");
  Q_module m;
  dbg_short_mode = true;
  testing::internal::CaptureStdout();

  Fake_keys::clear();
  // The one backspace takes back the 7, so the "x" must have been refused when typed; otherwise it
  // would stand before the id.
  Fake_keys::type("x7\b" + hex(b.debug_id) + "\r");
  EXPECT_EQ(dbg_parse_args(&m, m.cmds(), nullptr, -1), Parse_stay);
  EXPECT_EQ(m.obj, Mword(&b));

  // obj still holds b from the step before, so the parser has to overwrite it with null.
  Fake_keys::type("zz ");
  dbg_parse_args(&m, m.cmds(), nullptr, -1);
  EXPECT_EQ(m.obj, 0u) << "garbage stores null";

  Fake_keys::type("1\033");
  EXPECT_EQ(dbg_parse_args(&m, m.cmds(), nullptr, -1), Parse_error);

  dbg_short_mode = false;
  std::string const line = hex(a.debug_id);
  dbg_parse_args(&m, m.cmds(), line.c_str(), -1);
  EXPECT_EQ(m.obj, Mword(&a)) << "long mode reads the command line";
  dbg_short_mode = true;
  testing::internal::GetCapturedStdout();
  Kmon_category::forget_all();
}

}
