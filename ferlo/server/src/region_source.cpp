/*
 * Asks the region map first for the region around an address, then for its name and file offset.
 * The start takes over the offset's low twelve bits: region 0x8000 with offset 0x1234 gives
 * 0x8234.
 */
#include "region_source.h"

#include <cstring>

namespace {

enum : unsigned { Info_name_bytes = 100 };
enum : q7_umword_t { Page_mask = 0xfff };

}

long find_backing_region(Region_source &rm, q7_umword_t addr, q7_umword_t *start,
                         q7_umword_t *offset, char *name, size_t size)
{
  q7_umword_t region;
  if (long e = rm.find(addr, &region); e < 0)
    return e;
  char info[Info_name_bytes] = "";
  uint64_t file_offset = 0;
  long const e = rm.get_info(region, info, sizeof info, &file_offset);
  info[sizeof info - 1] = 0;
  // A region without a name can arrive here with e at 0, which becomes -1.
  if (e < 0 || !info[0])
    return e < -1 ? e : -1;
  *offset = q7_umword_t(file_offset);
  *start = (region & ~q7_umword_t(Page_mask)) | (*offset & Page_mask);
  if (size)
    {
      strncpy(name, info, size - 1);
      name[size - 1] = 0;
    }
  return 0;
}
