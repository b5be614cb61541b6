#include "frame_walk.h"

#include <cstring>

namespace {

// Where ip lies: its region and image, and its address in the file.
uintptr_t locate(Frame_sources const &s, uint32_t ip, Frame_record *f)
{
  f->image = nullptr;
  f->start = f->offset = f->link_address = 0;
  f->name[0] = 0;
  if (find_backing_region(*s.regions, ip, &f->start, &f->offset, f->name, sizeof f->name))
    {
      f->start = f->offset = 0;
      f->name[0] = 0;
      return ip;
    }
  f->image = s.images->get(f->name);
  if (f->image)
    f->link_address = elf_link_address(*f->image, f->offset);
  return ip - f->start + f->link_address;
}

void print_one(Frame_sources const &s, uint32_t ip, Frame_record *f)
{
  uintptr_t const pc = locate(s, ip, f) - f->call_offset;
  if (f->image && s.lines && s.lines(f->image, pc, f) == 1)
    return;
  print_frame(f, pc, nullptr, 0, nullptr);
}

}

int print_frames(Frame_cursor &c, Frame_sources const &s)
{
  Frame_record f;
  memset(&f, 0, sizeof f);
  f.out = s.out;
  f.proc_name = s.proc_name;
  uint32_t last_ip = 0, last_sp = 0;
  for (int frame = 0; frame < Max_frames; ++frame)
    {
      uint32_t ip = 0, sp = 0;
      c.get_ip(&ip);
      c.get_sp(&sp);
      if (frame && ip == last_ip && sp == last_sp)
        return 0;
      last_ip = ip;
      last_sp = sp;
      // The first frame stopped at its faulting instruction, every other
      // one at a return address.
      f.call_offset = frame ? 1 : 0;
      print_one(s, ip, &f);
      int const r = c.step();
      if (r <= 0)
        return r;
    }
  return 0;
}
