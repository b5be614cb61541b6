#pragma once
// The hypercalls of the small guest kernel to its monitor: hvc #0 with the
// call in r0 and its arguments in r1 to r3.

enum Hypercall : unsigned long
{
  Hc_print = 1,        // r1: guest-physical address of a NUL-terminated line
  Hc_report = 2,       // r1: what (a Report), r2 and r3: its values
  Hc_raise_virq = 3,   // r1: the virtual interrupt the monitor is to raise
  Hc_done = 4,         // the guest is through
  // The benchmark's: the monitor counts instructions from a mark to a reading.
  Hc_bench_mark = 5,   // the mark, in the monitor
  Hc_null = 6,         // nothing but the round trip
  Hc_bench_calls = 7,  // the reading after r1 round trips since the mark
  Hc_bench_virq = 8,   // the mark, then the monitor's virtual interrupt
  Hc_irq_entered = 9,  // r1: the reading, taken first thing in the guest's handler
  Hc_device_irq = 10,  // the monitor triggers an IRQ object bound to the guest's vCPU
  Hc_device_detach = 11, // the monitor detaches it again
};

// The roles the monitor starts the guest in (its r0).
enum Role : unsigned long
{
  Role_tour = 0,        // the whole tour, then the register pattern
  Role_clobber = 1,     // its own values in the same registers, over and over
  Role_entry_state = 2, // reports the state it was started in, and ends
  Role_bench = 3,       // the hypercall and interrupt paths the benchmark times
  Role_spin = 4,        // the register pattern while messages interrupt it
  Role_timer_upcall = 5, // its virtual timer, which the monitor takes and passes on
  Role_idle = 6,        // one hypercall, then it waits: the monitor keeps it there
};

enum Report : unsigned long
{
  Rp_mode = 1,         // r2: the processor mode it started in
  Rp_mmu = 2,          // r2: a word read through its own translation, r3: SCTLR
  Rp_stage2 = 3,       // r2: the word read from a page the monitor mapped on its fault
  Rp_timer = 4,        // r2: the interrupt id, r3: how many it took
  Rp_virq = 5,         // r2: the interrupt id the monitor raised
  Rp_regs = 6,         // r2: registers found changed, r3: other threads' turns seen
  Rp_entry_psr = 8,    // r2: its CPSR as it was started
  Rp_device_irq = 9,   // r2: the interrupt id, r3: how many of them it took
  Rp_after_detach = 10, // r2: interrupts taken after the detach
};

// Where the monitor puts the guest: guest-physical addresses.
enum : unsigned long
{
  Guest_base = 0x40000000,     // the image, its tables and stack
  Guest_ram_size = 0x10000,
  Fault_ipa = 0x40100000,      // left unmapped until the guest touches it
  Gicv_ipa = 0x50000000,       // the virtual GIC CPU interface
  Shared_turns = Guest_base + Guest_ram_size - 4,  // the monitor counts the other guest's turns here
  Alias_offset = Guest_base,   // the guest's own alias: VA = IPA - this
  Vtimer_id = 27,
  Monitor_virq = 40,
  Bench_virq = 41,
  Device_virq = 45,
};
