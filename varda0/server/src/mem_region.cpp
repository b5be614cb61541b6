// The one text form of a region, used by every dump and message.

#include "mem_region.h"

#include "q7/out_stream.h"

namespace Varda0 {

void print_region(Q7::Out_stream &s, Mem_region const &r)
{
  char const rights[] = { r.rights & Right_r ? 'R' : '-', r.rights & Right_w ? 'W' : '-',
                          r.rights & Right_x ? 'X' : '-', 0 };
  unsigned const base = s.base();
  s << "[" << r.owner() << ":" << rights << ":" << Q7::hex << r.start_page() << ";" << r.end << "]";
  s.base(base);
}

}
