// Taking a sender out of a receiver's list, run on the receiver's CPU.

#include "kern/sender.h"

#include "kern/thread.h"

namespace {

struct Dequeue_request
{
  Thread *receiver;
  Sender *sender;
  Context *mark;
  Sender::Dequeue_result result;
};

// The request function: its target comes from arg, since the local
// shortcut of send_drq passes neither a target nor a request record.
unsigned dequeue_on_receiver_cpu(Drq *, Context *, void *arg)
{
  Dequeue_request *rq = static_cast<Dequeue_request *>(arg);
  Thread *const r = rq->receiver;
  Sender *const s = rq->sender;
  if (s->queued_in(r->sender_list()))
    {
      s->dequeue_from_sender_list();
      rq->result = Sender::Dequeued;
      return 0;
    }
  rq->result = Sender::Not_queued;
  if ((r->state() & Thread_rcv_in_progress) && r->ipc_partner() == s)
    {
      rq->result = Sender::Being_received;
      if (Context *c = rq->mark)
        {
          if (c->check_for_current_cpu())
            c->state_add(Thread_transfer);
          else
            c->set_remote_state(Thread_transfer, 0);
        }
    }
  return 0;
}

}

Sender::Dequeue_result Sender::dequeue_from_receiver(Thread *receiver, Sender *s, Context *mark)
{
  Dequeue_request rq = { receiver, s, mark, Not_queued };
  receiver->send_drq(dequeue_on_receiver_cpu, &rq);
  return rq.result;
}
