// A C++ program the loader starts: it reads a boot-module file through a
// FILE * that an object owns, throws while the file is open, and the
// destructor that runs on the way to the handler closes it.

#include <cstdio>

#include "q7/runtime_error.h"

namespace {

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
  std::FILE *get() const { return _f; }

private:
  std::FILE *_f;
};

long read_then_throw()
{
  Open_file f("rom/hello.txt");
  if (!f.get())
    return -1;
  char buf[100];
  long const n = long(std::fread(buf, 1, sizeof(buf), f.get()));
  std::printf("files_cxx: read %ld\n", n);
  throw Q7::Runtime_error(-22, "while the file is open");
}

}

int main()
{
  try
    {
      read_then_throw();
    }
  catch (Q7::Runtime_error const &e)
    {
      std::printf("files_cxx: caught %s (%s), file closed %s\n", e.str(), e.extra_str(),
                  closed ? "yes" : "no");
      return 0;
    }
  std::printf("files_cxx: nothing thrown\n");
  return 1;
}
