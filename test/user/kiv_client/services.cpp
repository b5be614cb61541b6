// The framebuffer's answers, and a child allocator whose only capability
// goes: everything it made goes with it and the root allocator's words
// come back.

#include <cstdio>
#include <time.h>

#include "client.h"
#include "q7/re/dataspace.h"
#include "q7/protocols.h"
#include "q7/task_proto.h"

namespace Client {

void check_framebuffer(Vorq::Env const *env)
{
  q7_umword_t const fb = named(env, "vesa");
  // named() gives Q7_CAP_NONE when the environment has no such entry; the check then ends after
  // one line.
  if (!Q7::Cap(fb).is_valid())
    {
      std::printf("client: no vesa\n");
      return;
    }
  long const screen = ask(fb, Proto_goos, { 0 });
  std::printf("client: vesa screen %ld:", screen);
  for (unsigned i = 0; i < 8; ++i)
    std::printf(" %lx", (unsigned long)mr(i));
  q7_umword_t const buffer = new_slot();
  // No capability is sent, hence the 0; the one that comes back lands in buffer and is asked for
  // its size next.
  long const got = ask(fb, Proto_goos, { 1, 0 }, 0, buffer);
  unsigned long const size = (unsigned long)Vorq::Dataspace(Q7::Cap(buffer)).size();
  long const view = ask(fb, Proto_goos, { 6, 0 });
  std::printf("\nclient: vesa buffer %ld of %lx bytes; view %ld:", got, size, view);
  for (unsigned i = 0; i < 12; ++i)
    std::printf(" %lx", (unsigned long)mr(i));
  long const other_view = ask(fb, Proto_goos, { 6, 1 });
  long const refresh = ask(fb, Proto_goos, { 10, 0, 0, 1, 1 });
  std::printf("\nclient: vesa view 1 %ld, refresh %ld\n", other_view, refresh);
}

void check_cascade(Vorq::Env const *env)
{
  // Copies the five words out straight away, since any later request overwrites the registers.
  auto const quota = [env](q7_umword_t *w) {
    ask(env->mem_alloc, Proto_mem_alloc, { 0 });
    for (unsigned i = 0; i < 5; ++i)
      w[i] = mr(i);
  };
  q7_umword_t before[5], during[5], after[5];
  quota(before);
  q7_umword_t child, ds, phys, task_dma, ns;
  long const c = make(env->mem_alloc, { q7_umword_t(Q7_PROTO_FACTORY), Number, 64 * Page }, &child);
  // Made through child, not the root allocator, so that it belongs to what must vanish with the
  // child. The last argument is the value dma.cpp calls Contiguous, and the physical space maps
  // this dataspace below.
  make(child, { Proto_dataspace, Number, 2 * Page, Number, 3 }, &ds);
  make(child, { Proto_dma }, &phys);
  make(child, { Proto_dma }, &task_dma);
  make(child, { 0x4001 }, &ns);
  long const p = ask(phys, Proto_dma, { 2, 2 });
  long const pm = ask(phys, Proto_dma, { 0, 0, 0, 0, Page, 0, 0 }, ds);
  // The task comes from env->factory, so it is not among the child's objects.
  long const t = ask(task_dma, Proto_dma, { 2, 0 }, device_task(env));
  long const tm = ask(task_dma, Proto_dma, { 0, 0, 0, 0, 2 * Page, 0, 0 }, ds);
  // Taken while the child and its mappings still exist, to compare with the values on either side.
  quota(during);
  // The program's own capability to the child goes here; the 20 ms sleep leaves time for the
  // teardown before the words are read again.
  Q7::drop_own_cap(Q7::Cap(child), q7_current_utcb());
  timespec const wait = { 0, 20 * 1000 * 1000 };
  nanosleep(&wait, nullptr);
  quota(after);
  long const gone = ask(ds, Proto_dataspace, { 2 });
  bool same = true, changed = false;
  for (unsigned i = 0; i < 5; ++i)
    {
      // All five words must return to their old values, while one differing word in between is
      // enough for changed. Without changed, words that never moved would also look like a full
      // return.
      same = same && before[i] == after[i];
      changed = changed || before[i] != during[i];
    }
  std::printf("client: cascade child %ld, its spaces %ld %ld %ld %ld; the root's words changed %s, "
              "back %s; its dataspace answers %ld\n",
              c, p, pm, t, tm, changed ? "yes" : "no", same ? "yes" : "no", gone);
}

}
