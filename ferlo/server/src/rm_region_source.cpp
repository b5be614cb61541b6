/*
 * Forwards region lookups to the region map's stubs and returns their codes unchanged.
 */
#include "region_source.h"

#include "q7/re/rm.h"

long Rm_region_source::find(q7_umword_t addr, q7_umword_t *start)
{
  // Asks about one byte at addr; size, flags and ds are dropped afterwards.
  q7_umword_t size = 1, flags = 0;
  uint64_t offset = 0;
  Q7::Cap ds;
  *start = addr;
  return vorq_rm_find(_rm, start, &size, &offset, &flags, &ds);
}

long Rm_region_source::get_info(q7_umword_t start, char *name, q7_umword_t capacity,
                                uint64_t *offset)
{
  return vorq_rm_get_info(_rm, start, name, capacity, offset);
}
