// The debugger command taken from the kernel options at boot.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kern/boot_debug_command.h"

namespace {

std::string copied(std::string const &option)
{
  char src[Boot_debug_command_max];
  std::memset(src, 'x', sizeof(src));
  std::memcpy(src, option.data(), std::min(option.size(), sizeof(src)));
  char dst[Boot_debug_command_max];
  std::memset(dst, '?', sizeof(dst));
  copy_boot_debug_command(dst, src);
  return std::string(dst, strnlen(dst, sizeof(dst)));
}

TEST(Boot_debug_command, ends_at_nul_or_blank_and_stays_in_its_field)
{
  struct Case { std::string option, command; };
  Case const cases[] = {
    { std::string("go\0ignored", 10), "go" },
    { "bt kernel", "bt" },
    { std::string("\0", 1), "" },
    { " leading", "" },
    // A field without an end: the last byte becomes the NUL.
    { std::string(Boot_debug_command_max, 'a'), std::string(Boot_debug_command_max - 1, 'a') },
  };
  for (Case const &c : cases)
    EXPECT_EQ(copied(c.option), c.command) << c.option.substr(0, 16);
}

}
