/*
 * Replaces the debugger's key input with a scripted queue: typed keys go in at the back,
 * dbg_poll_key takes them from the front, and dbg_idle throws instead of waiting.
 */
#include "fake_keys.h"

#include "kmon/kmon_console_io.h"

namespace {

std::deque<int> keys;
unsigned restop_count;

}

void Fake_keys::type(std::string const &s)
{
  // Unsigned, so that a byte of 0xff does not become -1, which dbg_poll_key returns for an empty
  // queue.
  for (unsigned char c : s)
    keys.push_back(c);
}

void Fake_keys::type_code(int key) { keys.push_back(key); }
std::deque<int> const &Fake_keys::left() { return keys; }
unsigned Fake_keys::restops() { return restop_count; }

void Fake_keys::clear()
{
  keys.clear();
  restop_count = 0;
}

int dbg_poll_key()
{
  if (keys.empty())
    return -1;
  int c = keys.front();
  keys.pop_front();
  return c;
}

void dbg_idle()
{
  throw Out_of_keys();
}

void dbg_restop_cpus()
{
  ++restop_count;
}
