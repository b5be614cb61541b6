// The short road of the commonest IPC: a send to a partner that already
// waits to receive from this thread or from anyone, followed by this
// thread's own receive, with the CPU handed straight to the partner. A
// client's call to a waiting server and the server's reply-and-wait back
// are this case. The road does what the engine does for it, without the
// engine's general steps: no handshake to queue in, no timeout to arm, no
// scheduler's choice to make. Everything else goes through the engine.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/ipc_timeout.h"
#include "kern/thread_ipc_road.h"

bool Thread::ipc_direct(Mword tag, Mword label, Thread *p, bool closed, Mword timeouts,
                        Mword *frame, Unsigned8 rights)
{
  assert(this == current());
  assert(!(state() & Thread_ipc_mask));
  if (!direct_ipc_applies(p, tag, timeouts, closed))
    return false;

  // This thread waits for nothing but its way back to user mode when the
  // result is in its entry frame and the call has no sequel: the system
  // call returns straight to user mode from here then.
  bool const road_exit = frame == entry_frame()->r && !_syscall_reported_after;
  if (closed)
    road_send<true, true>(p, p->rcv_regs(), tag, label, frame, rights, road_exit);
  else
    road_send<false, true>(p, p->rcv_regs(), tag, label, frame, rights, road_exit);
  // A partner that waits so takes its way at once, unless a request waits
  // for it on its arrival: its own rest of this function would find no IPC
  // bit and, after a call, consume this thread's reply capability to it,
  // which the send above did already.
  Address exit_frame = 0;
  if (p->waits_on_road() && !p->has_pending_requests() && !(p->state() & Ipc_bits))
    {
      p->leave_road();
      exit_frame = reinterpret_cast<Address>(p->trap_state());
    }
  road_resumed(switch_direct(p, exit_frame), p, tag, closed, timeouts, frame);
  return true;
}

void Thread::road_resumed(Switch_result r, Thread *p, Mword tag, bool closed, Mword timeouts,
                          Mword *frame)
{
  leave_road();
  if (r != Switched && !Sched_context::rq.cpu(cpu()).schedule_in_progress)
    schedule();

  // Woken by the awaited message, this thread is done; woken for any other
  // reason, it goes on in the engine's receive as the engine's own
  // hand-over would have.
  if (state() & Ipc_bits)
    {
      Ipc_timeout timeout(this);
      receive_phase(nullptr, tag, closed, timeouts, &timeout);
      finish_ipc(p, closed, frame, &timeout);
    }
  else if (closed)
    p->consume_reply_cap_of(this);
}
