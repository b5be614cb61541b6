#include "thread_host_parts.h"

#include <cstdlib>

#include "kern/context.h"
#include "kern/kernel_task.h"
#include "kern/kobject_dbg.h"
#include "kern/mem_space.h"
#include "kern/thread.h"

// What a task's address space needs of the hardware; no test maps a page.
namespace Mem_space_hw {
void flush_vmid(Unsigned64) {}
void flush_all_guests() {}
Address atomics_page_phys() { return 0; }
}

void Thread::start_user() { std::abort(); }
// A killed thread ends on its own CPU's kernel thread, which no host test has.
extern "C" void dead_thread_stub() { std::abort(); }
extern "C" void exception_trigger_stub() { std::abort(); }
void Context::load_guest_regs() { std::abort(); }
// A vCPU's state and its entries and exits are the board's: host tests see
// only the thread protocol's refusals.
void Thread::vcpu_control(Vcpu_state *, Address, bool) { std::abort(); }
Mword Thread::vcpu_resume(Task *, Mword) { std::abort(); }
void Thread::vcpu_upcall_from_trap(Trap_state *) { std::abort(); }
bool Thread::vcpu_ipc_upcall(Sender *) { std::abort(); }
void Context::vcpu_inject_irq(Unsigned32, Virq *) { std::abort(); }
// Nothing is injected, so a binding for virtual interrupts has nothing in
// the guest to take back.
Vcpu_irqs::Retracted Context::vcpu_retract_irq(Virq *, bool) { return Vcpu_irqs::Was_free; }
void Context::vcpu_ext_leave() {}
void Thread::set_vcpu_user_task(Task *t) { if (t) std::abort(); }

namespace {

class Test_quota final : public Ram_quota
{
public:
  Test_quota() : Ram_quota(nullptr, 0) {}
};

Test_quota test_quota;
Task kernel_task_object(&test_quota);

}

Task *kernel_task() { return &kernel_task_object; }

namespace Thread_host {

Ram_quota *quota() { return &test_quota; }
Task *the_kernel_task() { return &kernel_task_object; }

}

void Thread_host::leave_registry(Kobject_dbg *o)
{
  if (o->registry_next)
    Kobject_registry::remove(o);
}

void Thread_host::free_thread_block(void *mem)
{
  leave_registry(static_cast<Thread *>(mem));
  std::free(mem);
}
