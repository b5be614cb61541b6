#pragma once
// A mapped ELF file as the backtrace server reads it. The file is named by
// the dying program's region map, which that program fills itself: every
// table and section is checked against the mapped size before it is read.

#include <elf.h>
#include <stddef.h>
#include <stdint.h>

struct backtrace_state;

struct Elf_image
{
  void *image;  // the form libunwind's ELF functions take: address, size
  size_t size;
  char name[256];
  backtrace_state *state;  // made on first use
  Elf_image *next;
};

struct Elf_section
{
  unsigned char const *data;
  size_t size;
  uint32_t address;  // where the program has it, at link time
};

// Whether the mapping holds a whole 32-bit ELF header of version 1.
bool is_elf32_image(void const *image, size_t size);

// The program headers, or null (with *count 0) when they do not lie inside
// the image whole.
Elf32_Phdr const *elf_program_headers(Elf_image const &e, unsigned *count);

// The virtual address the file offset of a region corresponds to: from the
// loadable segment whose file range (from its page on) holds offset; 0
// when there is none.
uint32_t elf_link_address(Elf_image const &e, uint32_t offset);

// The contents of the section called name, or {null, 0} when there is none
// or it does not lie inside the image.
Elf_section elf_find_section(Elf_image const &e, char const *name);

// The loadable segment that holds the link-time address, or null.
Elf32_Phdr const *elf_segment_at(Elf_image const &e, uint32_t address);
