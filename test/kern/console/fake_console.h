#pragma once
// A console for tests: input from a script of bytes, output recorded.

#include <deque>
#include <string>
#include <vector>

#include "kern/console.h"

class Fake_console final : public Console
{
public:
  explicit Fake_console(Mword attributes = Out | In | Uart, Mword state = Enabled)
  : Console(state), attributes(attributes)
  {}

  // Queues bytes for getchar; -1 in the script is a read that finds nothing.
  void type(std::string const &s)
  {
    for (unsigned char c : s)
      input.push_back(c);
  }

  int write(char const *text, size_t len) override
  {
    writes.emplace_back(text, len);
    return static_cast<int>(len);
  }

  int getchar(bool) override
  {
    ++reads;
    if (input.empty())
      return -1;
    int c = input.front();
    input.pop_front();
    return c;
  }

  int char_avail() override { return avail_answer ? *avail_answer : !input.empty(); }
  Mword get_attributes() const override { return attributes; }

  std::string output() const
  {
    std::string s;
    for (auto const &w : writes)
      s += w;
    return s;
  }

  Mword attributes;
  std::deque<int> input;
  std::vector<std::string> writes;
  int const *avail_answer = nullptr;
  unsigned reads = 0;
};
