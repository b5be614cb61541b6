// The debug unit's control words: only user mode is watched (the kernel
// runs in HYP mode, which the slots would not match anyway).

#include "kmon/debug_slots.h"

namespace {

enum : Mword
{
  Enable = 1,
  Pl0_only = 2u << 1,          // privileged mode control: user mode
  Arm_insn = 0xfu << 5,        // byte select of a 4-byte instruction
  Lsc_shift = 3,
  Lsc_mask = 3,
  Bas_shift = 5,
  Bas_mask = 0xff,
  Word_mask = 3,
  Doubleword_mask = 7,
};

// The mask keeps the index within the four names, so a caller may pass the control word merely
// shifted, with the byte select bits still above the access bits.
char const *access_name(Mword lsc)
{
  static char const *const names[] = { "?", "rd", "wr", "all" };
  return names[lsc & Lsc_mask];
}

// "len:n" for the byte selects of n bytes from the first, else the bits.
void print_byte_select(Strbuf *b, Mword bas)
{
  // An empty select matches at n = 0 and prints "len:0". Selects that do not start at the first
  // byte match no n: 0x0c falls through to the loop below and prints 00001100, highest byte first.
  for (unsigned n = 0; n < 8; ++n)
    if (bas == (1u << n) - 1)
      {
        strbuf_printf(b, "len:%d", int(n));
        return;
      }
  for (int bit = 7; bit >= 0; --bit)
    strbuf_printf(b, "%c", (bas >> bit) & 1 ? '1' : '0');
}

}

char const *Debug_ids::version_name() const
{
  static char const *const names[] = { "v6", "v6.1", "v7 base", "v7 all", "v7.1" };
  // Version 1 maps to the first name and 5 to the last. 0 and anything above 5 give null, so the
  // result needs a check before it is printed.
  return version >= 1 && version <= 5 ? names[version - 1] : nullptr;
}

Debug_slot breakpoint_slot(Address a)
{
  // Instructions are word aligned, so the low two address bits are dropped: 0x8003 gives value
  // 0x8000. The control word is the same for every address, 1 | 4 | 0x1e0 = 0x1e5.
  return { a & ~Address(Word_mask), Enable | Pl0_only | Arm_insn };
}

bool watchpoint_slot(Debug_ids const &ids, Address a, unsigned len, Watch_access access,
                     Debug_slot *slot)
{
  Mword bas;
  Address value;
  if (len == 8 && ids.has_8_byte_watchpoints() && !(a & Doubleword_mask))
    {
      bas = Bas_mask;
      value = a;
    }
  else if ((len == 1 || len == 2 || len == 4) && (a & Word_mask) + len <= 4)
    {
      // One select bit per byte, moved up to the offset within the word. Two bytes at 0x1002 give
      // bas = 3 << 2 = 0xc and value 0x1000, and for a write watch the control word 0x195. Two
      // bytes at 0x1003 were refused above, since 3 + 2 passes the word's end.
      bas = ((1u << len) - 1) << (a & Word_mask);
      value = a & ~Address(Word_mask);
    }
  else
    return false;
  *slot = { value, Enable | Pl0_only | (Mword(access) << Lsc_shift) | (bas << Bas_shift) };
  return true;
}

void print_breakpoint_line(Strbuf *b, unsigned i, Debug_slot s)
{
  if (!slot_enabled(s.control))
    {
      strbuf_printf(b, "B#%d: disabled\n", int(i));
      return;
    }
  strbuf_printf(b, "B#%d: addr=%08lx type=%ld LBN=%ld mask=%lx\n", int(i), (unsigned long)s.value,
                long((s.control >> 20) & 0xf), long((s.control >> 16) & 0xf),
                (unsigned long)((s.control >> 24) & 0x1f));
}

void print_watchpoint_line(Strbuf *b, unsigned i, Debug_slot s)
{
  if (!slot_enabled(s.control))
    {
      strbuf_printf(b, "W#%d: disabled\n", int(i));
      return;
    }
  strbuf_printf(b, "W#%d: addr=%08lx type=%s bas=", int(i), (unsigned long)s.value,
                access_name(s.control >> Lsc_shift));
  print_byte_select(b, (s.control >> Bas_shift) & Bas_mask);
  strbuf_printf(b, " priv= WT=%ld LBN=%ld mask=%lx\n", long((s.control >> 20) & 1),
                long((s.control >> 16) & 0xf), 0ul);
}
