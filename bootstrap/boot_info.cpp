/*
 * Collects RAM banks from an ATAG list or a flattened device tree into the caller's memory map.
 * identify tells the two formats apart by their first words; the matching parser then steps
 * through the block, tag by tag or token by token, and stores what it finds through add_bank.
 * Words are assembled from single bytes, because the tree is big-endian and the tags are read as
 * little-endian. The parsers append without clearing the map, and a failed parse can leave earlier
 * banks in it.
 */
#include "boot_info.h"

namespace {

enum : uint32_t
{
  Atag_none = 0x00000000,
  Atag_core = 0x54410001,
  Atag_mem = 0x54410002,
  Fdt_magic = 0xd00dfeed,
  Fdt_begin_node = 1,
  Fdt_end_node = 2,
  Fdt_prop = 3,
  Fdt_nop = 4,
  Fdt_end = 9,
};

uint32_t be32(void const *p)
{
  auto b = static_cast<uint8_t const *>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t le32(void const *p)
{
  auto b = static_cast<uint8_t const *>(p);
  return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

bool add_bank(Boot_info::Memory_map *out, uint64_t start, uint64_t size)
{
  // An empty bank is skipped and counts as success, even with the map full; a non-empty one that
  // finds no room fails the whole parse.
  if (!size || out->num_banks == Boot_info::Max_banks)
    return size == 0;
  out->banks[out->num_banks++] = { start, size };
  return true;
}

// True when s is prefix followed by its end or by stop. With '@', "memory" and "memory@80000000"
// match but "memory-controller" does not; with 0 the match is exact.
bool str_eq_prefix(char const *s, char const *prefix, char stop)
{
  while (*prefix)
    if (*s++ != *prefix++)
      return false;
  return *s == 0 || *s == stop;
}

// Walks the structure block of a device tree, bounds-checked against its header.
class Fdt_walker
{
public:
  Fdt_walker(uint8_t const *blob, size_t max_bytes) : _blob(blob), _max(max_bytes) {}

  bool parse(Boot_info::Memory_map *out);

private:
  bool header_ok();
  char const *string_at(uint32_t off) const;
  bool read_reg(uint8_t const *val, uint32_t len, Boot_info::Memory_map *out) const;

  uint8_t const *_blob;
  size_t _max;
  uint32_t _total = 0, _struct_off = 0, _struct_size = 0, _strings_off = 0, _strings_size = 0;
  // The cell counts that apply until the root node's properties replace them.
  uint32_t _addr_cells = 2, _size_cells = 1;
};

bool Fdt_walker::header_ok()
{
  // The last field read below ends at byte 36 + 4 = 40.
  if (_max < 40 || be32(_blob) != Fdt_magic)
    return false;
  _total = be32(_blob + 4);
  _struct_off = be32(_blob + 8);
  _strings_off = be32(_blob + 12);
  _strings_size = be32(_blob + 32);
  _struct_size = be32(_blob + 36);
  // Each offset is checked before it is subtracted, so no difference wraps below zero.
  return _total <= _max && _struct_off <= _total && _struct_size <= _total - _struct_off
         && _strings_off <= _total && _strings_size <= _total - _strings_off;
}

char const *Fdt_walker::string_at(uint32_t off) const
{
  // A name counts only if its NUL also lies inside the strings block, so callers can compare it
  // without a bound.
  if (off >= _strings_size)
    return nullptr;
  char const *s = reinterpret_cast<char const *>(_blob + _strings_off + off);
  for (uint32_t i = off; i < _strings_size; ++i)
    if (!_blob[_strings_off + i])
      return s;
  return nullptr;
}

bool Fdt_walker::read_reg(uint8_t const *val, uint32_t len, Boot_info::Memory_map *out) const
{
  uint32_t entry = 4 * (_addr_cells + _size_cells);
  // A zero entry size must be ruled out before the modulo. With 2 address cells and 1 size cell an
  // entry is 12 bytes, so a len of 24 gives two banks.
  if (!entry || _addr_cells > 2 || _size_cells > 2 || len % entry)
    return false;
  for (uint32_t off = 0; off < len; off += entry)
    {
      uint64_t start = 0, size = 0;
      // The most significant cell comes first: cells 1 and 0x80000000 give 0x180000000.
      for (uint32_t c = 0; c < _addr_cells; ++c)
        start = start << 32 | be32(val + off + 4 * c);
      for (uint32_t c = 0; c < _size_cells; ++c)
        size = size << 32 | be32(val + off + 4 * (_addr_cells + c));
      if (!add_bank(out, start, size))
        return false;
    }
  return true;
}

bool Fdt_walker::parse(Boot_info::Memory_map *out)
{
  if (!header_ok())
    return false;

  uint8_t const *p = _blob + _struct_off;
  uint8_t const *end = p + _struct_size;
  int depth = 0;
  bool in_memory = false;
  while (p + 4 <= end)
    {
      uint32_t token = be32(p);
      p += 4;
      switch (token)
        {
        case Fdt_begin_node:
          {
            char const *name = reinterpret_cast<char const *>(p);
            size_t n = 0;
            while (p + n < end && p[n])
              ++n;
            if (p + n >= end)
              return false;
            ++depth;
            // The root is depth 1, so only its direct children qualify; a node nested in a memory
            // node clears the flag again.
            in_memory = depth == 2 && str_eq_prefix(name, "memory", '@');
            // Skips the name, its NUL and the padding to four bytes: n = 6 advances 8, n = 8
            // advances 12.
            p += (n + 4) & ~size_t(3);
            break;
          }
        case Fdt_end_node:
          if (--depth < 0)
            return false;
          in_memory = false;
          break;
        case Fdt_prop:
          {
            if (p + 8 > end)
              return false;
            uint32_t len = be32(p), nameoff = be32(p + 4);
            uint8_t const *val = p + 8;
            // Compared with the bytes left, as adding an unchecked len to val could wrap the
            // pointer.
            if (len > size_t(end - val))
              return false;
            char const *name = string_at(nameoff);
            if (!name)
              return false;
            if (depth == 1 && len == 4 && str_eq_prefix(name, "#address-cells", 0))
              _addr_cells = be32(val);
            else if (depth == 1 && len == 4 && str_eq_prefix(name, "#size-cells", 0))
              _size_cells = be32(val);
            else if (in_memory && str_eq_prefix(name, "reg", 0) && !read_reg(val, len, out))
              return false;
            p = val + ((len + 3) & ~uint32_t(3));
            break;
          }
        case Fdt_nop:
          break;
        case Fdt_end:
          // Success needs both the end token and at least one bank; running out of block without
          // the token fails below.
          return out->num_banks > 0;
        default:
          return false;
        }
    }
  return false;
}

}

namespace Boot_info {

Kind identify(void const *p)
{
  if (!p)
    return Kind::None;
  if (be32(p) == Fdt_magic)
    return Kind::Fdt;
  auto w = static_cast<uint8_t const *>(p);
  // The word count precedes the tag, and it includes these two header words, hence at least 2.
  if (le32(w + 4) == Atag_core && le32(w) >= 2)
    return Kind::Atags;
  return Kind::None;
}

bool parse_atags(void const *p, size_t max_bytes, Memory_map *out)
{
  auto w = static_cast<uint8_t const *>(p);
  size_t off = 0;
  while (off + 8 <= max_bytes)
    {
      uint32_t words = le32(w + off), tag = le32(w + off + 4);
      if (tag == Atag_none)
        break;
      // In 64 bits: four times a word count can wrap a 32-bit size.
      if (words < 2 || uint64_t(words) * 4 > max_bytes - off)
        return false;
      // A memory tag holds count, tag, size and start, in that order, so start is at byte 12 and
      // size at byte 8.
      if (tag == Atag_mem && words >= 4 && !add_bank(out, le32(w + off + 12), le32(w + off + 8)))
        return false;
      // With words at least 2, each round advances 8 bytes or more, so the loop ends.
      off += words * size_t(4);
    }
  return out->num_banks > 0;
}

bool parse_fdt(void const *p, size_t max_bytes, Memory_map *out)
{
  return Fdt_walker(static_cast<uint8_t const *>(p), max_bytes).parse(out);
}

}
