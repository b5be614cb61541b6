// The checks of an ELF file's header, tables, segments and records.

#include "q7/re/ldr/elf_file.h"

#include <string.h>

namespace Ldr {

namespace {

// Checks an ELF file from raw bytes, each step proving what the next one reads. read_elf_header
// fills the header, check_phdr_table shows that the program header table lies in the file, and
// only then may read_phdr and check_phdrs walk it, as they test no table bounds themselves. The
// auxiliary records overwrite values in the caller's Aux_info, which check_stack then judges.
// Numbers are put together byte by byte, so neither alignment nor the host's byte order matters.
enum : uint32_t
{
  Elf_magic = 0x464c457f,
  Class_32 = 1,
  Little_endian = 1,
  Machine_arm = 0x28,
  Ex_regs_allowed = 0x03000000,
  Aux_end = 0,
  Aux_reserve = 1,
  Aux_stack_size = 2,
  Aux_stack_addr = 3,
  Aux_kip = 4,
  Aux_ex_regs_flags = 5,
  Aux_head = 8,
};

uint16_t load_half(uint8_t const *p)
{
  return uint16_t(p[0] | p[1] << 8);
}

bool inside_file(uint32_t offset, uint32_t size, uint64_t file_size)
{
  // The sum is taken in 64 bits: offset 0xfffffff0 with size 0x20 gives 0x100000010, where 32 bits
  // would wrap to 0x10 and pass.
  return uint64_t(offset) + size <= file_size;
}

bool wraps(uint32_t start, uint32_t size)
{
  // Compares the distance to the last byte with the room above start, so 0xfffff000 with size
  // 0x1000 may end exactly at 4 GiB. A zero size must be sorted out first, or size - 1 would wrap.
  return size && size - 1 > ~start;
}

uint64_t page_down(uint64_t a)
{
  return a & ~uint64_t(Page - 1);
}

uint64_t page_up(uint64_t a)
{
  return (a + Page - 1) & ~uint64_t(Page - 1);
}

bool loads_overlap(Elf_phdr const &a, Elf_phdr const &b)
{
  // Compares whole pages: with 4 KiB pages, 0x1000-0x1800 and 0x1800-0x2000 overlap, since both
  // need the page at 0x1000.
  return page_down(a.paddr) < page_up(uint64_t(b.paddr) + b.memsz)
         && page_down(b.paddr) < page_up(uint64_t(a.paddr) + a.memsz);
}

bool loaded(Elf_phdr const &p)
{
  return p.type == Pt_load && p.memsz;
}

}

uint32_t load_word(uint8_t const *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Elf_check read_elf_header(uint8_t const *bytes, size_t avail, uint64_t file_size, Elf_header *h)
{
  // The loads at fixed offsets below rely on both lengths covering the header.
  if (!bytes || avail < Elf_header_size || file_size < Elf_header_size)
    return Elf_not_elf;
  if (load_word(bytes) != Elf_magic || bytes[4] != Class_32 || bytes[5] != Little_endian
      || load_half(bytes + 18) != Machine_arm)
    return Elf_not_elf;
  h->type = load_half(bytes + 16);
  h->machine = Machine_arm;
  h->entry = load_word(bytes + 24);
  h->phoff = load_word(bytes + 28);
  h->phentsize = load_half(bytes + 42);
  h->phnum = load_half(bytes + 44);
  return Elf_ok;
}

Elf_check check_phdr_table(Elf_header const &h, uint64_t file_size)
{
  if (!h.phnum)
    return Elf_ok;
  if (h.phentsize != Phdr_size)
    return Elf_malformed;
  // phnum comes from 16 bits, so the product cannot overflow 32 bits.
  return inside_file(h.phoff, uint32_t(h.phnum) * Phdr_size, file_size) ? Elf_ok : Elf_malformed;
}

Elf_phdr read_phdr(uint8_t const *table, unsigned i)
{
  uint8_t const *p = table + i * Phdr_size;
  return Elf_phdr{ load_word(p),      load_word(p + 4),  load_word(p + 8),  load_word(p + 12),
                   load_word(p + 16), load_word(p + 20), load_word(p + 24), load_word(p + 28) };
}

Elf_check check_phdrs(uint8_t const *table, unsigned n, uint64_t file_size)
{
  for (unsigned i = 0; i < n; ++i)
    {
      Elf_phdr const p = read_phdr(table, i);
      // Only these types have their file range checked; the offsets of other entries are ignored.
      bool const read = p.type == Pt_load || p.type == Pt_interp || p.type == Pt_q7_aux;
      if (read && !inside_file(p.offset, p.filesz, file_size))
        return Elf_malformed;
      if (!loaded(p))
        continue;
      if (p.filesz > p.memsz || wraps(p.paddr, p.memsz) || page_up(uint64_t(p.paddr) + p.memsz) > (uint64_t(1) << 32))
        return Elf_malformed;
      // Looking only at earlier entries tests each pair once.
      for (unsigned j = 0; j < i; ++j)
        {
          Elf_phdr const q = read_phdr(table, j);
          if (loaded(q) && loads_overlap(p, q))
            return Elf_malformed;
        }
    }
  return Elf_ok;
}

Elf_check read_aux_records(uint8_t const *bytes, uint32_t size, Aux_info *info)
{
  // at never passes size, because len is at most size - at, so the subtraction cannot wrap. A tail
  // shorter than a record head ends the loop without an error.
  for (uint32_t at = 0; size - at >= Aux_head;)
    {
      uint32_t const type = load_word(bytes + at), len = load_word(bytes + at + 4);
      // The end record stops the walk before its length is looked at.
      if (type == Aux_end)
        break;
      // A length below the head's 8 bytes could stop the walk from advancing.
      if (len < Aux_head || len % 4 || len > size - at)
        return Elf_malformed;
      uint32_t const value = len >= Aux_head + 4 ? load_word(bytes + at + 8) : 0;
      // A record of 8 bytes is a bare head and leaves the value in info as it was; of repeated
      // records the last one wins.
      bool const has_value = len >= Aux_head + 4;
      switch (type)
        {
        case Aux_stack_size: if (has_value) info->stack_size = value; break;
        case Aux_stack_addr: if (has_value) info->stack_addr = value; break;
        case Aux_kip: if (has_value) info->kip_addr = value; break;
        case Aux_ex_regs_flags: if (has_value) info->ex_regs_flags = value; break;
        default: break;
        }
      at += len;
    }
  return (info->ex_regs_flags & ~uint32_t(Ex_regs_allowed)) ? Elf_bad_flags : Elf_ok;
}

Elf_check check_stack(Aux_info const &info)
{
  // The first test catches a size of zero, which the remainder would let through.
  if (info.stack_size < Page || info.stack_size % Page || info.stack_addr % Page)
    return Elf_malformed;
  // The end itself must fit in 32 bits, so a stack ending exactly at 4 GiB is refused.
  return uint64_t(info.stack_addr) + info.stack_size > 0xffffffffu ? Elf_malformed : Elf_ok;
}

Elf_check read_interp(uint8_t const *bytes, uint32_t size, char *out)
{
  void const *nul = memchr(bytes, 0, size);
  if (!nul)
    return Elf_malformed;
  size_t const len = static_cast<uint8_t const *>(nul) - bytes;
  if (len > Max_interp_len)
    return Elf_malformed;
  // The NUL is copied too, so out needs room for Max_interp_len + 1 bytes.
  memcpy(out, bytes, len + 1);
  return Elf_ok;
}

}
