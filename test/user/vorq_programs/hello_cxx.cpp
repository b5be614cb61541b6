// C++ under the loader with the runtime's file layer: an error thrown
// through a destructor's frame, caught by its base, told apart by
// dynamic_cast and typeid; then a boot-module file read through a FILE *
// that an object owns, an error thrown while it is open, and the
// destructor on the way to the handler closes it. Ends with 0.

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

bool closed = false;

class Open_file
{
public:
  explicit Open_file(char const *path) : _f(std::fopen(path, "r")) {}
  ~Open_file()
  {
    if (_f)
      closed = std::fclose(_f) == 0;
  }
  Open_file(Open_file const &) = delete;
  Open_file &operator=(Open_file const &) = delete;
  std::FILE *get() const { return _f; }

private:
  std::FILE *_f;
};

[[gnu::noinline]] void read_then_fail(char const *path)
{
  Open_file f(path);
  if (!f.get())
    throw Q7::Runtime_error(-2, "no file");
  char buf[100];
  std::printf("hello_cxx: read %zu\n", std::fread(buf, 1, sizeof(buf), f.get()));
  throw Q7::Runtime_error(-22, "while the file is open");
}

bool typed_error()
{
  try {
    fail();
  } catch (Q7::Base_exception const &e) {
    auto const *r = dynamic_cast<Q7::Runtime_error const *>(&e);
    bool const same = typeid(e) == typeid(Q7::Runtime_error);
    std::printf("hello_cxx: %s %s\n", r ? "runtime error" : "other", same ? "typeid" : "?");
    std::printf("%s\n", e.str());
    return r && same && r->err_no() == -22;
  }
  return false;
}

bool file_closed_on_the_way(char const *path)
{
  try {
    read_then_fail(path);
  } catch (Q7::Runtime_error const &e) {
    std::printf("hello_cxx: caught %s (%s), file closed %s\n", e.str(), e.extra_str(),
                closed ? "yes" : "no");
    return e.err_no() == -22 && closed;
  }
  return false;
}

}

int main(int argc, char **argv)
{
  bool const typed = typed_error();
  bool const file = file_closed_on_the_way(argc > 1 ? argv[1] : argv[0]);
  return typed && file ? 0 : 1;
}
