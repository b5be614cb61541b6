#pragma once
// Keys for the debugger's input from a script; a read past its end fails
// the test instead of waiting for ever.

#include <deque>
#include <stdexcept>
#include <string>

struct Out_of_keys : std::runtime_error
{
  Out_of_keys() : std::runtime_error("the debugger waits for a key the script does not have") {}
};

namespace Fake_keys {
// Queues the bytes of s, then the key codes of more.
void type(std::string const &s);
void type_code(int key);
// Keys not read yet.
std::deque<int> const &left();
void clear();
// How often the debugger asked the other CPUs to stop again.
unsigned restops();
}
