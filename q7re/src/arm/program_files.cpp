// The program's capability allocator and file system live as long as the
// program and are never destroyed: the C library still writes its
// buffered output after the destructors have run. The thread layer of its
// clone comes with them.

#include "program_files.h"

#include <new>

#include "aux_vector.h"
#include "q7/libc_backends.h"
#include "q7/re/util/counting_cap_alloc.h"
#include "q7/re/vfs/posix.h"
#include "q7/re/vfs/vfs.h"
#include "thread_layer.h"

namespace {

unsigned char counters[Vorq::Util::Counting_cap_alloc::Size];
alignas(Vorq::Util::Counting_cap_alloc) unsigned char slots[sizeof(Vorq::Util::Counting_cap_alloc)];
alignas(Vorq::Vfs::Vfs) unsigned char vfs[sizeof(Vorq::Vfs::Vfs)];

}

void Vorq::start_program_files()
{
  auto *env = reinterpret_cast<Vorq::Env *>(Vorq::aux.env);
  if (!env)
    return;
  static_assert(sizeof(env->first_free_cap) == sizeof(long));
  auto *alloc = new (slots) Vorq::Util::Counting_cap_alloc(
    counters, reinterpret_cast<long *>(&env->first_free_cap));
  Vorq::cap_alloc = alloc;
  new (vfs) Vorq::Vfs::Vfs(env, alloc);
  q7_libc_file_layer = &q7_vfs_libc_files;
  q7_libc_thread_layer = Vorq::thread_layer(env);
}
