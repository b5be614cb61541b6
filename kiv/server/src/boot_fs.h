#pragma once
// Every boot module as a file: a static dataspace over its memory, named
// in the name space "rom" (read-only) or "rwfs" (writable, for modules
// whose command line has the argument ":rw"), each with a ".dirinfo"
// listing of its files.

#include <cstdint>

#include "boot_info.h"
#include "text.h"

namespace Kiv {

class Dataspace;
class Name_space;
class Object_pool;

// A module's file name: its command line's first word, up to a blank
// not preceded by a backslash, after its last '/'.
struct Module_file
{
  Text name;
  bool writable;
};
Module_file module_file(Text cmdline);

// A name space's ".dirinfo": one "<length>:<name>\n" per file, in pages
// from the page allocator, grown by a page whenever a line and its NUL
// would not fit.
class Dir_listing
{
public:
  enum : Addr { Step = 4096 };

  // The first page; Q7::Out_of_memory without one.
  Dir_listing();
  ~Dir_listing();
  Dir_listing(Dir_listing const &) = delete;
  Dir_listing &operator=(Dir_listing const &) = delete;

  void add(Text name);
  Text text() const { return Text{ _buf, _len }; }
  Addr capacity() const { return _cap; }
  // The buffer now belongs to whoever publishes it.
  void keep() { _kept = true; }

private:
  char *_buf;
  Addr _len = 0;
  Addr _cap;
  bool _kept = false;
};

// The modules' memory, requested from the root pager in runs of adjacent
// modules, each run in naturally aligned power-of-two pieces.
class Memory_runs
{
public:
  using Request = void (*)(Addr base, unsigned order, void *ctx);

  Memory_runs(Request r, void *ctx) : _request(r), _ctx(ctx) {}

  void add(Addr start, Addr end);
  void finish();

  // The pieces of [a, b], at least one page each.
  static void split(Addr a, Addr b, Request r, void *ctx);

private:
  Request _request;
  void *_ctx;
  Addr _start = 0xffffffff;
  Addr _end = 0;
};

// Builds "rom" and "rwfs" with every file module of the boot information
// at record into root.
void build_boot_fs(Object_pool *pool, Name_space *root, Boot_memory const &mem, Addr record);

// The dataspace at path in the root name space, or null.
Dataspace *root_ns_open(Name_space *root, Text path);

}
