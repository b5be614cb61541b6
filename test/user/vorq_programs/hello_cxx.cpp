// C++ under the loader: an error thrown through a destructor's frame,
// caught by its base, told apart by dynamic_cast and typeid.

#include <cstdio>
#include <typeinfo>

#include "q7/runtime_error.h"

namespace {

struct Guard
{
  ~Guard() { std::printf("hello_cxx: guard left\n"); }
};

[[gnu::noinline]] void fail()
{
  Guard g;
  throw Q7::Runtime_error(-22, "bad");
}

}

int main()
{
  try {
    fail();
  } catch (Q7::Base_exception const &e) {
    auto const *r = dynamic_cast<Q7::Runtime_error const *>(&e);
    bool const same = typeid(e) == typeid(Q7::Runtime_error);
    std::printf("hello_cxx: %s %s\n", r ? "runtime error" : "other", same ? "typeid" : "?");
    std::printf("%s\n", e.str());
    return r && same && r->err_no() == -22 ? 0 : 1;
  }
  return 2;
}
