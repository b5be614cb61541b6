#pragma once
// The boot information the root task reads through the KIP's user_ptr: a
// record with the boot command line at byte 8, the module array at 16 and
// the module count at 24, the framebuffer's VBE controller and mode blocks
// at 32 and 40 (0 without them), then 32-byte module records {kind, start,
// end, command line}, then the VBE blocks and the command lines. All
// fields are 64-bit words.

#include <stdint.h>

#include "image_format.h"

namespace Boot_modules {

enum : uint32_t
{
  Record_bytes = 48,
  Module_bytes = 32,
};

// The bytes the boot information of h takes.
uint32_t info_bytes(Boot_image::Header const &h, char const *image, uint32_t image_bytes);

// Writes the boot information of h to out, which lies at physical address
// out_phys and holds room bytes; the command lines come from the image of
// image_bytes bytes. False, with nothing written, when it does not fit.
bool write_info(Boot_image::Header const &h, char const *image, uint32_t image_bytes, char *out,
                uint32_t out_phys, uint32_t room);

}
