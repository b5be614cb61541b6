#pragma once
// The served object of the program's memory reads: requests go to the
// protocol logic of remote_access.h, pages are made present through the
// loader's map.

#include "loader_map.h"
#include "remote_access.h"

namespace Rilo {

class Map_memory : public Remote_memory
{
public:
  explicit Map_memory(Loader_map &map) : _map(map) {}

  // How the program ends; the C library's exit unless the loader says.
  void set_end(void (*end)(int)) { _end = end; }

  long resolve(std::uint32_t address) override;
  void read(std::uint32_t address, void *to, unsigned bytes) override;
  void exit(long code) override;

private:
  Loader_map &_map;
  void (*_end)(int) = nullptr;
};

class Remote_access_object : public Q7::Epiface
{
public:
  // Forgets the pages it resolved whenever the map detaches a region.
  explicit Remote_access_object(Loader_map &map) : _memory(map), _access(_memory)
  {
    map.on_detach([](void *a) { static_cast<Remote_access *>(a)->forget_pages(); }, &_access);
  }

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;

  Remote_access &access() { return _access; }
  void set_end(void (*end)(int)) { _memory.set_end(end); }

private:
  Map_memory _memory;
  Remote_access _access;
};

}
