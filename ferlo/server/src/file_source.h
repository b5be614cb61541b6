#pragma once
// How the backtrace server reaches the files that back a program's
// regions: a whole file mapped read-only, and unmapped again.

#include <stddef.h>

class File_source
{
public:
  virtual ~File_source() = default;
  // Maps the file name; false when it cannot be opened or mapped.
  virtual bool map(char const *name, void **image, size_t *size) = 0;
  virtual void unmap(void *image, size_t size) = 0;
};

// Files through the C library: open, fstat, mmap, close.
class Posix_file_source final : public File_source
{
public:
  bool map(char const *name, void **image, size_t *size) override;
  void unmap(void *image, size_t size) override;
};
