/*
 * Prints the mapping trees that the kernel's mapping database holds for one physical frame. The
 * command module takes a frame number and passes it to mapdb_view, which draws, waits for a key
 * and moves to another frame until the user leaves. Each drawing uses a new Tree_printer, whose
 * print calls itself for the trees of smaller pages. last_frame outlives the view, so the command
 * without a number returns to the frame shown last.
 */
#include "kmon/mapdb_view.h"

#include <stdio.h>

#include "kern/mapdb.h"
#include "kern/mapping.h"
#include "kern/task.h"
#include "kern/treemap.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_names.h"
#include "types/static_object.h"

namespace {

typedef unsigned long ul;
typedef unsigned long long ull;

enum : Mword
{
  Page_shift = 12,
  Page_bytes = 1u << Page_shift,
  Frames = 0x100000,       // 4-KiB frames of the 32-bit physical space
  Super_frames = 512,
  Max_indent = 10,
  // Rows 1 and 2 hold the title and a blank line, which stay in place when a long tree is paged.
  First_row = 3,
};

// The cast is not checked: it relies on the space being the base part of a Task.
Task *task_of(Mem_space *s) { return s ? static_cast<Task *>(static_cast<Space *>(s)) : nullptr; }

void print_space(Mem_space *s)
{
  Task *const t = task_of(s);
  // A missing task prints as all ones.
  printf("%lx", t ? ul(t->debug_id) : ~0ul);
  if (char const *const name = t ? Kmon_kobject_names::name_of(t) : nullptr; name && *name)
    printf(" {%.*s}", int(Kmon_name_bytes), name);
}

void print_size(Mword bytes)
{
  static char const units[] = "BKMGTPX";
  unsigned u = 0;
  // 4194304 is divided twice and prints as 4M. Remainders are dropped, and the last unit letter
  // ends the loop.
  while (bytes >= 1024 && units[u + 1])
    {
      bytes /= 1024;
      ++u;
    }
  printf("%lu%c", ul(bytes), units[u]);
}

// Prints the tree with paging; false when Escape ended it.
class Tree_printer
{
public:
  bool print(Treemap *t, Mword key, Mword base_page, unsigned indent);

private:
  bool line_done();
  // Kept in the object so that nested print calls count lines on the same screen page.
  unsigned _lines = First_row;
};

bool Tree_printer::line_done()
{
  fputs("\033[K\n", stdout);
  // With a height of 25, lines fill rows 3 to 23, the prompt takes row 24 and the last row stays
  // free.
  if (++_lines < kmon_settings.height - 1)
    return true;
  fputs(" any key for next page or <ESC>", stdout);
  if (dbg_getkey() == Key_esc)
    return false;
  // The next page is written over the old one; the erase at each line end removes what is left of
  // longer lines.
  dbg_cursor(First_row, 1);
  _lines = First_row;
  return true;
}

// key is a page number relative to the start of this tree, and base_page is the absolute frame
// where the tree starts. For key 0x12345 and a page shift of 10, index is 0x48 and frame 0x12000;
// a subtree is then entered with key 0x345 and base 0x12000.
bool Tree_printer::print(Treemap *t, Mword key, Mword base_page, unsigned indent)
{
  Mword const index = t->trunc_to_page(key);
  Mword const frame = base_page + (index << t->page_shift());
  Treemap_slot *const f = t->frame(index);
  fputs(" mapping tree for ", stdout);
  print_size(Mword(Page_bytes) << t->page_shift());
  printf("-page %012llx of task ", ull(frame) << Page_shift);
  print_space(t->owner());
  printf("\n frame number 0x%lx, header at %08lx, info: lock=%u", ul(frame), ul(reinterpret_cast<Address>(f)),
         f->lock.owner() ? 1u : 0u);
  if (!line_done())
    return false;
  if (!f->head)
    {
      fputs(" mapping tree empty", stdout);
      return line_done();
    }
  unsigned n = 0;
  for (Mapping *m = f->head; m; m = m->next())
    {
      // The number is right-aligned in this width, which makes the indentation; deep mappings stop
      // at 11 columns so that the line still fits.
      int const width = int((indent + m->depth() < Max_indent ? indent + m->depth() : Max_indent) + 1);
      if (m->is_subtree())
        {
          printf("%*u: %lx  subtree@%08lx", width, ++n, ul(reinterpret_cast<Address>(m)),
                 ul(reinterpret_cast<Address>(m->subtree())));
          // The subtree is printed only if its own line did not end in Escape, and a false from
          // below ends the outer levels too.
          if (!line_done() || !print(m->subtree(), t->offset_in_frame(key), frame, indent + 1))
            return false;
          continue;
        }
      // page() counts pages of this tree's size: page 3 is 0x3000 with shift 0 and 0xc00000 with
      // shift 10.
      printf("%*u: %lx  va=%012llx  task=", width, ++n, ul(reinterpret_cast<Address>(m)),
             ull(m->page()) << (t->page_shift() + Page_shift));
      print_space(m->space());
      fputs("  depth=", stdout);
      if (m->depth())
        printf("%u", m->depth());
      else
        fputs("root", stdout);
      if (!line_done())
        return false;
    }
  return true;
}

Mword last_frame;

void mapdb_view(Mword frame)
{
  if (!mapdb_ready())
    {
      puts(" no mapping database yet");
      return;
    }
  for (;;)
    {
      // The mask makes stepping wrap: one below frame 0 is 0xfffff, and one above 0xfffff is 0.
      frame &= Frames - 1;
      last_frame = frame;
      dbg_clear_screen(0);
      printf("%s %012llx\033[K\n\033[K\n", "Phys frame", ull(frame) << Page_shift);
      // The result is not needed: Escape at a page prompt ends only the listing, and the status
      // line below still takes the next key.
      Tree_printer().print(mapdb()->treemap(), frame, 0, 0);
      fputs("\033[J", stdout);
      dbg_status_line("mapdb[m]", "n=next p=previous N=nextsuper P=prevsuper", nullptr);
      int const key = dbg_getkey();
      switch (key)
        {
        case 'n': case Key_down: ++frame; break;
        case 'p': case Key_up: --frame; break;
        // This goes to the next multiple of 512: 0x2f1 becomes 0x400, and 0x400 becomes 0x600.
        case 'N': case Key_page_down: frame = (frame + Super_frames) & ~Mword(Super_frames - 1); break;
        case 'P': case Key_page_up:
          // Inside a block this goes to its start, 0x2f1 to 0x200; from a start it goes one block
          // back, 0x400 to 0x200.
          frame = frame & (Super_frames - 1) ? frame & ~Mword(Super_frames - 1) : frame - Super_frames;
          break;
        case ' ': break;
        default:
          if (dbg_leave_key(key))
            return;
          break;
        }
    }
}

class Mapdb_module final : public Kmon_module
{
public:
  Mapdb_module() : Kmon_module("INFO") {}

  Action_code action(int, void **args, char const **fmt, int *next_key) override
  {
    // Second pass: either format, compared by address, means that the number is now in _frame.
    if (*fmt == Frame_fmt || *fmt == Prompt_fmt)
      {
        mapdb_view(_frame);
        return Stay;
      }
    if (_key == 'm')
      {
        *args = &_frame;
        *fmt = Prompt_fmt;
        return Reparse;
      }
    // The digit already typed belongs to the number. It is handed back through next_key, so "m1f"
    // is read as 0x1f.
    if (kobj_hex_digit(char(_key)) >= 0)
      {
        *next_key = _key;
        *args = &_frame;
        *fmt = Frame_fmt;
        return Reparse_keep_key;
      }
    if (_key == Key_cr || _key == Key_lf || _key == ' ')
      mapdb_view(last_frame);
    // This system has no I/O-port mapping database ("mi").
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  static constexpr char const Cmd_fmt[] = "%C";
  static constexpr char const Frame_fmt[] = "%5x";
  static constexpr char const Prompt_fmt[] = " frame: %5x";
  static inline unsigned char _key = 0;
  // 32 bits to match the %5x conversions; five hex digits reach exactly the last frame, 0xfffff.
  static inline Unsigned32 _frame = 0;
  static constexpr Cmd _cmds[1] = {
    { 0, "m", "mapdb", Cmd_fmt, "m[i]<pfn>\tshow [I/O] mapping database for PFN [port]", &_key },
  };
};

Static_object<Mapdb_module> mapdb_module;

}

void kmon_init_mapdb_view() { mapdb_module.construct(); }
