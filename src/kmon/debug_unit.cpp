// The coprocessor-14 accesses: the register's number is part of the
// instruction, so each slot has its own.

#include "kmon/debug_unit.h"

#include "kern/arm/sysreg.h"

namespace {

enum : Mword { Dscr_monitor_debug = 1u << 15 };

// The register number is pasted into the instruction text, so it must be a literal and cannot be a
// run-time index. The lambdas capture nothing, which lets them convert to the plain function
// pointers of the tables below.
#define Q7_DBG_READ(crm, op2)                                                          \
  [] { Mword v; asm volatile("mrc p14, 0, %0, c0, c" #crm ", " #op2 : "=r"(v)); return v; }
#define Q7_DBG_WRITE(crm, op2)                                                         \
  [](Mword v) { asm volatile("mcr p14, 0, %0, c0, c" #crm ", " #op2 : : "r"(v)); }
// Expands op once per slot number. The list must stay in ascending order and have Max_slots
// entries, because a table's index is the slot number.
#define Q7_DBG_SLOTS(op)                                                               \
  { op(0), op(1), op(2), op(3), op(4), op(5), op(6), op(7), op(8), op(9), op(10),      \
    op(11), op(12), op(13), op(14), op(15) }

typedef Mword (*Reader)();
typedef void (*Writer)(Mword);

#define Q7_BVR_R(n) Q7_DBG_READ(n, 4)
#define Q7_BCR_R(n) Q7_DBG_READ(n, 5)
#define Q7_WVR_R(n) Q7_DBG_READ(n, 6)
#define Q7_WCR_R(n) Q7_DBG_READ(n, 7)
#define Q7_BVR_W(n) Q7_DBG_WRITE(n, 4)
#define Q7_BCR_W(n) Q7_DBG_WRITE(n, 5)
#define Q7_WVR_W(n) Q7_DBG_WRITE(n, 6)
#define Q7_WCR_W(n) Q7_DBG_WRITE(n, 7)

Reader const bvr_read[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_BVR_R);
Reader const bcr_read[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_BCR_R);
Reader const wvr_read[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_WVR_R);
Reader const wcr_read[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_WCR_R);
Writer const bvr_write[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_BVR_W);
Writer const bcr_write[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_BCR_W);
Writer const wvr_write[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_WVR_W);
Writer const wcr_write[Debug_unit::Max_slots] = Q7_DBG_SLOTS(Q7_WCR_W);

Mword dscr_ext()
{
  Mword v;
  asm volatile("mrc p14, 0, %0, c0, c2, 2" : "=r"(v));
  return v;
}

void isb()
{
  // The barrier makes the preceding coprocessor writes take effect before later instructions; the
  // memory clobber keeps the compiler from moving memory accesses across it.
  asm volatile("isb" : : : "memory");
}

}

namespace Debug_unit {

Mword didr()
{
  Mword v;
  asm volatile("mrc p14, 0, %0, c0, c0, 0" : "=r"(v));
  return v;
}

Mword dscr()
{
  return Sysreg::read_dbgdscr();
}

Mword wfar()
{
  Mword v;
  asm volatile("mrc p14, 0, %0, c0, c6, 0" : "=r"(v));
  return v;
}

void init()
{
  asm volatile("mcr p14, 0, %0, c0, c7, 0" : : "r"(0));   // vector catch
  asm volatile("mcr p14, 0, %0, c1, c0, 4" : : "r"(0));   // OS lock access: unlocked
  isb();
  // The identity field holds the number of slots minus one, hence <=: a field of 5 clears slots 0
  // to 5. Slots beyond the implemented ones are not touched.
  for (unsigned i = 0; i < Max_slots && i <= ((didr() >> 24) & 0xf); ++i)
    {
      bcr_write[i](0);
      bvr_write[i](0);
    }
  for (unsigned i = 0; i < Max_slots && i <= ((didr() >> 28) & 0xf); ++i)
    {
      wcr_write[i](0);
      wvr_write[i](0);
    }
  // Comes after the slots are cleared, so that no leftover slot can match once monitor mode is on.
  // Reading the register first preserves its other bits.
  asm volatile("mcr p14, 0, %0, c0, c2, 2" : : "r"(dscr_ext() | Dscr_monitor_debug));
  isb();
}

// The index goes into the table unchecked in all four readers, so i must be below Max_slots.
Mword bvr(unsigned i) { return bvr_read[i](); }
Mword bcr(unsigned i) { return bcr_read[i](); }
Mword wvr(unsigned i) { return wvr_read[i](); }
Mword wcr(unsigned i) { return wcr_read[i](); }

void set_breakpoint(unsigned i, Mword value, Mword control)
{
  // The slot is disabled while its value changes; otherwise the old control word would for a
  // moment apply to the new address. The control word, which may carry the enable bit, therefore
  // goes last.
  bcr_write[i](0);
  bvr_write[i](value);
  bcr_write[i](control);
  isb();
}

void set_watchpoint(unsigned i, Mword value, Mword control)
{
  // Same order as for a breakpoint: off, address, then control.
  wcr_write[i](0);
  wvr_write[i](value);
  wcr_write[i](control);
  isb();
}

}
