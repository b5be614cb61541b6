/*
 * Maps whole files read-only and privately, and unmaps them again.
 */
#include "file_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool Posix_file_source::map(char const *name, void **image, size_t *size)
{
  int const fd = open(name, O_RDONLY);
  if (fd < 0)
    return false;
  struct stat st;
  void *m = MAP_FAILED;
  // mmap refuses a length of zero, so an empty file counts as a failure.
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping outlives the descriptor, which is closed on success and failure alike.
  close(fd);
  if (m == MAP_FAILED)
    return false;
  *image = m;
  *size = size_t(st.st_size);
  return true;
}

void Posix_file_source::unmap(void *image, size_t size)
{
  munmap(image, size);
}
