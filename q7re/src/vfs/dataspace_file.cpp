// Read-only files over a dataspace.

#include "q7/re/vfs/dataspace_file.h"

#include <string.h>

#include "q7/re/dataspace.h"
#include "q7/re/rm.h"
#include "q7/re/vfs/bulk_copy.h"
#include "q7/re/vfs/vfs.h"

namespace Vorq::Vfs {

namespace {

enum : unsigned long
{
  Attach_read_search = 0x20004,
  Attach_hint = 0x1000,
  Page_order = 12,
  Block_order = 16,
  Block = 1ul << Block_order,
  Read_right = 4,
  Detach_whole = 2,
  File_mode = 0x81a4,
  Block_size = 4096,
  Sector = 512,
};

uint64_t next_inode;

// The alignment of a file's mapping: that of its block, or of the whole
// file when it is smaller, so that one map item covers a block.
unsigned char mapping_order(uint64_t size)
{
  unsigned char order = Page_order;
  while (order < Block_order && (uint64_t(1) << order) < size)
    ++order;
  return order;
}

}

Dataspace_file::Dataspace_file(Q7::Cap ds)
: _ds(ds), _size(Vorq::Dataspace(ds).size()), _inode(++next_inode)
{}

Dataspace_file::~Dataspace_file()
{
  if (_mapping)
    Vorq::Rm(Q7::Cap(the_vfs->env().rm)).detach(_mapping, 1, nullptr, Q7::Cap(Q7_TASK_CAP),
                                                 Detach_whole);
  the_vfs->alloc()->release(_ds, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
}

long Dataspace_file::map()
{
  q7_umword_t start = Attach_hint;
  long const r = Vorq::Rm(Q7::Cap(the_vfs->env().rm))
                   .attach_named(&start, q7_umword_t(_size), Attach_read_search,
                                 Q7::Cap(_ds.cap() | Read_right), 0, mapping_order(_size),
                                 Q7::Cap(), nullptr, 0);
  if (r < 0)
    return r;
  _mapping = start;
  return 0;
}

// Whether a read of [offset, end) within one block finds it asked for
// already: the test every read but a block's first makes.
bool Dataspace_file::block_asked(uint64_t offset, uint64_t end) const
{
  if (offset >= Tracked_bytes)
    return true;
  unsigned const block = unsigned(offset) >> Block_order;
  if (end - 1 >= Tracked_bytes || unsigned(end - 1) >> Block_order != block)
    return false;
  return _mapped_blocks[block / Mask_bits] & (uint32_t(1) << (block % Mask_bits));
}

// The blocks of [offset, end) are mapped in one request each to the
// dataspace rather than page by page through the loader's faults; blocks
// past those the mask tracks are left to the faults.
void Dataspace_file::map_blocks(uint64_t offset, uint64_t end)
{
  static_assert(Tracked_bytes == uint64_t(Tracked_blocks) * Block);
  if (end <= offset || offset >= Tracked_bytes)
    return;
  unsigned const first = unsigned(offset) >> Block_order;
  unsigned const last = end - 1 < Tracked_bytes ? unsigned(end - 1) >> Block_order
                                                : Tracked_blocks - 1;
  for (unsigned b = first; b <= last; ++b)
    {
      uint32_t &word = _mapped_blocks[b / Mask_bits];
      uint32_t const bit = uint32_t(1) << (b % Mask_bits);
      if (word & bit)
        continue;
      // Asked once: a server that refuses leaves the block to the faults.
      word |= bit;
      uint64_t const from = uint64_t(b) * Block;
      uint64_t const to = from + Block < _size ? from + Block : _size;
      Vorq::Dataspace(_ds).map_region(from, Read_right, _mapping + from, _mapping + to, Q7::Cap());
    }
}

// Reads at or past the end answer 0 without touching the mapping, and an
// empty file is never mapped (an empty dataspace cannot be attached).
long Dataspace_file::preadv(Iovec const *iov, int count, int64_t offset)
{
  if (count <= 0 || offset < 0 || uint64_t(offset) >= _size)
    return 0;
  if (!_mapping)
    if (long e = map())
      return e;
  uint64_t left = _size - uint64_t(offset);
  uint64_t wanted = 0;
  for (int i = 0; i < count && wanted < left; ++i)
    wanted += iov[i].length;
  uint64_t const end = uint64_t(offset) + (wanted < left ? wanted : left);
  if (!block_asked(uint64_t(offset), end))
    map_blocks(uint64_t(offset), end);
  char const *from = reinterpret_cast<char const *>(_mapping + q7_umword_t(offset));
  long total = 0;
  for (int i = 0; i < count; ++i)
    {
      size_t const n = iov[i].length < left ? iov[i].length : size_t(left);
      if (!n)
        {
          if (iov[i].length)
            break;
          continue;
        }
      bulk_copy(iov[i].base, from, n);
      from += n;
      left -= n;
      total += long(n);
      if (n < iov[i].length)
        break;
    }
  return total;
}

long Dataspace_file::readv(Iovec const *iov, int count)
{
  if (_position > uint64_t(INT64_MAX))
    return 0;
  long const n = preadv(iov, count, int64_t(_position));
  if (n > 0)
    _position += uint64_t(n);
  return n;
}

int64_t Dataspace_file::lseek64(int64_t offset, int whence)
{
  int64_t base;
  switch (whence)
    {
    case 0: base = 0; break;
    case 1: base = int64_t(_position); break;
    case 2: base = int64_t(_size); break;
    default: return -Einval;
    }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
    return -Einval;
  _position = uint64_t(base + offset);
  return int64_t(_position);
}

// Past the end nothing is left to read.
int Dataspace_file::ioctl(unsigned long request, long argument)
{
  if (request != Fionread)
    return -Enotty;
  if (!argument)
    return -Efault;
  *reinterpret_cast<int *>(argument) =
    _position < _size ? int(q7_umword_t(_size - _position)) : 0;
  return 0;
}

// One inode number per file object, so that two status calls on one
// descriptor agree; blocks count 512-byte sectors.
int Dataspace_file::fstat64(Stat64 *st)
{
  memset(st, 0, sizeof(*st));
  st->dev = _ds.cap();
  st->ino32 = uint32_t(_inode);
  st->ino = _inode;
  st->mode = File_mode;
  st->size = int64_t(_size);
  st->blksize = Block_size;
  st->blocks = (_size + Block_size - 1) / Block_size * Block_size / Sector;
  return 0;
}

}
