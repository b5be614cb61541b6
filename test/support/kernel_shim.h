#pragma once
// What the host tests put in place of the kernel's stop paths: a panic or a
// failed assertion throws, so a test can expect it.

#include <stdexcept>
#include <string>

struct Kernel_panic : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

struct Kernel_assertion : std::runtime_error
{
  Kernel_assertion(std::string const &expr, std::string const &file, unsigned line)
  : std::runtime_error(expr), expr(expr), file(file), line(line)
  {}
  std::string expr, file;
  unsigned line;
};
