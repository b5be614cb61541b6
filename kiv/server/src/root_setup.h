#pragma once
// The root task's own objects, made once at start-up after its memory
// and command line: the boot file system, the root name space with its
// entries, the framebuffer when the boot loader set one up, the KIP's
// dataspace and the root memory allocator, and its names in the kernel
// debugger.

#include "boot_info.h"
#include "q7/ipc.h"

namespace Kiv {

class Object_pool;
class Dataspace;

struct Root_objects
{
  Q7::Cap root_name_space_cap;
  Dataspace *kip_dataspace = nullptr;
};

// What the later start-up and the program loader find.
extern Root_objects root_objects;

// image_start: where the root task's own ELF header lies; user_space_end:
// the last user address, below which a framebuffer's window must fit.
Root_objects make_root_objects(Object_pool *pool, Addr kip, Boot_memory const &mem,
                               Addr boot_record, Addr image_start, Addr user_space_end,
                               q7_utcb *u);

}
