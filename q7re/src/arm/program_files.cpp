// The runtime's part of a program's static construction, before the
// program's own static objects: the counting capability allocator over
// the slots from the environment's first free one, then the file system
// over the environment, which takes over the C library's file calls.
// Both live as long as the program and are never destroyed: the C library
// still writes its buffered output after the destructors have run.

#include <new>

#include "aux_vector.h"
#include "q7/libc_backends.h"
#include "q7/re/util/counting_cap_alloc.h"
#include "q7/re/vfs/posix.h"
#include "q7/re/vfs/vfs.h"

namespace {

class Program_files
{
public:
  Program_files()
  {
    auto *env = reinterpret_cast<Vorq::Env *>(Vorq::aux.env);
    if (!env)
      return;
    static_assert(sizeof(env->first_free_cap) == sizeof(long));
    auto *slots = new (_slots) Vorq::Util::Counting_cap_alloc(
      _counters, reinterpret_cast<long *>(&env->first_free_cap));
    Vorq::cap_alloc = slots;
    new (_vfs) Vorq::Vfs::Vfs(env, slots);
    q7_libc_file_layer = &q7_vfs_libc_files;
  }

private:
  unsigned char _counters[Vorq::Util::Counting_cap_alloc::Size];
  alignas(Vorq::Util::Counting_cap_alloc) unsigned char _slots[sizeof(Vorq::Util::Counting_cap_alloc)];
  alignas(Vorq::Vfs::Vfs) unsigned char _vfs[sizeof(Vorq::Vfs::Vfs)];
};

// Before every static object of the program (which may print or open).
__attribute__((init_priority(101))) Program_files program_files;

}
