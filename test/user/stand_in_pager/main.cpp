// The stand-in root pager: the first user program of the test builds. It
// reports what the kernel gave it, touches its own memory, invokes empty
// capability slots, maintains the cache of a range, and checks that each
// system call and trap gave its registers back. A test scenario word that
// the image tool writes into it picks a fault to end with instead.

#include "q7/cap_sel.h"
#include "q7/ipc_error.h"
#include "q7/msgtag.h"
#include "q7/syscall.h"
#include "debugger_object.h"
#include "factory_objects.h"
#include "device_irq.h"
#include "irq_objects.h"
#include "isolation_host.h"
#include "pager_loop.h"
#include "sleep_forever.h"
#include "static_objects.h"
#include "stand_in_io.h"

extern "C" {
void probe_svc(Mword const *in, Mword *area_top);
void probe_thumb_svc(Mword const *in, Mword *area_top);
void probe_store(Mword const *in, Mword *area_top);
void probe_ticks(Mword const *in, Mword *area_top);
extern Mword tick_span, tick_gaps;
Mword time_null_syscall(bool with_call);
Mword time_fpu_first_use(bool with_fpu);
void no_syscall_arm();
void no_syscall_thumb();
extern char const no_syscall_arm_svc[], no_syscall_thumb_svc[];
void stand_in_main(Mword const *entry_regs);
}

// Written by the image tool; 0 runs the checks and ends the run.
__attribute__((section(".test_scenario"), used)) volatile Mword test_scenario;

namespace {

using Stand_in::Line;
using Stand_in::utcb;

enum Scenario : Mword
{
  Checks = 0,
  Undefined_instruction = 30,  // an instruction no one serves
  Unhandled_abort = 31,        // a touch of the 2-MiB block that holds the UTCB
  Alignment_fault = 32,        // a multiple load from an odd address
  Bench = 33,                  // the figures of the benchmark build
  Breakpoint = 34,             // a BKPT instruction
  Triggered_exception = 35,    // an exception triggered while big-endian
  Static_objects = 36,         // the log, interrupt-controller and scheduler objects
  Platform_reset = 37,         // the board restarted through platform control
  Root_task_pager = 38,        // the pager of the stand-in root task
  Factory_objects = 39,        // objects made through a factory, used and deleted
  Kernel_ipc = 40,             // out of the way of the kernel's IPC test threads
  Read_keys = 42,              // keys typed on the console read through the log
  Irq_objects = 43,            // an IRQ sender and a semaphore through the factory
  Device_irq = 54,             // a timer of the board's interrupting an IRQ sender's thread
  Debugger_object = 57,        // the debugger object's requests
  No_syscall_arm = 45,         // system-call number 2 from ARM code
  No_syscall_thumb = 46,       // the same from Thumb code
  Kernel_task_deletion = 49,   // out of the way of the kernel's task deletion
  Kernel_hand_over = 50,       // out of the way of the kernel's IPC hand-over test
  Kernel_deletion_partners = 53, // out of the way of the kernel's deletion with partners
  Isolation = 63,              // the other task of the root task's isolation suite
  Kernel_two_cpus_first = 70,  // 70 to 89: out of the way of the kernel's two-CPU tests
  Kernel_two_cpus_last = 89,
  Kernel_hand_over_gate = 90,  // out of the way of the kernel's hand-over through a gate
};

enum : Mword
{
  Empty_slot = 8,              // empty in the root pager's table
  Pattern = 0x5a5a0000,        // register i holds Pattern + i
  Lr_pattern = 0x5a5a00ee,
  Flags_pattern = 0xa0000000,  // N and C
  Flags_mask = 0xf8000000,
  Lr_bit = 1u << 13,           // the link register's bit in changed_registers
  Utcb_block = 0xffe00000,     // also holds the kernel's user pages
  Flush_call = 0xf0002,        // r7 of the user libraries' cache-flush call
  Kip_version_offset = 4,
};

// The result tag and the IPC error word of an invocation with no message.
struct Invoke_result
{
  Mword tag, error;
};

Invoke_result invoke(Mword selector)
{
  utcb()[Q7_UTCB_IPC_ERROR_OFFSET / sizeof(Mword)] = 0;
  register Mword r0 asm("r0") = q7_msgtag(0, 0, 0, 0);
  register Mword r2 asm("r2") = selector;
  register Mword r3 asm("r3") = 0;
  register Mword r4 asm("r4") = 0;
  register Mword r5 asm("r5") = Q7_SYSCALL_INVOKE;
  asm volatile("svc #0" : "+r"(r0), "+r"(r4) : "r"(r2), "r"(r3), "r"(r5) : "memory");
  return { r0, utcb()[Q7_UTCB_IPC_ERROR_OFFSET / sizeof(Mword)] };
}

Mword cache_op(Mword op, void const *start, void const *end)
{
  register Mword r0 asm("r0") = op;
  register void const *r1 asm("r1") = start;
  register void const *r2 asm("r2") = end;
  register Mword r5 asm("r5") = Q7_SYSCALL_CACHE_OP;
  asm volatile("svc #0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r5) : "memory");
  return r0;
}

void report_entry(Mword const *regs)
{
  Mword others = 0;
  for (unsigned i = 2; i < 15; ++i)
    others |= regs[i];
  auto const kip = reinterpret_cast<char const *>(regs[0]);
  char magic[5] = { kip[0], kip[1], kip[2], kip[3], 0 };
  if (magic[2] == '\xe6')
    magic[2] = '.';
  Line().text("stand-in: entry r1=").hex(regs[1]).text(" others=").hex(others)
        .text(" psr=").hex(regs[15]).text(" kip magic=").text(magic)
        .text(" version=").hex(reinterpret_cast<Mword const *>(kip)[Kip_version_offset / 4]);
}

enum : unsigned { Page_words = 1024 };

Mword data_page[2 * Page_words];
__attribute__((section(".far"))) Mword far_page[Page_words];

// Writes and reads back a pattern over n words; true when all came back.
bool touch(Mword *words, unsigned n)
{
  for (unsigned i = 0; i < n; ++i)
    words[i] = Pattern ^ (Mword(words) + i);
  for (unsigned i = 0; i < n; ++i)
    if (words[i] != (Pattern ^ (Mword(words) + i)))
      return false;
  return true;
}

void report_memory()
{
  Line().text("stand-in: memory data ").hex(Mword(data_page)).text(" kept=").dec(touch(data_page, 2 * Page_words))
        .text(" far ").hex(Mword(far_page)).text(" kept=").dec(touch(far_page, Page_words));
}

void report_invoke(char const *what, Mword selector)
{
  Invoke_result const r = invoke(selector);
  Line().text("stand-in: invoke ").text(what).text(": tag=").hex(r.tag).text(" error=").hex(r.error);
}

void report_cache_ops()
{
  // From the middle of one data page to the middle of the next.
  char const *start = reinterpret_cast<char const *>(data_page) + 0x800;
  char const *end = start + 0x1000;
  static Mword const ops[] = { 0, 1, 2, 3, 4, 5 };
  Line line;
  line.text("stand-in: cache ops");
  for (Mword op : ops)
    line.text(" ").dec(op).text("->").hex(cache_op(op, start, end));
  line.text(" backwards->").hex(cache_op(1, end, start)).text(" data kept=").dec(touch(data_page, 2 * Page_words));
}

// Registers around one trap: bit i for r_i, 13 lr, 14 sp, 15 the flags.
// expected_r0 is what r0 must hold afterwards.
Mword changed_registers(void (*probe)(Mword const *, Mword *), Mword const *in, Mword expected_r0)
{
  static Mword area[24] __attribute__((aligned(8)));
  Mword regs[16];
  for (unsigned i = 0; i < 16; ++i)
    regs[i] = in[i];
  regs[14] = Mword(&area[17]);     // 4 but not 8 bytes aligned
  probe(regs, &area[17]);

  Mword const *out = &area[1];     // sp, flags, r0-r12, lr
  Mword changed = 0;
  for (unsigned i = 0; i < 13; ++i)
    if (out[2 + i] != (i == 0 ? expected_r0 : regs[i]))
      changed |= 1u << i;
  if (out[15] != regs[13])
    changed |= 1u << 13;
  if (out[0] != regs[14])
    changed |= 1u << 14;
  if ((out[1] & Flags_mask) != regs[15])
    changed |= 1u << 15;
  return changed;
}

void report_registers()
{
  Mword in[16];
  for (unsigned i = 0; i < 13; ++i)
    in[i] = Pattern + i;
  in[13] = Lr_pattern;
  in[15] = Flags_pattern;

  Mword invoke_in[16], cache_in[16], fault_in[16], flush_in[16];
  for (unsigned i = 0; i < 16; ++i)
    invoke_in[i] = cache_in[i] = fault_in[i] = flush_in[i] = in[i];

  invoke_in[0] = q7_msgtag(0, 0, 0, 0);
  invoke_in[2] = q7_cap_sel(Empty_slot, Q7_CAP_OP_CALL);
  invoke_in[3] = 0;
  invoke_in[5] = Q7_SYSCALL_INVOKE;

  cache_in[0] = 1;
  cache_in[1] = Mword(data_page);
  cache_in[2] = Mword(data_page) + 64;
  cache_in[5] = Q7_SYSCALL_CACHE_OP;

  // The first touch of the far block: the store is served by a fresh
  // one-to-one mapping and retried.
  fault_in[9] = Mword(&far_page[3]);

  flush_in[0] = Mword(data_page);
  flush_in[1] = Mword(data_page) + 64;
  flush_in[2] = 0;
  flush_in[5] = 2;
  flush_in[7] = Flush_call;

  // r0-r2 and the flags count the ticks; all other registers must survive
  // every tick that interrupts the loop.
  enum : Mword { Counter_hz = 62500000, Spin_limit_ms = 1000, Loop_registers = 0x8007 };
  tick_span = Counter_hz / 1000 * Spin_limit_ms;
  Mword const ticks_changed = changed_registers(probe_ticks, in, in[0]) & ~Loop_registers;
  Line().text("stand-in: registers changed across ").dec(tick_gaps)
        .text(" interruptions in at most ").dec(Spin_limit_ms).text(" ms: ").hex(ticks_changed);

  Line().text("stand-in: registers changed: invoke=")
        .hex(changed_registers(probe_svc, invoke_in, Q7_MSGTAG_ERROR))
        .text(" cache=").hex(changed_registers(probe_svc, cache_in, cache_in[0]))
        .text(" fault=").hex(changed_registers(probe_store, fault_in, fault_in[0]))
        .text(" flush=").hex(changed_registers(probe_svc, flush_in, 0))
        .text(" thumb=").hex(changed_registers(probe_thumb_svc, cache_in, cache_in[0]) & ~Lr_bit);
}

void run_checks(Mword const *entry_regs)
{
  report_entry(entry_regs);
  report_registers();
  report_memory();
  report_invoke("empty slot", q7_cap_sel(Empty_slot, Q7_CAP_OP_CALL));
  report_invoke("index above the table", Q7_CAP_SEL_LIMIT | Q7_CAP_OP_CALL);
  report_invoke("no reply capability", Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND);
  report_cache_ops();
}

void run_bench()
{
  Mword const with = time_null_syscall(true);
  Mword const without = time_null_syscall(false);
  Line().text("bench: null_syscall_instructions ").dec(with - without);
  // The first FPU instruction must come before the baseline: it traps once.
  Mword const first_use = time_fpu_first_use(true);
  Mword const no_fpu = time_fpu_first_use(false);
  Line().text("bench: fpu_first_use_instructions ").dec(first_use - no_fpu);
  Stand_in::bench_ipc();
  Stand_in::bench_irq_objects();
  Stand_in::bench_device_irq();
}

void end_with_fault(Mword scenario)
{
  Line().text("stand-in: fault scenario ").dec(scenario);
  switch (scenario)
    {
    case Undefined_instruction:
      asm volatile(".word 0xe7f000f0");  // permanently undefined
      break;
    case Unhandled_abort:
      (void)*reinterpret_cast<Mword volatile *>(Utcb_block);
      break;
    case Breakpoint:
      asm volatile("bkpt #0");
      break;
    case No_syscall_arm:
      Line().text("stand-in: svc at ").hex(Mword(no_syscall_arm_svc));
      no_syscall_arm();
      break;
    case No_syscall_thumb:
      Line().text("stand-in: svc at ").hex(Mword(no_syscall_thumb_svc));
      no_syscall_thumb();
      break;
    case Triggered_exception:
      asm volatile("setend be\n\t"
                   "svc %[nr]\n\t"
                   "setend le" : : [nr] "i"(TEST_SVC_TRIGGER) : "memory");
      break;
    case Alignment_fault:
      {
        // A register list must ascend: the compiler's own choice may not.
        register Mword a asm("r2");
        register Mword b asm("r3");
        register Mword base asm("r1") = Mword(data_page) + 2;
        asm volatile("ldm %2, {%0, %1}" : "=r"(a), "=r"(b) : "r"(base));
      }
      break;
    default:
      break;
    }
  Line().text("stand-in: the fault came back");
}

}

extern "C" void stand_in_main(Mword const *entry_regs)
{
  Mword const scenario = test_scenario;
  if (scenario == Bench)
    run_bench();
  else if (scenario == Static_objects)
    Stand_in::check_static_objects();
  else if (scenario == Platform_reset)
    Stand_in::reset_board();
  else if (scenario == Read_keys)
    Stand_in::read_keys();
  else if (scenario == Root_task_pager)
    Stand_in::serve_page_faults();
  else if (scenario == Factory_objects)
    Stand_in::check_factory_objects();
  else if (scenario == Isolation)
    Stand_in::host_isolation();
  else if (scenario == Irq_objects)
    Stand_in::check_irq_objects();
  else if (scenario == Device_irq)
    Stand_in::check_device_irq();
  else if (scenario == Debugger_object)
    Stand_in::check_debugger_object();
  else if (scenario == Kernel_ipc || scenario == Kernel_task_deletion || scenario == Kernel_hand_over
           || scenario == Kernel_deletion_partners || scenario == Kernel_hand_over_gate
           || (scenario >= Kernel_two_cpus_first && scenario <= Kernel_two_cpus_last))
    Stand_in::sleep_forever();
  else if (scenario != Checks)
    end_with_fault(scenario);
  else
    run_checks(entry_regs);
  Line().text("stand-in: done");
}
