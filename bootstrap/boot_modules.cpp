#include "boot_modules.h"

#include "lib/libc_k/string_ops.h"

namespace Boot_modules {

namespace {

enum : uint32_t
{
  Cmdline_at = 8,
  Modules_at = 16,
  Count_at = 24,
  Kind_at = 0,
  Start_at = 8,
  End_at = 16,
  Module_cmdline_at = 24,
  Vbe_controller_at = 32,
  Vbe_mode_at = 40,
};

uint32_t modules(Boot_image::Header const &h)
{
  return h.num_modules < Boot_image::Max_modules ? h.num_modules : uint32_t(Boot_image::Max_modules);
}

// The length of the command line at image offset off with its NUL, or 0
// for none: no offset, or no NUL inside the image.
uint32_t cmdline_bytes(char const *image, uint32_t image_bytes, uint32_t off)
{
  if (!off || off >= image_bytes)
    return 0;
  for (uint32_t i = off; i < image_bytes; ++i)
    if (!image[i])
      return i - off + 1;
  return 0;
}

// The bytes of a block at image offset off, or 0 for none: no offset, or
// a block that does not end inside the image.
uint32_t block_bytes(uint32_t image_bytes, uint32_t off, uint32_t bytes)
{
  return off && off < image_bytes && bytes <= image_bytes - off ? bytes : 0;
}

void put64(char *p, uint32_t v)
{
  uint32_t const w[2] = { v, 0 };
  Libc_k::memcpy(p, w, sizeof(w));
}

}

uint32_t info_bytes(Boot_image::Header const &h, char const *image, uint32_t image_bytes)
{
  uint32_t n = Record_bytes + modules(h) * Module_bytes
               + block_bytes(image_bytes, h.vbe_controller, Boot_image::Vbe_controller_bytes)
               + block_bytes(image_bytes, h.vbe_mode, Boot_image::Vbe_mode_bytes)
               + cmdline_bytes(image, image_bytes, h.boot_cmdline);
  for (uint32_t i = 0; i < modules(h); ++i)
    n += cmdline_bytes(image, image_bytes, h.modules[i].cmdline);
  return n;
}

bool write_info(Boot_image::Header const &h, char const *image, uint32_t image_bytes, char *out,
                uint32_t out_phys, uint32_t room)
{
  if (info_bytes(h, image, image_bytes) > room)
    return false;
  Libc_k::memset(out, 0, Record_bytes);
  uint32_t const count = modules(h);
  uint32_t at = Record_bytes + count * Module_bytes;
  // A block or a command line goes behind the records; its physical
  // address, or 0. The blocks come first, where the records leave the
  // place word aligned.
  auto place_bytes = [&](uint32_t off, uint32_t n) -> uint32_t {
    if (!n)
      return 0;
    Libc_k::memcpy(out + at, image + off, n);
    uint32_t const phys = out_phys + at;
    at += n;
    return phys;
  };
  auto place = [&](uint32_t off) { return place_bytes(off, cmdline_bytes(image, image_bytes, off)); };
  auto place_block = [&](uint32_t off, uint32_t bytes) {
    return place_bytes(off, block_bytes(image_bytes, off, bytes));
  };
  put64(out + Vbe_controller_at, place_block(h.vbe_controller, Boot_image::Vbe_controller_bytes));
  put64(out + Vbe_mode_at, place_block(h.vbe_mode, Boot_image::Vbe_mode_bytes));
  put64(out + Cmdline_at, place(h.boot_cmdline));
  put64(out + Modules_at, count ? out_phys + Record_bytes : 0);
  put64(out + Count_at, count);
  for (uint32_t i = 0; i < count; ++i)
    {
      Boot_image::Module const &m = h.modules[i];
      char *r = out + Record_bytes + i * Module_bytes;
      put64(r + Kind_at, m.kind);
      put64(r + Start_at, m.paddr);
      put64(r + End_at, m.paddr + m.size);
      put64(r + Module_cmdline_at, place(m.cmdline));
    }
  return true;
}

}
