#pragma once
// Reading a 32-bit little-endian ARM ELF file that may lie: every field
// that names a place in the file or in the program's memory is checked
// against the file's size and the address space before anything reads or
// places through it.

#include <stddef.h>
#include <stdint.h>

namespace Ldr {

enum : uint32_t
{
  Pt_load = 1,
  Pt_interp = 3,
  Pt_phdr = 6,
  Pt_q7_stack = 0x60000012,
  Pt_q7_kip = 0x60000013,
  Pt_q7_aux = 0x60000014,

  Pf_x = 1,
  Pf_w = 2,
  Pf_r = 4,

  Et_exec = 2,
  Et_dyn = 3,

  Elf_header_size = 52,
  Phdr_size = 32,
  Page = 0x1000,
  Max_interp_len = 99,
};

struct Elf_header
{
  uint16_t type;
  uint16_t machine;
  uint32_t entry;
  uint32_t phoff;
  uint16_t phentsize;
  uint16_t phnum;
};

struct Elf_phdr
{
  uint32_t type;
  uint32_t offset;
  uint32_t vaddr;
  uint32_t paddr;
  uint32_t filesz;
  uint32_t memsz;
  uint32_t flags;
  uint32_t align;
};

// What the aux records of a program ask for; the defaults stand where no
// record does.
struct Aux_info
{
  uint32_t stack_size = 0x100000;
  uint32_t stack_addr = 0x80000000;
  uint32_t kip_addr;
  uint32_t ex_regs_flags = 0x01000000;
};

enum Elf_check : int
{
  Elf_ok = 0,
  Elf_not_elf,          // not a file of this machine at all
  Elf_malformed,        // its tables or segments lie
  Elf_bad_flags,        // thread-start flags outside the two allowed bits
};

// The header from the first avail bytes of a file of file_size bytes.
Elf_check read_elf_header(uint8_t const *bytes, size_t avail, uint64_t file_size, Elf_header *h);

// The program-header table must hold entries of 32 bytes and lie inside
// the file.
Elf_check check_phdr_table(Elf_header const &h, uint64_t file_size);

// Program header i of a table at bytes (the table's own first byte).
Elf_phdr read_phdr(uint8_t const *table, unsigned i);

// Every segment's file range inside the file, the loaded ones no bigger in
// the file than in memory, not wrapping and not sharing a page.
Elf_check check_phdrs(uint8_t const *table, unsigned n, uint64_t file_size);

// Walks the aux records of one segment of size bytes into *info; records
// shorter than 8 bytes, not word-sized or running past the segment lie.
Elf_check read_aux_records(uint8_t const *bytes, uint32_t size, Aux_info *info);

// Calls f(start, end) for every reserve record (type 1) of a segment that
// read_aux_records accepted.
template<typename F>
void for_each_aux_reserve(uint8_t const *bytes, uint32_t size, F &&f);

// The stack must be whole pages, at least one, page aligned and below the
// end of the address space.
Elf_check check_stack(Aux_info const &info);

// The interpreter's path from its segment: NUL-terminated inside it and at
// most 99 characters, copied into out (100 bytes).
Elf_check read_interp(uint8_t const *bytes, uint32_t size, char *out);

uint32_t load_word(uint8_t const *p);

template<typename F>
void for_each_aux_reserve(uint8_t const *bytes, uint32_t size, F &&f)
{
  for (uint32_t at = 0; size - at >= 8;)
    {
      uint32_t const type = load_word(bytes + at), len = load_word(bytes + at + 4);
      if (!type)
        return;
      if (type == 1 && len >= 16)
        f(load_word(bytes + at + 8), load_word(bytes + at + 12));
      at += len;
    }
}

}
