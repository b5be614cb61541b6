#include "hostile_thread.h"

#include "hostile_words.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"
#include "sys.h"

namespace Stress {

namespace {

enum : Mword
{
  Mr_count = 63,
  Br0 = 0x100 / sizeof(Mword),
  Br_count = 59,
  Buf_cap_one_word = 0xa,      // a receive item whose word is the window itself
  Unmap_self = 1u << 31,
  Unmap_delete = 1u << 30,
  Sleep_selector = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV,
};

enum : int
{
  Proto_irq = -1,
  Proto_kobject = -10,
  Proto_task = -11,
  Proto_thread = -12,
  Proto_factory = -15,
  Proto_irq_sender = -18,
  Proto_semaphore = -20,
};

// Kinds a factory makes, and a few it does not.
int const factory_kinds[] = { 0, -10, -11, -12, -15, -16, -18, -20, -1, -13, 5 };

// Thread opcodes with their flags, and one beyond the table.
Mword const thread_ops[] = { 0, 0x10000, 0x1000000, 0x200000, 0x400000, 1, 0x10001, 0x20001, 2, 3, 4, 5,
                             6, 7, 0x10007, 8, 16, 9 };

class Hostile
{
public:
  Hostile(Rng &rng, Thread_state *state) : _w(rng, state->task), _rng(rng) {}

  // One system call of a kind drawn at random; the kind (0 to 15) goes to
  // *kind before the call.
  void one_call(Mword volatile *kind);

private:
  void random_message();
  void object_request();
  void task_request(Mword slot);
  void thread_request(Mword slot);
  void irq_request(Mword slot);
  void create();
  void delete_created();
  void ipc();
  void random_buffers();

  Mword send(Mword selector, Mword tag) { return sys(tag, selector, _w.timeouts(), _w.word()).tag; }
  Mword call(Mword slot, Mword tag)
  {
    return send((slot << Q7_CAP_SEL_INDEX_SHIFT) | Q7_CAP_OP_CALL, tag);
  }
  // A tag of n words and items items with label, the words after those
  // already set random up to the message registers' end.
  Mword tag(int label, unsigned set, unsigned n, unsigned items = 0);
  Mword created_slot() { return C_created + _rng.below(1u << C_created_order); }
  Mword object_item_fpage(Mword slot)
  {
    return (slot << Q7_CAP_SEL_INDEX_SHIFT) | Q7_FPAGE_OBJECT | (_rng.one_in(4) ? _rng.below(16) : 0xf);
  }

  Hostile_words _w;
  Rng &_rng;
};

Mword Hostile::tag(int label, unsigned set, unsigned n, unsigned items)
{
  Mword *const mr = utcb();
  for (unsigned i = set; i < n + 2 * items && i < Mr_count; ++i)
    mr[i] = _w.word();
  Mword const flags = _rng.one_in(8) ? _rng.next() & 0xf000 : 0;
  return q7_msgtag(label, n, items, flags);
}

// The buffer registers: none, a window for capabilities or memory, the
// whole space, or random words, with or without an end.
void Hostile::random_buffers()
{
  Mword *const br = utcb() + Br0;
  br[0] = _rng.one_in(2) ? 0 : _w.word();
  unsigned const n = _rng.below(4);
  for (unsigned i = 1; i <= n; ++i)
    switch (_rng.below(4))
      {
      case 0: br[i] = (created_slot() << Q7_CAP_SEL_INDEX_SHIFT) | Buf_cap_one_word; break;
      case 1: br[i] = _w.map_control(); br[i + 1] = _w.survivable_fpage(); ++i; break;
      default: br[i] = _rng.one_in(8) ? _w.word() : _w.survivable_fpage(); break;
      }
  if (_rng.one_in(2))
    br[n + 1] = 0;
  if (_rng.one_in(64))
    for (unsigned i = 0; i < Br_count; ++i)
      br[i] = _w.word();
}

void Hostile::random_message()
{
  unsigned const words = _rng.one_in(4) ? _rng.below(64) : _rng.below(8);
  unsigned const items = _rng.one_in(8) ? _rng.below(64) : _rng.below(3);
  Mword const t = tag(_w.label(), 0, words, items);
  // Another system-call number ends the thread: nobody takes the exception.
  Mword const nr = _rng.one_in(1024) ? _rng.next() : 0;
  sys(t, _w.selector(), _w.timeouts(), _w.word(), nr);
}

// A request shaped for the protocol of what a slot holds by the layout.
void Hostile::object_request()
{
  Mword const slot = _w.slot();
  if (slot == C_task || slot == C_neighbour_task)
    task_request(slot);
  else if (slot >= C_first_thread && slot < C_first_thread + Threads_per_task)
    thread_request(slot);
  else if (slot >= C_created)
    irq_request(slot);
  else
    {
      // A gate: its own protocol, or any message to its thread.
      Mword *const mr = utcb();
      mr[0] = _rng.one_in(2) ? 0x10 + _rng.below(3) : _w.word();
      if (_rng.one_in(2))
        {
          mr[1] = 1;
          mr[2] = object_item_fpage(_w.slot());
          call(slot, tag(Proto_kobject, 3, 1, 1));
        }
      else
        call(slot, tag(_rng.one_in(2) ? Proto_kobject : _w.label(), 1, _rng.below(8)));
    }
}

// Map, unmap, capability info and kernel-user memory of a task.
void Hostile::task_request(Mword slot)
{
  Mword *const mr = utcb();
  Mword const op = _rng.below(5);
  mr[0] = op == 4 ? 18 : op;
  switch (op)
    {
    case 0:
      // Memory or capabilities of the own task or the neighbour into slot's task.
      mr[1] = _w.map_control();
      mr[2] = _w.survivable_fpage();
      mr[3] = _rng.one_in(8) ? _w.word() : 1;
      mr[4] = object_item_fpage(_rng.one_in(2) ? C_task : C_neighbour_task);
      call(slot, tag(Proto_task, 5, 3, 1));
      break;
    case 1:
      {
        mr[1] = _rng.one_in(4) ? _w.word() : Unmap_self | (_rng.one_in(2) ? Mword(Unmap_delete) : 0);
        unsigned const words = 2 + _rng.below(5);
        for (unsigned i = 2; i < words; ++i)
          mr[i] = _w.survivable_fpage();
        call(slot, tag(Proto_task, words, words));
      }
      break;
    default:
      call(slot, tag(Proto_task, 1, 1 + _rng.below(4)));
      break;
    }
}

void Hostile::thread_request(Mword slot)
{
  Mword *const mr = utcb();
  mr[0] = _rng.pick(thread_ops) | (_rng.one_in(8) ? _rng.next() & 0xffff0000 : 0);
  if ((mr[0] & 0xffff) == 1 && !_rng.one_in(4))
    {
      // Ex_regs mostly keeps what it would move elsewhere.
      mr[1] = _rng.one_in(4) ? _w.address() : ~Mword(0);
      mr[2] = _rng.one_in(4) ? _w.address() : ~Mword(0);
      call(slot, tag(Proto_thread, 3, 3));
      return;
    }
  // Control binds to the task named by the item after six words.
  unsigned const words = _rng.one_in(2) ? 6 : _rng.below(10);
  for (unsigned i = 1; i < 6; ++i)
    mr[i] = _w.word();
  mr[words] = 1;
  mr[words + 1] = object_item_fpage(_rng.one_in(2) ? C_task : _w.slot());
  call(slot, tag(Proto_thread, words + 2, words, _rng.below(2)));
}

// What an IRQ sender and a semaphore answer, to a slot the factory may have filled.
void Hostile::irq_request(Mword slot)
{
  Mword *const mr = utcb();
  switch (_rng.below(5))
    {
    case 0:
      // Bind to a thread of the task.
      mr[0] = 0x10;
      mr[1] = _w.word();
      mr[2] = 1;
      mr[3] = object_item_fpage(C_first_thread + _rng.below(Threads_per_task));
      call(slot, tag(Proto_kobject, 4, 2, 1));
      break;
    case 1:
      call(slot, tag(Proto_irq, 0, 0));
      break;
    case 2:
      mr[0] = _rng.pick(thread_ops) & 0xff;
      call(slot, tag(_rng.one_in(2) ? Proto_irq : Proto_irq_sender, 1, 1 + _rng.below(3)));
      break;
    case 3:
      mr[0] = 0;
      call(slot, tag(Proto_semaphore, 1, 1));
      break;
    default:
      send((slot << Q7_CAP_SEL_INDEX_SHIFT) | Q7_CAP_SEL_SEND, tag(Proto_irq, 0, 0));
      break;
    }
}

// A create request through the factory into a slot of its own.
void Hostile::create()
{
  Mword *const mr = utcb();
  mr[0] = Mword(factory_kinds[_rng.below(sizeof(factory_kinds) / sizeof(factory_kinds[0]))]);
  mr[1] = _rng.one_in(2) ? 0 : _w.word();
  mr[2] = _rng.one_in(2) ? _w.memory_fpage() : _rng.below(0x8000);
  unsigned const words = _rng.one_in(4) ? _rng.below(8) : 1 + _rng.below(3);
  mr[words] = 1;
  mr[words + 1] = object_item_fpage(C_first_thread + _rng.below(Threads_per_task));
  Mword *const br = utcb() + Br0;
  br[0] = _rng.one_in(8) ? _w.word() : 0;
  br[1] = _rng.one_in(8) ? _w.word() : (created_slot() << Q7_CAP_SEL_INDEX_SHIFT) | Buf_cap_one_word;
  call(_rng.one_in(8) ? _w.slot() : C_factory, tag(Proto_factory, words + 2, words, _rng.below(2)));
}

// Deletes what a created slot holds, in every task that has it.
void Hostile::delete_created()
{
  Mword *const mr = utcb();
  mr[0] = 1;
  mr[1] = Unmap_self | Unmap_delete;
  mr[2] = object_item_fpage(created_slot());
  call(C_task, q7_msgtag(Proto_task, 3, 0, 0));
}

// IPC with the task's threads and gates and the neighbour's gate: a send,
// a call, a wait for anybody or a reply, with items and short timeouts.
void Hostile::ipc()
{
  random_buffers();
  Mword const target = C_first_thread + _rng.below(C_neighbour_gate - C_first_thread + 1);
  Mword op;
  switch (_rng.below(5))
    {
    case 0: op = Q7_CAP_SEL_SEND; break;
    case 1: op = Q7_CAP_OP_CALL; break;
    case 2: op = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT; break;
    case 3: op = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT; break;
    default: op = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND; break;
    }
  Mword const selector = op & (Q7_CAP_SEL_SELF | Q7_CAP_SEL_REPLY) ? op : (target << Q7_CAP_SEL_INDEX_SHIFT) | op;
  unsigned const words = _rng.below(10);
  sys(tag(_w.label(), 0, words, _rng.below(3)), selector, _w.timeouts(), _w.word());
}

void Hostile::one_call(Mword volatile *kind)
{
  Mword const k = _rng.below(16);
  *kind = k;
  switch (k)
    {
    case 0: case 1: case 2: random_message(); break;
    case 3: case 4: case 5: object_request(); break;
    case 6: case 7: create(); break;
    case 8: delete_created(); break;
    case 9: case 10: case 11: case 12: ipc(); break;
    case 13: task_request(_rng.one_in(4) ? C_neighbour_task : C_task); break;
    case 14:
      {
        // A range of the whole space walks every table: mostly a short one.
        Mword const start = _w.address();
        cache_op(_rng.below(8), start, _rng.one_in(16) ? _w.address() : start + _rng.below(0x10000));
      }
      break;
    default:
      random_buffers();
      random_message();
      break;
    }
}

}

}

extern "C" void hostile_thread_main(Stress::Thread_state *state)
{
  using namespace Stress;
  Rng rng(state->seed);
  Hostile hostile(rng, state);
  Mword const budget = state->budget;
  for (Mword i = 0; i < budget; ++i)
    {
      hostile.one_call(&state->kind);
      state->done = i + 1;
    }
  state->finished = 1;
  for (;;)
    sys(0, Sleep_selector, 0, 0);
}
