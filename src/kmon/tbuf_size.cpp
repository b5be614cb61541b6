// Sizing the trace buffer.

#include "kmon/tbuf_size.h"

#include "kmon/tbuf.h"

Tbuf_size tbuf_size_ring(Unsigned32 request, Tbuf_map_fn map)
{
  Tbuf_size s = { Tbuf_size_ok, Tbuf_min_entries, 0, 0 };
  // A request of 100 ends at 128, one of 0 stays at 64.
  while (s.entries < request && s.entries < Tbuf_max_request)
    s.entries *= 2;
  if (s.entries < request)
    {
      s.error = Tbuf_too_many_entries;
      return s;
    }
  s.wanted = Mword(s.entries) * Tbuf_record_size;
  // Above the cap map is not called; got is then below wanted, which yields Tbuf_no_memory.
  s.got = s.wanted > Tbuf_max_bytes ? Tbuf_max_bytes : map(s.wanted);
  if (s.got < s.wanted)
    s.error = Tbuf_no_memory;
  return s;
}
