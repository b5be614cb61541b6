#include "kern/cpu_call.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/ipi.h"
#include "kern/arm/spin_hint.h"

PER_CPU_DATA Cpu_local<Queue> Cpu_call_queue::cpu_call_q;

void Cpu_call::post(Cpu_number cpu)
{
  assert(cpu_online(cpu) && cpu != current_cpu());
  __atomic_store_n(&_pending, 1, __ATOMIC_RELAXED);
  {
    Queue_lock_guard guard(Cpu_call_queue::cpu_call_q.cpu(cpu));
    Cpu_call_queue::cpu_call_q.cpu(cpu).enqueue(this);
    Ipi::send(cpu, Ipi::Global_request);
  }
  if (async)
    return;

  // Two CPUs may call each other with interrupts off: each runs the
  // other's call while it waits for its own.
  Cpu_lock_guard irqs;
  while (pending())
    {
      Cpu_call_queue::execute_requests();
      spin_hint();
    }
}

bool Cpu_call_queue::execute_requests()
{
  Cpu_number const cpu = current_cpu();
  Queue &q = cpu_call_q.cpu(cpu);
  bool resched = false;
  for (;;)
    {
      Cpu_call *call;
      {
        Queue_lock_guard guard(q);
        call = static_cast<Cpu_call *>(q.first());
        if (!call)
          return resched;
        q.dequeue(call);
      }

      if (call->async)
        {
          // The caller may reuse the record once pending is clear.
          Cpu_call::Func const func = call->func;
          Mword const arg = call->arg;
          __atomic_store_n(&call->_pending, 0, __ATOMIC_RELEASE);
          resched |= func(arg, &cpu);
        }
      else
        {
          resched |= call->func(call->arg, &cpu);
          __atomic_store_n(&call->_pending, 0, __ATOMIC_RELEASE);
        }
    }
}
