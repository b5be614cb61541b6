#pragma once
// A read-only file whose contents are a dataspace: reads copy from a
// mapping of the whole dataspace made on the first read.

#include "q7/re/vfs/file.h"

namespace Vorq::Vfs {

class Dataspace_file : public File
{
public:
  // Owns one count of ds; asks for its size.
  explicit Dataspace_file(Q7::Cap ds);
  ~Dataspace_file() override;

  int fstat64(Stat64 *st) override;
  Q7::Cap data_space() const override { return _ds; }
  long readv(Iovec const *iov, int count) override;
  long writev(Iovec const *, int) override { return -Erofs; }
  long preadv(Iovec const *iov, int count, int64_t offset) override;
  int64_t lseek64(int64_t offset, int whence) override;
  int ioctl(unsigned long request, long argument) override;

  uint64_t size() const { return _size; }

private:
  enum : unsigned { Tracked_blocks = 64, Mask_bits = 32 };
  // Blocks of 64 KiB: the first 4 MiB are tracked.
  static constexpr uint64_t Tracked_bytes = uint64_t(Tracked_blocks) << 16;

  long map();
  bool block_asked(uint64_t offset, uint64_t end) const;
  void map_blocks(uint64_t offset, uint64_t end);

  uint64_t _position = 0;
  Q7::Cap _ds;
  uint64_t _size;
  q7_umword_t _mapping = 0;
  uint32_t _mapped_blocks[Tracked_blocks / Mask_bits] = {};
  uint64_t _inode;
};

}
