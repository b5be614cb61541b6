/*
 * Tests an address against the image's bounds, the end excluded.
 */
#include "kern/kernel_image.h"

extern "C" char _kernel_image_start[], _kernel_image_end[];

bool kernel_image_contains(Address a)
{
  return a >= Address(_kernel_image_start) && a < Address(_kernel_image_end);
}
