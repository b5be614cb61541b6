// The first initialiser of all: the aux record, the environment, the
// capability allocator, the heap and the region map, before any other
// static object (the language run time's among them) allocates.

#include <cstdlib>
#include <new>
#include <sys/auxv.h>

#include "loader.h"
#include "bench_mark.h"
#include "fault_mapper.h"
#include "loader_backends.h"
#include "q7/dbg.h"
#include "q7/kip_clock.h"
#include "q7/re/ldr/aux_types.h"
#include "terminate_setup.h"

namespace Rilo {

// Filled by loader_setup ahead of the ordinary static initialisers, so it must not gain a
// constructor that runs later and wipes it.
Loader loader;

namespace {

enum : unsigned { Loader_slots = 1024 };

// One bit for each slot: 1024 slots take 32 words.
std::uint32_t slot_bits[Loader_slots / 32];
// Raw storage for placement new: these objects are needed before there is a heap, and no
// destructor is run for them at exit.
alignas(Vorq::Util::Cap_alloc) unsigned char alloc_space[sizeof(Vorq::Util::Cap_alloc)];
alignas(Loader_heap) unsigned char heap_space[sizeof(Loader_heap)];
alignas(Heap_ipc) unsigned char heap_ipc_space[sizeof(Heap_ipc)];
alignas(Loader_map) unsigned char map_space[sizeof(Loader_map)];
Loader_mapper mapper;

Vorq::Error_printer const fatal{ Vorq::Error_printer::Fatal, "vorq_rilo" };

void make_heap(Vorq::Env *env)
{
  // The heap keeps to this backend for its memory, so the backend is built first.
  auto *backend = new (heap_ipc_space) Heap_ipc(Q7::Cap(env->mem_alloc), Q7::Cap(env->rm));
  auto *heap = new (heap_space) Loader_heap(*backend, Image_base);
  set_libc_heap(heap, env->parent);
  heap->create();
}

void make_map()
{
  q7_umword_t lower, upper;
  kip_map_limits(reinterpret_cast<unsigned char const *>(q7_kip_address), &lower, &upper);
  loader.map = new (map_space) Loader_map(lower, upper);
}

// Lower priorities run first, and those up to 100 are reserved for the implementation, so 101 is
// the earliest open to the loader.
__attribute__((constructor(101))) void loader_setup()
{
  note_loader_start();
  Loader &l = loader;
  l.env = reinterpret_cast<Vorq::Env *>(getauxval(Ldr::At_q7_env));
  l.aux = reinterpret_cast<Aux_record const *>(getauxval(Ldr::At_q7_aux));
  // Without the environment nothing below can be built: the allocator, the heap and the map stay
  // unset.
  if (!l.env)
    return;
  Vorq::cap_alloc = new (alloc_space)
    Vorq::Util::Cap_alloc(slot_bits, Loader_slots, unsigned(l.env->first_free_cap));
  // Moves the environment's mark past the allocator's slots, so that they are not given out twice:
  // from 100 it goes to 1124.
  l.env->first_free_cap += Loader_slots;
  if (!Q7::Cap(l.env->mem_alloc).is_valid()) {
    fatal.printf("could not find the base memory allocator\n");
    std::exit(-1);
  }
  l.kiv_rm = Q7::Cap(l.env->rm);
  make_heap(l.env);
  make_map();
  // Needs the map from make_map; without an aux record the loader flags count as 0.
  loader.map->set_fault_setup(Fault_setup{ &mapper, &l.printer,
                                           Exception_view{ l.binary(),
                                                           l.aux ? l.aux->loader_flags : 0 } });
  install_terminate_handler();
}

}

}
