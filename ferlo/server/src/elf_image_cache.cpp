/*
 * Keeps mapped images in a linked list searched by file name; a new entry is linked in only after
 * it was mapped and its header checked.
 */
#include "elf_image_cache.h"

#include <cstring>
#include <new>

Elf_image_cache::~Elf_image_cache()
{
  while (Elf_image *e = _first)
    {
      _first = e->next;
      _files->unmap(e->image, e->size);
      delete e;
    }
}

Elf_image *Elf_image_cache::get(char const *name)
{
  for (Elf_image *e = _first; e; e = e->next)
    if (!strcmp(e->name, name))
      return e;
  auto *e = new (std::nothrow) Elf_image{};
  if (!e)
    return nullptr;
  // The entry starts zeroed and the copy stops one byte short, so the name stays terminated.
  strncpy(e->name, name, sizeof e->name - 1);
  if (!_files->map(e->name, &e->image, &e->size))
    {
      delete e;
      return nullptr;
    }
  if (!is_elf32_image(e->image, e->size))
    {
      _files->unmap(e->image, e->size);
      delete e;
      return nullptr;
    }
  e->next = _first;
  _first = e;
  return e;
}
