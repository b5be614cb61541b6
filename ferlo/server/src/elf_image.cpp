/*
 * Reads headers, sections and segments straight out of a mapped file and hands out pointers into
 * the mapping, which are valid only until it is unmapped. Header tables must pass table_fits, and
 * section contents section_fits, before they are used. The ELF header itself is read without a
 * check, so is_elf32_image must have accepted the image first.
 */
#include "elf_image.h"

#include <cstring>

namespace {

enum : uint32_t { Page_mask = 0xfff };

Elf32_Ehdr const &header(Elf_image const &e)
{
  return *static_cast<Elf32_Ehdr const *>(e.image);
}

unsigned char const *bytes(Elf_image const &e)
{
  return static_cast<unsigned char const *>(e.image);
}

// Whether count entries of entry_size bytes from offset lie in the image.
bool table_fits(Elf_image const &e, uint32_t offset, unsigned count, unsigned entry_size)
{
  // In 64 bits the sum cannot wrap: offset 0xfffffff0 with 0x20 one-byte entries ends at
  // 0x100000010 and is refused, where 32 bits would give 0x10.
  uint64_t const end = uint64_t(offset) + uint64_t(count) * entry_size;
  return end <= e.size;
}

Elf32_Shdr const *section_headers(Elf_image const &e, unsigned *count)
{
  Elf32_Ehdr const &h = header(e);
  *count = 0;
  if (!h.e_shoff || h.e_shentsize != sizeof(Elf32_Shdr)
      || !table_fits(e, h.e_shoff, h.e_shnum, sizeof(Elf32_Shdr)))
    return nullptr;
  *count = h.e_shnum;
  return reinterpret_cast<Elf32_Shdr const *>(bytes(e) + h.e_shoff);
}

bool section_fits(Elf_image const &e, Elf32_Shdr const &s)
{
  // A SHT_NOBITS section such as .bss has no bytes in the file, so its offset and size describe
  // nothing that could be read.
  return s.sh_type != SHT_NOBITS && table_fits(e, s.sh_offset, s.sh_size, 1);
}

// Whether the zero-terminated name at offset of the string table strings
// equals name.
bool name_is(Elf_image const &e, Elf32_Shdr const &strings, uint32_t offset, char const *name)
{
  if (offset >= strings.sh_size)
    return false;
  char const *s = reinterpret_cast<char const *>(bytes(e) + strings.sh_offset + offset);
  size_t const room = strings.sh_size - offset;
  size_t const len = strlen(name);
  // Comparing len + 1 bytes takes in the terminator, so .debug_line does not match
  // .debug_line_str; len < room keeps the comparison inside the string table.
  return len < room && !memcmp(s, name, len + 1);
}

}

bool is_elf32_image(void const *image, size_t size)
{
  auto const *id = static_cast<unsigned char const *>(image);
  return size >= sizeof(Elf32_Ehdr) && !memcmp(id, ELFMAG, SELFMAG)
         && id[EI_CLASS] == ELFCLASS32 && id[EI_VERSION] == EV_CURRENT;
}

Elf32_Phdr const *elf_program_headers(Elf_image const &e, unsigned *count)
{
  Elf32_Ehdr const &h = header(e);
  *count = 0;
  if (!h.e_phoff || h.e_phentsize != sizeof(Elf32_Phdr)
      || !table_fits(e, h.e_phoff, h.e_phnum, sizeof(Elf32_Phdr)))
    return nullptr;
  *count = h.e_phnum;
  return reinterpret_cast<Elf32_Phdr const *>(bytes(e) + h.e_phoff);
}

uint32_t elf_link_address(Elf_image const &e, uint32_t offset)
{
  unsigned n;
  Elf32_Phdr const *p = elf_program_headers(e, &n);
  for (unsigned i = 0; i < n; ++i)
    {
      if (p[i].p_type != PT_LOAD)
        continue;
      // A mapping starts at a page boundary, so offset may lie below p_offset. With p_offset
      // 0x1234 and p_vaddr 0x11234, offset 0x1000 gives 0x11000; the unsigned difference wraps and
      // the sum wraps back.
      uint32_t const first = p[i].p_offset & ~Page_mask;
      if (offset >= first && uint64_t(offset) < uint64_t(p[i].p_offset) + p[i].p_filesz)
        return p[i].p_vaddr + (offset - p[i].p_offset);
    }
  return 0;
}

Elf_section elf_find_section(Elf_image const &e, char const *name)
{
  unsigned n;
  Elf32_Shdr const *s = section_headers(e, &n);
  unsigned const names = header(e).e_shstrndx;
  if (!s || names >= n || !section_fits(e, s[names]))
    return {};
  for (unsigned i = 0; i < n; ++i)
    if (name_is(e, s[names], s[i].sh_name, name) && section_fits(e, s[i]))
      return { bytes(e) + s[i].sh_offset, s[i].sh_size, s[i].sh_addr };
  return {};
}

Elf32_Phdr const *elf_segment_at(Elf_image const &e, uint32_t address)
{
  unsigned n;
  Elf32_Phdr const *p = elf_program_headers(e, &n);
  // Subtracting after the lower bound test avoids an overflow of p_vaddr + p_memsz. p_memsz also
  // covers zero-filled memory, so the address found may have no bytes in the file.
  for (unsigned i = 0; i < n; ++i)
    if (p[i].p_type == PT_LOAD && address >= p[i].p_vaddr && address - p[i].p_vaddr < p[i].p_memsz)
      return &p[i];
  return nullptr;
}
