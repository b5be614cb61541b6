// The printed form of a trap frame.

#include "kern/dump_exception.h"

#include <stdio.h>

#include "kern/arm/trap_state.h"
#include "kern/kernel_image.h"

namespace {

// Names of the exception classes (HSR bits 26..31); 0x3e and 0x3f are the
// kernel's own codes for the exception trigger and the IPC path.
struct Class_name
{
  unsigned cls;
  char const *name;
};

constexpr Class_name named_classes[] = {
  {0x00, "undef insn"},
  {0x01, "WFx"},
  {0x03, "MCR (CP15)"},
  {0x04, "MCRR (CP15)"},
  {0x05, "MCR (CP14)"},
  {0x06, "LDC (CP14)"},
  {0x07, "coproc trap"},
  {0x08, "MRC (CP10)"},
  {0x0a, "BXJ"},
  {0x0c, "MRRC (CP14)"},
  {0x11, "SVC"},
  {0x12, "HVC"},
  {0x13, "SMC"},
  {0x20, "prefetch abt (usr)"},
  {0x21, "prefetch abt (kernel)"},
  {0x24, "data abt (user)"},
  {0x25, "data abt (kernel)"},
  {0x3e, "<TrExc>"},
  {0x3f, "<IPC>"},
};

// One text per class, null where the class has no name.
struct Class_table
{
  constexpr Class_table()
  {
    for (auto const &c : named_classes)
      names[c.cls] = c.name;
  }
  char const *names[64] = {};
};

constexpr Class_table class_table;

unsigned const Class_shift = 26;
// How far before and after the pc the data lines reach, in bytes.
int const Pc_window = 24;

unsigned long ul(Mword v)
{
  return v;
}

// Whether the whole word at a lies inside the image.
bool word_in_image(Address a)
{
  return kernel_image_contains(a) && kernel_image_contains(a + 3);
}

// Prints the words around the pc; the pc's own line is marked.
void dump_code(Address pc)
{
  printf("Data around PC at 0x%lx:\n", ul(pc));
  for (int off = -Pc_window; off <= Pc_window; off += 4)
    {
      Address const a = pc + off;
      if (!word_in_image(a))
        continue;
      printf("%s0x%08lx: %08x\n", a == pc ? "->" : "  ", ul(a),
             static_cast<unsigned>(*reinterpret_cast<Unsigned32 const *>(a)));
    }
}

}

void dump_exception(Trap_state const *ts)
{
  unsigned const cls = ts->error_code >> Class_shift;
  char const *name = class_table.names[cls] ? class_table.names[cls] : "";
  printf("EXCEPTION: (%02x) %s pfa=%08lx, error=%08lx psr=%08lx\n", cls, name, ul(ts->pfa),
         ul(ts->error_code), ul(ts->psr));

  Mword const *r = ts->r;
  printf("R[0]: %08lx %08lx %08lx %08lx  %08lx %08lx %08lx %08lx\n"
         "R[8]: %08lx %08lx %08lx %08lx  %08lx %08lx %08lx %08lx\n",
         ul(r[0]), ul(r[1]), ul(r[2]), ul(r[3]), ul(r[4]), ul(r[5]), ul(r[6]), ul(r[7]),
         ul(r[8]), ul(r[9]), ul(r[10]), ul(r[11]), ul(r[12]), ul(ts->usp), ul(ts->ulr),
         ul(ts->pc));

  // A wild pc is never dereferenced.
  if (kernel_image_contains(ts->pc))
    dump_code(ts->pc);
}
