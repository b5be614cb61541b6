// The vCPU monitor: in the root pager's place it turns its own thread into
// an extended vCPU, gives a task of its own making to a small guest kernel
// as its physical memory (the guest's image, a page mapped only when the
// guest touches it, the virtual GIC CPU interface) and runs the guest at
// PL1. It serves the guest's hypercalls and stage-2 faults in its upcall
// handler, raises a virtual interrupt of its own and sees its end. A second
// thread runs a second guest that overwrites the same registers, so that
// the first one's are switched away and back.

#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"
#include "q7/protocols.h"
#include "q7/thread_proto.h"
#include "q7/timeout.h"
#include "q7/vcpu.h"
#include "hypercall.h"
#include "object_calls.h"
#include "stand_in_io.h"

extern "C" {
extern char const guest_image[], guest_image_end[];
void upcall_entry();
void irqs_off_entry();
void second_entry();
void sender_entry();
void waiting_sender_entry();
void listener_entry();
void monitor_main();
void second_main();
void sender_main();
void waiting_sender_main();
void listener_main();
[[noreturn]] void monitor_upcall(q7_vcpu_state *v);
[[noreturn]] void irqs_off_main(q7_vcpu_state *v);
}

// Written by the image tool; the scenario of the run.
__attribute__((section(".test_scenario"), used)) volatile Mword test_scenario;

namespace {

using Stand_in::Line;
using Stand_in::utcb;
using namespace Stand_in;

enum : Mword
{
  Scheduler = 7,
  Vm_slot = 0x50,              // the guests' tasks, one after the other
  Second_thread = 0x52,
  Vcpu_area = 0x7fff0000,      // kernel-user memory for the two vCPU states
  Vcpu_state_stride = 0x400,
  Second_utcb = 0xffff0200,
  Cpu_0 = 1,
  Prio = 1,
  Quantum_us = 10000,
  Guest_psr = 0x1d3,           // SVC mode, interrupts masked
  Guest_hcr = 0,               // PL1 guest: no TGE, no DC; the kernel adds the rest
  Ec_hvc = 0x12,
  Ec_iabt = 0x20,
  Ec_dabt = 0x24,
  Ec_irq_upcall = Q7_VCPU_ERR_IRQ >> 26,
  Ec_message = Q7_VCPU_ERR_MSG_CLASS,
  Sender_thread = 0x53,
  Device_irq = 0x54,
  Plain_thread = 0x55,
  Doorbell = 0x56,
  Listener_thread = 0x57,
  Listener_utcb = 0xffff0400,
  Doorbell_label = 0xd00b,
  Label_first = 0x1110,
  Label_step = 0x1110,
  Hvc_length = 4,
  Fault_word = 0xfeedf00d,
  Lr_pending = 1u << 28,
  Lr_eoi = 1u << 19,           // a maintenance interrupt when the guest ends it
  Lr_prio = 0x10u << 23,
  Lr_id_mask = 0x3ff,
  Nr_lrs = 4,
  Vtimer_word = Q7_VTIMER_VIA_VGIC | Q7_VTIMER_GUEST_ENABLED | (0x10u << Q7_VTIMER_PRIO_SHIFT) | Vtimer_id,
  Maintenance_label = 0,
  Vtimer_label = Vtimer_id,
  Cntv_ctl_imask = 1u << 1,
  Debugger = 10,
  Debug_id_op = 0x101,
};

// The runs the test scenario word picks.
enum Scenario : Mword
{
  Tour = 80,        // the guest's whole tour and the register pattern
  Bad_input = 81,   // refused requests, and a saved state the kernel mends
  Bench = 82,       // the benchmark build's figures
  Messages = 83,    // messages from another thread to the vCPU
  Kill = 84,        // a vCPU deleted while its guest runs
  Timer_upcall = 85, // the guest's virtual timer as upcalls to the monitor
  Kmon_view = 86,   // a vCPU in an upcall with a sender waiting, for the debugger
};

enum : int
{
  Proto_irq = -1,
  Proto_kobject = -10,
  Proto_irq_sender = -18,
  Proto_thread = -12,
  Proto_scheduler = -14,
  Proto_vm = -16,
  Proto_debugger = -23,
};

// One guest: its memory, its task and its vCPU.
struct Guest
{
  alignas(Guest_ram_size) char ram[Guest_ram_size];
  alignas(4096) Mword fault_page[1024];
  alignas(8) char upcall_stack[2048];
};

__attribute__((section(".guest"))) Guest guests[2];
alignas(8) char second_stack[2048];
alignas(8) char sender_stack[2048];
alignas(8) char listener_stack[2048];

// What the run has seen so far, printed at the end.
struct Tally
{
  Mword other_changed, other_reports;
} tally;

Mword vm_slot(unsigned i) { return Vm_slot + i; }
q7_vcpu_state *vcpu_state(unsigned i) { return reinterpret_cast<q7_vcpu_state *>(Vcpu_area + i * Vcpu_state_stride); }
unsigned guest_of(q7_vcpu_state const *v) { return v == vcpu_state(0) ? 0 : 1; }

Mword mem_fpage(Mword addr, Mword order) { return (addr & ~Mword(0xfff)) | (order << 6) | 0x17; }

Mword map_into(Mword task, Mword base, Mword fpage)
{
  Mword const words[3] = { 0, base, fpage };
  Mword const items[2] = { 1, obj_fpage(Own_task) };
  return call(task, message(Proto_task, words, 3, items, 1));
}

void mark_instructions() { asm volatile("svc %[nr]" : : [nr] "i"(TEST_SVC_MARK) : "memory"); }

Mword instructions_since_mark()
{
  register Mword r0 asm("r0");
  asm volatile("svc %[nr]" : "=r"(r0) : [nr] "i"(TEST_SVC_READ) : "memory");
  return r0;
}

Mword kernel_memory_free()
{
  register Mword r0 asm("r0");
  asm volatile("svc %[nr]" : "=r"(r0) : [nr] "i"(TEST_SVC_KMEM_REAPED) : "memory");
  return r0;
}

void sleep_us(Mword us)
{
  invoke(Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV, 0, nullptr, q7_timeout(0, q7_timeout_rel_us(us)));
}

void end_run(Mword status)
{
  register Mword r0 asm("r0") = status;
  asm volatile("svc %[nr]" : : [nr] "i"(TEST_SVC_END), "r"(r0) : "memory");
}

// The guest's task with its image, its RAM and the virtual GIC CPU interface.
void make_guest(unsigned i)
{
  Guest &g = guests[i];
  for (char const *s = guest_image; s < guest_image_end; ++s)
    g.ram[s - guest_image] = *s;
  Mword const vm = create(Root_factory, vm_slot(i), Proto_vm);
  Mword const ram = map_into(vm_slot(i), Guest_base, mem_fpage(Mword(g.ram), 16));
  Mword const words[2] = { 18, mem_fpage(Gicv_ipa, 12) };
  Mword const gicv = call(vm_slot(i), message(Proto_task, words, 2));
  if (i == 0)
    Line().text("monitor: guest task ").hex(vm).text(" ram ").hex(ram).text(" gicv ").hex(gicv);
}

// Kernel-user memory of the own task for the vCPU states.
Mword add_vcpu_area()
{
  Mword const words[2] = { 3, mem_fpage(Vcpu_area, 12) };
  return call(Own_task, message(Proto_task, words, 2));
}

Mword self_thread(Mword const *words, unsigned n)
{
  return invoke(Q7_CAP_SEL_SELF | Q7_CAP_OP_CALL, message(Proto_thread, words, n));
}

// Vcpu_resume of the calling thread, with a map item into the guest's
// task when map names one: returns only with an error tag.
Mword try_resume(Mword const *map = nullptr)
{
  Mword const op = Q7_THREAD_OP_VCPU_RESUME;
  return invoke(Q7_CAP_SEL_SELF | Q7_CAP_OP_CALL, message(Proto_thread, &op, 1, map, map ? 1 : 0));
}

// A page to map into the guest's task as the guest resumes, one per guest.
Mword resume_map[2][2];

[[noreturn]] void resume(q7_vcpu_state *v)
{
  Mword *const map = resume_map[guest_of(v)];
  Mword const r = try_resume(map[1] ? map : nullptr);
  Line().text("monitor: resume failed ").hex(r);
  end_run(2);
  for (;;)
    ;
}

Mword vcpu_control(Mword flags, Mword addr)
{
  Mword const ctl[2] = { Q7_THREAD_OP_VCPU_CONTROL | flags, addr };
  return self_thread(ctl, 2);
}

// The calling thread becomes the extended vCPU of guest i, which starts
// with role in r0.
void set_up_guest(unsigned i, Mword role)
{
  q7_vcpu_state *const v = vcpu_state(i);
  Mword const r = vcpu_control(Q7_THREAD_VCPU_CONTROL_EXT, Mword(v));
  if (i == 0)
    Line().text("monitor: vcpu control ").hex(r).text(" version ").hex(v->version).text(" vgic ").hex(v->vgic_version);
  v->user_task = vm_slot(i) << Q7_CAP_SEL_INDEX_SHIFT;
  v->guest_hcr[0] = Guest_hcr;
  v->entry_ip = Mword(&upcall_entry);
  v->user_sp = Mword(guests[i].upcall_stack + sizeof(guests[i].upcall_stack));
  v->saved.ip = Guest_base;
  v->saved.psr = Guest_psr;
  v->saved.r[0] = role;
  v->saved_state = Q7_VCPU_F_USER_MODE;
  v->vgic.hcr = 1;           // the guest's interface is on
  v->vtimer = Vtimer_word;
}

[[noreturn]] void run_guest(unsigned i, Mword role)
{
  set_up_guest(i, role);
  resume(vcpu_state(i));
}

// A thread of the own task in slot, its UTCB at utcb, started at entry on
// stack and run beside the first one.
void start_thread(Mword slot, Mword utcb_at, void (*entry)(), char *stack_top)
{
  create(Root_factory, slot, Proto_thread);
  Mword const bind[6] = { 0x200000, 0, 0, 0, 0, utcb_at };
  Mword const task_item[2] = { 1, obj_fpage(Own_task) };
  call(slot, message(Proto_thread, bind, 6, task_item, 1));
  Mword const start[3] = { 1, Mword(entry), Mword(stack_top) };
  call(slot, message(Proto_thread, start, 3));
  Mword const run[6] = { 1, 0, Cpu_0, Prio, Quantum_us, 0 };
  Mword const thread_item[2] = { 1, obj_fpage(slot) };
  call(Scheduler, message(Proto_scheduler, run, 5, thread_item, 1));
}

// The other guest's thread, started once the first one waits for it.
void start_second()
{
  start_thread(Second_thread, Second_utcb, second_entry, second_stack + sizeof(second_stack));
}

// The vCPU's doorbell: an IRQ object that the kernel raises when it queues
// a virtual interrupt for the guest while the guest does not run; a
// listener thread takes it as a message.
void ring_doorbell_at_listener()
{
  create(Root_factory, Doorbell, Proto_irq_sender);
  start_thread(Listener_thread, Listener_utcb, listener_entry, listener_stack + sizeof(listener_stack));
  Mword const bind[2] = { Q7_KOBJECT_OP_BIND, Doorbell_label };
  Mword const listener[2] = { 1, obj_fpage(Listener_thread) };
  Mword const to_listener = call(Doorbell, message(Proto_kobject, bind, 2, listener, 1));
  Mword const op = Q7_THREAD_OP_VCPU_DOORBELL;
  Mword const bell[2] = { 1, obj_fpage(Doorbell) };
  Mword const as_bell = invoke(Q7_CAP_SEL_SELF | Q7_CAP_OP_CALL, message(Proto_thread, &op, 1, bell, 1));
  Mword const other[2] = { 1, obj_fpage(Device_irq) };
  Mword const taken = invoke(Q7_CAP_SEL_SELF | Q7_CAP_OP_CALL, message(Proto_thread, &op, 1, other, 1));
  Line().text("monitor: doorbell bound to the listener ").hex(to_listener).text(" to the vcpu ").hex(as_bell)
        .text(" a second one ").hex(taken);
}

// An IRQ object bound to the calling vCPU thread for delivery as the
// guest's virtual interrupt Device_virq, made at the first trigger; each
// trigger is one interrupt. The guest's end of one lets the next through.
void trigger_device_irq()
{
  static bool bound;
  if (!bound)
    {
      Mword const made = create(Root_factory, Device_irq, Proto_irq_sender);
      Mword const words[2] = { 2, (0x10u << Q7_VTIMER_PRIO_SHIFT) | Device_virq };
      Mword const item[2] = { 1, obj_fpage(Own_thread) };
      Mword const b = call(Device_irq, message(Proto_irq_sender, words, 2, item, 1));
      // A refused rebind leaves the binding as it was.
      create(Root_factory, Plain_thread, Proto_thread);
      Mword const plain[2] = { 2, 0 };
      Mword const ipc_item[2] = { 1, obj_fpage(Plain_thread) };
      Line().text("monitor: irq object ").hex(made).text(" bound to the vcpu ").hex(b)
            .text(", to a thread that is no vcpu ").hex(call(Device_irq, message(Proto_irq_sender, plain, 2, ipc_item, 1)));
      ring_doorbell_at_listener();
      bound = true;
    }
  Mword const op = 2;  // trigger
  invoke(q7_cap_sel(Device_irq, Q7_CAP_SEL_SEND), message(Proto_irq, &op, 1));
}

// A virtual interrupt of the monitor's own in a free list register.
Mword raise_virq(q7_vcpu_state *v, Mword id)
{
  for (unsigned n = 0; n < Nr_lrs; ++n)
    if ((v->vgic.elsr & (1u << n)) && !(v->vgic.kernel_mask & (1u << n)))
      {
        v->vgic.lr[n] = Lr_pending | Lr_eoi | Lr_prio | (id & Lr_id_mask);
        v->vgic.elsr &= ~(1u << n);
        return n;
      }
  return ~Mword(0);
}

// The guest ended interrupts of the monitor's: their registers are free.
void take_ended(q7_vcpu_state *v)
{
  for (unsigned n = 0; n < Nr_lrs; ++n)
    if (v->vgic.eisr & (1u << n))
      {
        Line().text("monitor: guest ended virtual irq ").dec(v->vgic.lr[n] & Lr_id_mask);
        v->vgic.lr[n] = 0;
        v->vgic.elsr |= 1u << n;
      }
}

// Guest i sees another turn in the word of its RAM it watches.
void count_turn(unsigned i)
{
  Mword volatile &turns = *reinterpret_cast<Mword volatile *>(guests[i].ram + (Shared_turns - Guest_base));
  turns = turns + 1;
}

char const *guest_text(unsigned i, Mword ipa)
{
  if (ipa < Guest_base || ipa >= Guest_base + Guest_ram_size)
    return "(outside its RAM)";
  return guests[i].ram + (ipa - Guest_base);
}

void report(unsigned i, q7_vcpu_state *v, Mword what, Mword a, Mword b)
{
  if (i == 1)
    {
      if (what == Rp_regs)
        {
          tally.other_changed |= a;
          ++tally.other_reports;
          count_turn(0);
        }
      return;
    }
  switch (what)
    {
    case Rp_mode: Line().text("guest: mode ").hex(a); break;
    case Rp_mmu: Line().text("guest: alias read ").hex(a).text(" sctlr ").hex(b); break;
    case Rp_stage2: Line().text("guest: fault page read ").hex(a); break;
    case Rp_timer:
      Line().text("guest: timer irq ").dec(a).text(" taken ").dec(b).text(" timer word ").hex(v->vtimer);
      break;
    case Rp_virq: Line().text("guest: monitor irq ").dec(a); break;
    case Rp_device_irq: Line().text("guest: device irq ").dec(a).text(" taken ").dec(b); break;
    case Rp_after_detach:
      Line().text("guest: irqs after the detach ").dec(a);
      start_second();
      break;
    case Rp_entry_psr: Line().text("guest: entry psr ").hex(a); break;
    case Rp_regs:
      Line().text("guest: registers changed ").hex(a).text(" turns seen ").dec(b)
            .text(", other guest changed ").hex(tally.other_changed).text(" in ").dec(tally.other_reports).text(" reports");
      break;
    default: Line().text("guest: report ").hex(what); break;
    }
}

void hypercall(unsigned i, q7_vcpu_state *v)
{
  q7_umword_t const *r = v->saved.r;
  switch (r[0])
    {
    case Hc_print:
      Line().text("guest: ").text(guest_text(i, r[1]));
      break;
    case Hc_report:
      report(i, v, r[1], r[2], r[3]);
      break;
    case Hc_raise_virq:
      raise_virq(v, r[1]);
      break;
    case Hc_device_irq:
      trigger_device_irq();
      break;
    case Hc_device_detach:
      {
        Mword const op = 1;
        Mword const free_before = v->vgic.elsr;
        Mword const r = call(Device_irq, message(Proto_irq_sender, &op, 1));
        Line().text("monitor: detach with the interrupt pending in a list register ").hex(r)
              .text(" lrs free ").hex(free_before).text(" then ").hex(v->vgic.elsr);
        break;
      }
    case Hc_done:
      Line().text(test_scenario == Bench ? "vcpu: bench done" : "vcpu: done");
      end_run(0);
      break;
    case Hc_null:
      break;
    case Hc_bench_mark:
      mark_instructions();
      break;
    case Hc_bench_calls:
      Line().text("bench: vcpu_hypercall_round_trip_instructions ").dec(instructions_since_mark() / r[1]);
      break;
    case Hc_bench_virq:
      raise_virq(v, r[1]);
      mark_instructions();
      break;
    case Hc_irq_entered:
      Line().text("bench: vcpu_virq_to_guest_handler_instructions ").dec(r[1]);
      break;
    default:
      Line().text("monitor: unknown hypercall ").hex(r[0]);
      end_run(3);
    }
  v->saved.ip += Hvc_length;
}

// A stage-2 fault: the page the guest touched is mapped, with a word in
// it, by the resume itself.
void stage2_fault(unsigned i, q7_vcpu_state *v)
{
  Mword const ipa = v->saved.pfa;
  Line().text("monitor: stage-2 fault at ").hex(ipa).text(" err ").hex(v->saved.err);
  guests[i].fault_page[0] = Fault_word;
  resume_map[i][0] = ipa & ~Mword(0xfff);
  resume_map[i][1] = mem_fpage(Mword(guests[i].fault_page), 12);
}

// The second guest's vCPU thread and its task go while the guest runs:
// the thread leaves its guest's space and extended mode, lets go of the
// task, and everything the kernel had for both comes back. A first round
// of the task alone leaves the mapping database's records of the memory
// behind, which the second round reuses.
[[noreturn]] void kill_running_vcpu()
{
  enum : Mword { Run_us = 30000, Reap_us = 10000, Reap_tries = 200 };
  make_guest(1);
  drop(vm_slot(1));
  sleep_us(3 * Reap_us);
  Mword const before = kernel_memory_free();
  make_guest(1);
  start_second();
  // Until the guest has run: a busy host may hold the board back.
  for (unsigned k = 0; k < Reap_tries && !*static_cast<Mword volatile *>(&tally.other_reports); ++k)
    sleep_us(Reap_us);
  sleep_us(Run_us);
  Mword const turns = *reinterpret_cast<Mword volatile *>(guests[1].ram + (Shared_turns - Guest_base));
  Line().text("kill: guest reports ").dec(tally.other_reports > 0).text(" turns ").dec(turns);
  drop(Second_thread);
  drop(vm_slot(1));
  // The thread ends on its own turn and is reaped after a grace period:
  // how soon depends on how busy the host keeps the board.
  Mword after = kernel_memory_free();
  for (unsigned k = 0; k < Reap_tries && after != before; ++k)
    {
      sleep_us(Reap_us);
      after = kernel_memory_free();
    }
  Line().text("kill: kernel memory taken ").dec(before > after ? before - after : 0)
        .text(" freed beyond ").dec(after > before ? after - before : 0);
  Line().text("vcpu: done");
  end_run(0);
  for (;;)
    ;
}

// Requests a monitor must not get through, each answered with an error
// that leaves the thread as it was; then a guest whose saved state names
// HYP mode with Jazelle and IT bits, which it must not start in.
[[noreturn]] void bad_input()
{
  enum : Mword { Empty_slot = 0x60, Weak_task = 0x61, Task_without_control = 0x5, Hyp_jazelle_it = 0x070001da };
  make_guest(0);
  Line().text("bad: resume before control ").hex(try_resume());
  Mword const ext = Q7_THREAD_VCPU_CONTROL_EXT;
  Line().text("bad: control at 0 ").hex(vcpu_control(ext, 0))
        .text(" outside ").hex(vcpu_control(ext, Mword(guests[0].ram)))
        .text(" unaligned ").hex(vcpu_control(ext, Vcpu_area + 4))
        .text(" past the end ").hex(vcpu_control(ext, Vcpu_area + 0xe00))
        .text(" plain past the end ").hex(vcpu_control(0, Vcpu_area + 0xf40));
  create(Root_factory, Second_thread, Proto_thread);
  Mword const op = Q7_THREAD_OP_VCPU_RESUME;
  Line().text("bad: resume of another thread ").hex(call(Second_thread, message(Proto_thread, &op, 1)));

  set_up_guest(0, Role_entry_state);
  q7_vcpu_state *const v = vcpu_state(0);
  v->user_task = 0;
  Mword const no_task = try_resume();
  Line().text("bad: resume without user task ").hex(no_task).text(" state ").hex(v->state);
  v->user_task = Empty_slot << Q7_CAP_SEL_INDEX_SHIFT;
  Mword const empty = try_resume();
  v->user_task = Second_thread << Q7_CAP_SEL_INDEX_SHIFT;
  Mword const thread = try_resume();
  map_into(Own_task, Weak_task << Q7_CAP_SEL_INDEX_SHIFT,
           q7_obj_fpage(vm_slot(0) << Q7_CAP_SEL_INDEX_SHIFT, Task_without_control));
  v->user_task = Weak_task << Q7_CAP_SEL_INDEX_SHIFT;
  Line().text("bad: user task from an empty slot ").hex(empty).text(" a thread ").hex(thread)
        .text(" a task without the control right ").hex(try_resume());
  // A call while upcalls are on races them: the kernel warns once, and
  // answers the call as it would without the flag.
  v->state = uint16_t(v->state | Q7_VCPU_F_IRQ);
  Mword const with_upcalls = call(Empty_slot, message(Proto_thread, &op, 1));
  v->state = uint16_t(v->state & ~Q7_VCPU_F_IRQ);
  Line().text("bad: call with upcalls on ").hex(with_upcalls);
  v->user_task = vm_slot(0) << Q7_CAP_SEL_INDEX_SHIFT;
  v->saved.psr = Hyp_jazelle_it;
  resume(v);
}

// The guest's virtual timer fired while the monitor takes it as upcalls:
// the kernel masked it in the guest's CNTV_CTL; the monitor passes it on
// through a list register of its own, and the guest's handler stops it.
void took_timer(q7_vcpu_state *v)
{
  Line().text("monitor: timer upcall err ").hex(v->saved.err).text(" guest cntv_ctl ").hex(v->guest_cntv_ctl)
        .text(" timer word ").hex(v->vtimer);
  raise_virq(v, Vtimer_id);
}

// The monitor's own code, resumed with the interrupts of its saved state
// off while a sender waits: the sender stays queued, and the next resume,
// with the guest's state, hands the handler its message.
alignas(8) char irqs_off_stack[1024];
// What the detour changes of the guest's saved state.
struct Guest_resume
{
  Mword ip, sp, psr, r0;
  uint16_t state;
} guest_resume;

[[noreturn]] void resume_with_irqs_off(q7_vcpu_state *v)
{
  enum : Mword { User_psr = 0x10 };
  guest_resume = { v->saved.ip, v->saved.sp, v->saved.psr, v->saved.r[0], v->saved_state };
  v->saved_state = 0;
  v->saved.ip = Mword(&irqs_off_entry);
  v->saved.sp = Mword(irqs_off_stack + sizeof(irqs_off_stack));
  v->saved.psr = User_psr;
  v->saved.r[0] = Mword(v);
  resume(v);
}

// A message upcall: the message is in the state's message area and the
// UTCB. The handler takes its time over the first, so that the second
// send finds it busy and waits, which the state's flag shows; the resume
// then hands the handler that message before the guest runs again. The
// later ones interrupt the guest once more each.
void took_message(q7_vcpu_state *v)
{
  enum : Mword { Busy_us = 1000, Busy_tries = 2000 };
  static bool first = true;
  Mword const tag = v->msg[0], label = v->msg[4], w0 = utcb()[0], w1 = utcb()[1];
  // Until the sender's next message waits: however long a busy host takes.
  bool const was_first = first;
  for (unsigned k = 0; first && k < Busy_tries && !(*static_cast<uint16_t volatile *>(&v->pending) & 1); ++k)
    sleep_us(Busy_us);
  first = false;
  static unsigned shown;
  if (shown++ < 4)
    Line().text("monitor: message upcall tag ").hex(tag).text(" label ").hex(label)
          .text(" words ").hex(w0).text(" ").hex(w1)
          .text(" from the guest ").dec(v->saved_state & Q7_VCPU_F_USER_MODE ? 1 : 0)
          .text(" sender waits ").dec(v->pending & Q7_VCPU_PENDING_SENDER);
  count_turn(0);
  if (was_first)
    resume_with_irqs_off(v);
}

// A send of two words with label to the vCPU thread, no timeout.
Mword send_to_vcpu(Mword label)
{
  utcb()[0] = label + 1;
  utcb()[1] = label + 2;
  register Mword r0 asm("r0") = q7_msgtag(0, 2, 0, 0);
  register Mword r2 asm("r2") = q7_cap_sel(Own_thread, Q7_CAP_SEL_SEND);
  register Mword r3 asm("r3") = 0;
  register Mword r4 asm("r4") = label;
  register Mword r5 asm("r5") = 0;
  asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
  return r0;
}

}

// Each ring of the vCPU's doorbell, until the run ends.
void listener_main()
{
  for (;;)
    {
      Mword label = 0;
      Mword const tag = invoke(Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT, 0, &label);
      Line().text("doorbell: rang tag ").hex(tag).text(" label ").hex(label);
    }
}

// Sends to the vCPU thread while its guest runs.
void sender_main()
{
  enum : Mword { Pause_us = 30000, Messages_shown = 4 };
  // Until the guest is through: a busy host may give it few instructions
  // between two of them.
  for (Mword k = 0;; ++k)
    {
      // The later ones wait until the guest has run on.
      if (k >= 2)
        sleep_us(Pause_us);
      Mword const label = Label_first + (k % Messages_shown) * Label_step;
      Mword const r = send_to_vcpu(label);
      if (k < Messages_shown)
        Line().text("sender: sent ").hex(label).text(" result ").hex(r);
    }
}

// The debugger's id of the object in slot.
Mword debug_id(Mword slot)
{
  Mword const op = Debug_id_op;
  Mword const item[2] = { 1, obj_fpage(slot) };
  call(Debugger, message(Proto_debugger, &op, 1, item, 1));
  return utcb()[0];
}

// Sends to the vCPU thread while it runs on its kernel side, where it
// takes no messages as upcalls: the send waits in its sender list.
void waiting_sender_main()
{
  Line().text("kmon view: sender ").hex(debug_id(Sender_thread)).text(" sends");
  send_to_vcpu(Label_first);
  Line().text("kmon view: the send returned");
}

// Keeps the vCPU thread in the upcall of its guest's first hypercall for
// good, with a sender waiting for it: the debugger is to show that state.
// It spins there: a test build whose threads all wait ends the run.
[[noreturn]] void park_for_the_debugger(q7_vcpu_state *v)
{
  Line().text("kmon view: vcpu ").hex(debug_id(Own_thread)).text(" guest task ").hex(debug_id(vm_slot(1)))
        .text(" state ").hex(Mword(v)).text(" entry ip ").hex(v->entry_ip).text(" sp ").hex(v->user_sp);
  start_thread(Sender_thread, Second_utcb, waiting_sender_entry, sender_stack + sizeof(sender_stack));
  for (;;)
    asm volatile("" ::: "memory");
}

void monitor_main()
{
  Line().text("monitor: vcpu area ").hex(add_vcpu_area());
  if (test_scenario == Bad_input)
    bad_input();
  if (test_scenario == Bench)
    {
      make_guest(0);
      run_guest(0, Role_bench);
    }
  if (test_scenario == Kill)
    kill_running_vcpu();
  if (test_scenario == Kmon_view)
    {
      make_guest(1);
      run_guest(1, Role_idle);
    }
  if (test_scenario == Timer_upcall)
    {
      make_guest(0);
      set_up_guest(0, Role_timer_upcall);
      vcpu_state(0)->vtimer = 0;
      resume(vcpu_state(0));
    }
  if (test_scenario == Messages)
    {
      make_guest(0);
      start_thread(Sender_thread, Second_utcb, sender_entry, sender_stack + sizeof(sender_stack));
      run_guest(0, Role_spin);
    }
  make_guest(0);
  make_guest(1);
  run_guest(0, Role_tour);
}

void second_main()
{
  run_guest(1, Role_clobber);
}

void irqs_off_main(q7_vcpu_state *v)
{
  Line().text("monitor: resumed with irqs off, sender waits ").dec(v->pending & Q7_VCPU_PENDING_SENDER);
  v->saved.ip = guest_resume.ip;
  v->saved.sp = guest_resume.sp;
  v->saved.psr = guest_resume.psr;
  v->saved.r[0] = guest_resume.r0;
  v->saved_state = guest_resume.state;
  resume(v);
}

void monitor_upcall(q7_vcpu_state *v)
{
  unsigned const i = guest_of(v);
  // The last resume mapped it.
  resume_map[i][1] = 0;
  Mword const ec = v->saved.err >> 26;
  if (ec == Ec_hvc && test_scenario == Kmon_view)
    park_for_the_debugger(v);
  if (ec == Ec_hvc)
    hypercall(i, v);
  else if (ec == Ec_dabt || ec == Ec_iabt)
    stage2_fault(i, v);
  else if (ec == Ec_irq_upcall && (v->saved.err & 0xffff) == Maintenance_label)
    take_ended(v);
  else if (ec == Ec_irq_upcall && (v->saved.err & 0xffff) == Vtimer_label)
    took_timer(v);
  else if (ec == Ec_message)
    took_message(v);
  else
    {
      Line().text("monitor: upcall ").hex(v->saved.err).text(" at ").hex(v->saved.ip);
      end_run(4);
    }
  resume(v);
}
