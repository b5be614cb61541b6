/*
 * Carries the checks' requests to the services: ask() fills the message and buffer registers, and
 * the other helpers supply slots and typed arguments. start_slots() must run before anything takes
 * a slot, and mr() reads an answer only until the next call.
 */
#include <cstring>

#include "client.h"
#include "q7/protocols.h"

namespace Client {

namespace {

enum : q7_umword_t { All_rights = 0x37, Slot_bits = 0xfff, Utcb_area = 0x70000000, Fpage_arg = 0x40003 };

q7_umword_t next_slot;
unsigned tasks_made;

}

void start_slots(Vorq::Env const *env) { next_slot = env->first_free_cap; }

// The counter only rises, so no slot is handed out twice; slot 0x10 becomes selector 0x10000.
q7_umword_t new_slot() { return next_slot++ << 12; }

long ask(q7_umword_t to, int proto, std::initializer_list<q7_umword_t> words, q7_umword_t cap,
         q7_umword_t rcv)
{
  q7_utcb *u = q7_current_utcb();
  unsigned n = 0;
  for (q7_umword_t w : words)
    u->mr[n++] = w;
  unsigned const items = cap ? 1 : 0;
  if (cap)
    {
      u->mr[n] = Q7_ITEM_MAP;
      // The low 12 bits give way to the rights: 0x1000 goes out as 0x1037.
      u->mr[n + 1] = (cap & ~Slot_bits) | All_rights;
    }
  u->br[0] = 0;
  u->br[1] = rcv ? rcv | Q7_ITEM_RCV_CAP : 0;
  u->br[2] = 0;
  q7_msgtag_t const t = Q7::call(Q7::Cap(to), q7_msgtag(proto, n, items, 0), u).tag;
  return Q7::result_code(t, u);
}

long make(q7_umword_t factory, std::initializer_list<q7_umword_t> words, q7_umword_t *made)
{
  *made = new_slot();
  return ask(factory, Q7_PROTO_FACTORY, words, 0, *made);
}

q7_umword_t named(Vorq::Env const *env, char const *name)
{
  for (auto const *e = env->caps; e->flags != Vorq::Env::Cap_entry::End; ++e)
    if (!std::strncmp(e->name, name, Vorq::Env::Cap_entry::Name_len))
      return e->cap;
  return Q7_CAP_NONE;
}

q7_umword_t mr(unsigned i) { return q7_current_utcb()->mr[i]; }

q7_umword_t device_task(Vorq::Env const *env)
{
  q7_umword_t task;
  // Each task's UTCB area lies where the program has nothing.
  q7_umword_t const area = Utcb_area + tasks_made++ * Page;
  // One page for each task: the first area is at 0x70000000, the second at 0x70001000.
  make(env->factory, { q7_umword_t(Proto_task), Fpage_arg, q7_mem_fpage(area, 12, 0) }, &task);
  return task;
}

}
