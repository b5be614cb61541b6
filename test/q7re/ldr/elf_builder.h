#pragma once
// ELF files made at test time: a header, a program-header table and the
// bytes of each segment at its offset, every field open to a lie.

#include <cstdint>
#include <cstring>
#include <vector>

#include "q7/re/ldr/elf_file.h"

namespace Ldr_test {

struct Elf_builder
{
  uint16_t type = Ldr::Et_exec;
  uint16_t machine = 0x28;
  uint8_t elf_class = 1;
  uint32_t entry = 0x10100;
  uint32_t phoff = 52;                 // what the header says
  uint32_t table_at = 52;              // where the table is written
  uint16_t phentsize = 32;
  int phnum = -1;                      // -1: as many as phdrs
  std::vector<Ldr::Elf_phdr> phdrs;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blobs;   // bytes at offsets
  uint32_t size = 0;                   // 0: up to the last byte written

  Elf_builder &phdr(uint32_t t, uint32_t offset, uint32_t paddr, uint32_t filesz, uint32_t memsz,
                    uint32_t flags, uint32_t align = 0x1000)
  {
    phdrs.push_back(Ldr::Elf_phdr{ t, offset, paddr, paddr, filesz, memsz, flags, align });
    return *this;
  }
  Elf_builder &blob(uint32_t offset, std::vector<uint8_t> bytes)
  {
    blobs.emplace_back(offset, std::move(bytes));
    return *this;
  }
  Elf_builder &words(uint32_t offset, std::vector<uint32_t> w)
  {
    std::vector<uint8_t> b(w.size() * 4);
    memcpy(b.data(), w.data(), b.size());
    return blob(offset, b);
  }

  std::vector<uint8_t> build() const
  {
    std::vector<uint8_t> f(52);
    put(f, 0, 0x464c457f, 4);
    f[4] = elf_class;
    f[5] = 1;
    f[6] = 1;
    put(f, 16, type, 2);
    put(f, 18, machine, 2);
    put(f, 20, 1, 4);
    put(f, 24, entry, 4);
    put(f, 28, phoff, 4);
    put(f, 40, 52, 2);
    put(f, 42, phentsize, 2);
    put(f, 44, phnum < 0 ? phdrs.size() : unsigned(phnum), 2);
    for (unsigned i = 0; i < phdrs.size(); ++i)
      {
        Ldr::Elf_phdr const &p = phdrs[i];
        uint32_t const w[8] = { p.type, p.offset, p.vaddr, p.paddr, p.filesz, p.memsz, p.flags, p.align };
        for (unsigned j = 0; j < 8; ++j)
          put(f, table_at + i * 32 + j * 4, w[j], 4);
      }
    for (auto const &b : blobs)
      for (unsigned i = 0; i < b.second.size(); ++i)
        put(f, b.first + i, b.second[i], 1);
    if (size)
      f.resize(size);
    return f;
  }

  // A static program: text with the headers at 0x10000, data with bss at
  // 0x22000, and the aux record of the root task's own file.
  static Elf_builder typical()
  {
    Elf_builder e;
    e.phdr(Ldr::Pt_load, 0, 0x10000, 0x1800, 0x1800, Ldr::Pf_r | Ldr::Pf_x)
        .phdr(Ldr::Pt_load, 0x2000, 0x22000, 0x100, 0x1200, Ldr::Pf_r | Ldr::Pf_w)
        .phdr(Ldr::Pt_q7_aux, 0x3000, 0, 12, 0, Ldr::Pf_r)
        .words(0x3000, { 4, 12, 0xaffff000 })
        .blob(0x2000, std::vector<uint8_t>(0x100, 0xda));
    e.size = 0x300c;
    return e;
  }

private:
  static void put(std::vector<uint8_t> &f, uint64_t at, uint64_t v, unsigned n)
  {
    if (at + n > f.size())
      f.resize(at + n);
    for (unsigned i = 0; i < n; ++i)
      f[at + i] = uint8_t(v >> (8 * i));
  }
};

}
