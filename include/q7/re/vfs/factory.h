#pragma once
// File factories: each turns a capability of one protocol into a file
// object. The file layer asks a capability's server for its protocol and
// hands the capability to the factory registered for it.

#include "q7/re/vfs/file.h"

namespace Vorq::Vfs {

class File_factory
{
public:
  constexpr File_factory(long protocol, char const *name = nullptr)
  : _protocol(protocol), _name(name)
  {}
  virtual ~File_factory() = default;

  // A new file over cap, or none when there is no memory for it; the file
  // owns cap then.
  virtual Ref<File> create(Q7::Cap cap) = 0;

  long protocol() const { return _protocol; }
  char const *name() const { return _name; }

  File_factory *next = nullptr;    // the registry's list

private:
  long _protocol;
  char const *_name;
};

// The file for cap, made by the factory of its server's first interface;
// none, with the reason in *error: -92 when the server does not say (IPC
// failure, refusal, a malformed reply), -71 for a protocol without a
// factory, -12 when the factory has no memory.
Ref<File> capability_file(Q7::Cap cap, int *error);

}
