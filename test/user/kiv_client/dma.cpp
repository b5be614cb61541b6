// DMA spaces: a physical one over contiguous memory and what it refuses,
// and one over a task of the program's own, whose pages the program maps
// back out of that task to read them; two spaces on one task share its
// device addresses.

#include <cstdio>
#include <cstring>

#include "client.h"
#include "q7/re/dataspace.h"

namespace Client {

namespace {

enum : q7_umword_t
{
  Contiguous = 3,
  Physical = 2,
  Source_at = 0x61000000,      // no region there: maps go straight into the task
  Back_at = 0x62000000,
  Op_task_map = 0,
  Bytes = 0x3000,
  In_page = 0x10,
};

// Request 0 carries the offset in word 2 and the size in word 4. Callers take the mapped size from
// mr(0) and the device address from mr(2), with its high half in mr(3).
long dma_map(q7_umword_t dma, q7_umword_t ds, q7_umword_t offset, q7_umword_t size)
{
  return ask(dma, Proto_dma, { 0, 0, offset, 0, size, 0, 0 }, ds);
}

void physical(Vorq::Env const *env)
{
  q7_umword_t cont, noncont, dma;
  make(env->mem_alloc, { Proto_dataspace, Number, 4 * Page, Number, Contiguous }, &cont);
  make(env->mem_alloc, { Proto_dataspace, Number, 4 * Page }, &noncont);
  long const made = make(env->mem_alloc, { Proto_dma }, &dma);
  // Tried before the associate request below, to record the answer of a space that has no target
  // yet.
  long const unassociated = dma_map(dma, cont, 0, Page);
  long const assoc = ask(dma, Proto_dma, { 2, Physical });
  long const first = dma_map(dma, cont, 0, 2 * Page);
  // Copied at once, because the next request overwrites the message registers.
  q7_umword_t const at = mr(2), size = mr(0), high = mr(3);
  // Maps the other half of the same contiguous dataspace; device addresses that follow on from the
  // first map print as +2000.
  long const second = dma_map(dma, cont, 2 * Page, 2 * Page);
  q7_umword_t const at2 = mr(2);
  std::printf("client: dma physical %ld unassociated %ld associate %ld map %ld at %lx size %lx "
              "high %lx, the next pages %ld at +%lx\n",
              made, unassociated, assoc, first, (unsigned long)at, (unsigned long)size,
              (unsigned long)high, second, (unsigned long)(at2 - at));
  // Page 0 is already mapped by the first request, so this asks for the same memory twice.
  long const again = dma_map(dma, cont, 0, Page);
  long const scattered = dma_map(dma, noncont, 0, Page);
  long const empty = dma_map(dma, cont, 0, 0);
  // The dataspace has four pages, so offset 0x4000 is the first one beyond its end.
  long const past = dma_map(dma, cont, 4 * Page, Page);
  long const not_ds = dma_map(dma, env->log, 0, Page);
  // Names a single byte in the middle of a page rather than the start of the mapping. The
  // identical request after it shows what is answered once that mapping has been asked away.
  long const unmap = ask(dma, Proto_dma, { 1, 0, at + 0x800, 0, 1, 0, 0 });
  long const unmap_none = ask(dma, Proto_dma, { 1, 0, at + 0x800, 0, 1, 0, 0 });
  std::printf("client: dma physical again %ld non-contiguous %ld no bytes %ld past %ld "
              "not a dataspace %ld unmap %ld then %ld\n",
              again, scattered, empty, past, not_ds, unmap, unmap_none);
}

void task_space(Vorq::Env const *env)
{
  q7_umword_t src, one, two;
  make(env->mem_alloc, { Proto_dataspace, Number, 4 * Page }, &src);
  Vorq::Dataspace const d{ Q7::Cap(src) };
  long const mapped = d.map_region(0, 6, Source_at, Source_at + 4 * Page, Q7::Cap());
  // Neighbouring bytes differ (1, 8, 15 and so on), and the pattern repeats every 256 bytes. The
  // volatile access keeps each store.
  for (unsigned i = 0; i < 4 * Page; ++i)
    reinterpret_cast<unsigned char volatile *>(Source_at)[i] = static_cast<unsigned char>(i * 7 + 1);

  q7_umword_t const task = device_task(env);
  make(env->mem_alloc, { Proto_dma }, &one);
  make(env->mem_alloc, { Proto_dma }, &two);
  // The same request as the next one but without the task capability, so it has to come before the
  // space is associated.
  long const no_task = ask(one, Proto_dma, { 2, 0 });
  long const a1 = ask(one, Proto_dma, { 2, 0 }, task);
  long const a2 = ask(two, Proto_dma, { 2, 0 }, task);
  // Starts 0x10 into the first page and runs to 0x300f, so 0x3000 bytes touch four pages. That is
  // why the map back below takes a flexpage of order 14, 16 KiB.
  long const m1 = dma_map(one, src, In_page, Bytes);
  q7_umword_t const at1 = mr(2), size1 = mr(0);
  long const m2 = dma_map(two, src, 0, Page);
  q7_umword_t const at2 = mr(2);
  std::printf("client: dma task: source map %ld, without a task %ld, associate %ld %ld, "
              "map %ld at %lx size %lx, the second space's map %ld at %lx\n",
              mapped, no_task, a1, a2, m1, (unsigned long)at1, (unsigned long)size1, m2,
              (unsigned long)at2);

  // What the device's task holds at the device address is the dataspace.
  long const back = ask(Own_task, Proto_task,
                        { Op_task_map, Back_at, q7_mem_fpage(at1 & ~(Page - 1), 14, 6) }, task);
  // Compares just the range that was mapped, 0x10 to 0x300f; the rest of the first and last pages
  // is left out.
  bool const same = !std::memcmp(reinterpret_cast<void const *>(Back_at + In_page),
                                 reinterpret_cast<void const *>(Source_at + In_page), Bytes);
  std::printf("client: dma task: mapped back %ld, the bytes match %s\n", back, same ? "yes" : "no");
}

}

// The objects made here stay in their slots, so a later check that compares allocator words has to
// take its own starting values.
void check_dma(Vorq::Env const *env)
{
  physical(env);
  task_space(env);
}

}
