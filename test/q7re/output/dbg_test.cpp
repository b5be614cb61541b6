/*
 * Checks the text of debug and error output against captured streams, and the fixed sysconf
 * answers. The debug cases rest on the level's starting value of 1: a mask that shares a bit with
 * it is on.
 */
#include <gtest/gtest.h>

#include "q7/dbg.h"

using Vorq::Dbg;

namespace {

std::string printed(Dbg const &d)
{
  testing::internal::CaptureStdout();
  d.print_header();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}

TEST(Dbg, header_only_when_on_and_named)
{
  // The expectations below hold for level 1 only: masks 0xff and 1 contain that bit, mask 2 does
  // not.
  ASSERT_EQ(1u, Dbg::level);
  EXPECT_EQ("Cap_alloc: ", printed(Dbg{ 0xff, "Cap_alloc", nullptr }));
  EXPECT_EQ("vorq_rilo[ldr]: ", printed(Dbg{ 1, "vorq_rilo", "ldr" }));
  EXPECT_EQ("", printed(Dbg{ 2, "vorq_rilo", "ldr" }));
  EXPECT_EQ("", printed(Dbg{ 0xff, nullptr, "ldr" }));
}

TEST(Dbg, printf_prints_the_text_even_when_off)
{
  testing::internal::CaptureStdout();
  // Being off suppresses just the header; the text itself is still printed.
  Dbg{ 2, "svr", nullptr }.printf("%d!\n", 7);
  Dbg{ 1, "svr", nullptr }.printf("%s\n", "on");
  fflush(stdout);
  EXPECT_EQ("7!\nsvr: on\n", testing::internal::GetCapturedStdout());
}

TEST(Error_printer, level_texts_on_stderr)
{
  testing::internal::CaptureStderr();
  Vorq::Error_printer{ Vorq::Error_printer::Fatal, "vorq" }.printf("no %s\n", "aux");
  Vorq::Error_printer{ Vorq::Error_printer::Error, "kiv" }.printf("x\n");
  EXPECT_EQ("vorq: FATAL: no aux\nkiv: ERROR: x\n", testing::internal::GetCapturedStderr());
}

TEST(Sysconf, fixed_answers_and_unknown_names)
{
  struct Case
  {
    int name;
    long value;
  } const cases[] = { { 1, 2000 }, { 2, 1000 }, { 4, 512 }, { 30, 4096 }, { 84, 4 }, { 149, 200112 } };
  for (Case const &c : cases)
    EXPECT_EQ(c.value, Vorq::sysconf_value(c.name)) << c.name;

  // Mostly direct neighbours of the known names, to catch a range where a single value is meant.
  // The answer 0 comes with a message that names the number.
  for (int name : { 0, -1, 3, 29, 31, 83, 85, 148, 150 })
    {
      testing::internal::CaptureStdout();
      EXPECT_EQ(0, Vorq::sysconf_value(name));
      fflush(stdout);
      EXPECT_EQ("sysconf: unknown command, name=" + std::to_string(name) + "\n",
                testing::internal::GetCapturedStdout());
    }
}
