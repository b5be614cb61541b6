#pragma once
// The files the backtrace server has mapped, kept for its lifetime: each is
// opened, mapped and checked once, whatever number of requests name it.

#include "elf_image.h"
#include "file_source.h"

class Elf_image_cache
{
public:
  explicit Elf_image_cache(File_source *files) : _files(files) {}
  Elf_image_cache(Elf_image_cache const &) = delete;
  Elf_image_cache &operator=(Elf_image_cache const &) = delete;
  // Unmaps every file (the line information states stay: libbacktrace
  // frees nothing).
  ~Elf_image_cache();

  // The image of the file name, mapped on first use; null when it cannot
  // be mapped or is not a 32-bit ELF file (then it is tried again next
  // time).
  Elf_image *get(char const *name);

private:
  File_source *_files;
  Elf_image *_first = nullptr;
};
