#include "kmon/ptab_cell.h"

#include "lib/libc_k/snprintf.h"

namespace {

enum : Unsigned64
{
  Valid = 1,
  Table_or_page = 2,
  Addr_mask = 0xfffff000,
  Xn = Unsigned64(1) << 54,
  Bit7 = 1u << 7,
  // Stage 2: memory attributes in bits 2..5, 0xf normal write-back.
  S2_attr_shift = 2,
  S2_attr_mask = 0xf,
  S2_normal = 0xf,
  // Stage 1: the attribute index in bits 2..4, index 2 normal write-back.
  S1_attr_shift = 2,
  S1_attr_mask = 0x7,
  S1_normal = 2,
};

char type_letter(Unsigned64 e, unsigned level)
{
  bool const table = e & Table_or_page;
  switch (level)
    {
    case 0: return table ? 'P' : 'G';
    case 1: return table ? 'P' : 'M';
    default: return table ? 'p' : '?';
    }
}

bool normal(Unsigned64 e, bool kernel)
{
  return kernel ? ((e >> S1_attr_shift) & S1_attr_mask) == S1_normal
                : ((e >> S2_attr_shift) & S2_attr_mask) == S2_normal;
}

// Bit 7 is the write permission of a stage-2 entry but the read-only bit
// of a stage-1 one.
bool writable(Unsigned64 e, bool kernel) { return kernel ? !(e & Bit7) : (e & Bit7); }

}

bool ptab_is_table(Unsigned64 e, unsigned level)
{
  return (e & Valid) && (e & Table_or_page) && level + 1 < Ptab_levels;
}

void ptab_cell(Strbuf *b, Unsigned64 e, unsigned level, bool kernel, bool raw)
{
  if (raw)
    {
      strbuf_printf(b, "%16llx", (unsigned long long)e);
      return;
    }
  if (!(e & Valid))
    {
      strbuf_printf(b, "        -       ");
      return;
    }
  unsigned long const frame = (unsigned long)((e & Addr_mask) >> 12);
  if (ptab_is_table(e, level))
    {
      strbuf_printf(b, "%13lx-%c-", frame, type_letter(e, level));
      return;
    }
  strbuf_printf(b, "%13lx%s%c", frame, normal(e, kernel) ? "-" : "\033[34;1mn\033[m", type_letter(e, level));
  strbuf_printf(b, "%s%c\033[m", (e & Xn) ? "\033[31m" : "", writable(e, kernel) ? 'w' : 'r');
}
