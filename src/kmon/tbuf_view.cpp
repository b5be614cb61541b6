// "T": the trace-buffer viewer. Records are shown newest first from the
// top position, with a column that the column modes fill with numbers,
// differences and times; the viewer searches and filters by regular
// expression, keeps ten marks and a reference record by number, marks the
// chain of the record under the cursor, and selects the events (or kernel
// event counters) of the two counters every record stores. Also
// "tbufdumpgzip", the text dump into a gzip archive.

#include <stdio.h>
#include <string.h>

#include "kern/arm/perf_cnt.h"
#include "kern/kmon_hooks.h"
#include "kmon/gzip_console.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_printers.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"
#include "kmon/tbuf.h"
#include "kmon/tbuf_chain.h"
#include "kmon/tbuf_dump.h"
#include "kmon/tbuf_event_counters.h"
#include "kmon/tbuf_find.h"
#include "kmon/tbuf_format.h"
#include "types/static_object.h"

namespace {

enum : unsigned
{
  // Forty characters and the terminator. The pattern edits copy whole arrays of this size, so each
  // pattern buffer must be declared with it.
  Pattern_size = 41,
  Modes = 10,
  Units = 3,
  Max_offset = 448,
  Offset_step = 10,
  // One blank and twelve characters, as draw_line prints them. The record text gets the rest,
  // which is 67 columns on an 80-column screen.
  Mode_column = 13,
  // Room for the furthest scroll, a full screen row after it and the terminator.
  Line_size = Max_offset + Kmon_settings::Max_width + 1,
  // Stands for "no limit" in the dumps, and replaces a typed count of 0.
  All_records = 1000000,
  Count_digits = 7,
  Event_digits = 4,
  Perf_event_mask = 0x3ff,   // the performance monitor's event numbers
  First_line_row = 3,   // below the two header rows
  Chain_mark_column = 3,
};

// The values index mode_names, and Left and Right step through them modulo Modes, so the order and
// the length of both lists must agree.
enum Mode : unsigned
{
  Index, Tsc_diff, Tsc_rel, Tsc_start, Kclock_rel, Kclock, Pmc1_diff, Pmc2_diff, Pmc1_rel, Pmc2_rel,
};

char const *const mode_names[Modes] = {
  "index", "tsc diff", "tsc rel", "tsc start", "kclock rel", "kclock",
  "pmc1 diff", "pmc2 diff", "pmc1 rel", "pmc2 rel",
};

char const Highlight[] = "\033[33;1m";

// Outlives the viewer, so the next "T" resumes where the last one stopped. top is an index among
// the visible records and means another record once newer ones arrive at index 0; last and
// reference are record numbers, which stay with their record and are turned back into an index
// when needed.
struct View_state
{
  Unsigned32 top = 0;
  Unsigned32 last = Tbuf_no_record;
  Unsigned32 reference = Tbuf_no_record;
  unsigned mode = Index;
  unsigned unit = 0;
  unsigned offset = 0;
  bool forward = true;
  char search[Pattern_size] = "";
  char filter[Pattern_size] = "";
};

View_state st;

void record_line(Strbuf *b, Tbuf_record const *r)
{
  tbuf_format_record(b, r);
}

Unsigned32 visible_count()
{
  // The filter is run again here, so that records written since the last visit are tested too; it
  // replaces the count of valid records with that of the matching ones.
  Unsigned32 count = tbuf_valid_count();
  if (tbuf_filter_active)
    tbuf_filter(st.filter, &count, record_line);
  return count;
}

// The reference record's visible index: the oldest visible one when none is set.
Tbuf_record const *reference_record(Unsigned32 visible)
{
  // A reference whose number is not found also falls back to the oldest record. With nothing
  // visible the result is null, which mode_text and draw_line allow for.
  int const i = st.reference == Tbuf_no_record ? -1 : tbuf_find_by_number(st.reference);
  if (i >= 0)
    return tbuf_visible_entry_at(Unsigned32(i));
  return visible ? tbuf_visible_entry_at(visible - 1) : nullptr;
}

void print_time(Strbuf *b, Signed64 v)
{
  switch (st.unit)
    {
    case 0: dbg_print_hex64(b, v, false); break;
    case 1: dbg_print_seconds_clock(b, v, false); break;
    default: dbg_print_dec12(b, v, true); break;
    }
}

// The mode column of visible record i.
void mode_text(Strbuf *b, Unsigned32 i, Tbuf_record const *r, Tbuf_record const *ref)
{
  Signed64 d = 0;
  Unsigned32 c = 0;
  switch (st.mode)
    {
    case Index: strbuf_printf(b, "%12lu", (unsigned long)r->number); return;
    case Tsc_diff: tbuf_time_delta(i, &d); print_time(b, d); return;
    case Tsc_rel: print_time(b, ref ? Signed64(r->tsc - ref->tsc) : 0); return;
    case Tsc_start: print_time(b, Signed64(r->tsc)); return;
    case Kclock_rel:
      {
        // Both sides become signed before the subtraction, so a record at 5 against a reference at
        // 8 gives -3 instead of wrapping.
        Signed64 const k = ref ? Signed64(r->kclock) - Signed64(ref->kclock) : 0;
        if (!k)
          strbuf_printf(b, "%12d", 0);
        else if (st.unit == 1)
          strbuf_printf(b, "%+12lld", (long long)k);
        else
          strbuf_printf(b, "%012llx", (unsigned long long)k);
        return;
      }
    case Kclock:
      strbuf_printf(b, st.unit == 1 ? "%12u" : "%012x", unsigned(r->kclock));
      return;
    case Pmc1_diff: case Pmc2_diff:
      tbuf_counter_delta(i, st.mode == Pmc1_diff ? 0 : 1, &c);
      strbuf_printf(b, "%12lu", (unsigned long)c);
      return;
    default:
      {
        // Handles the two relative modes. Without a reference the base is the value itself, which
        // prints 0. The 32-bit unsigned subtraction survives a counter that wrapped in between: 5
        // against 0xfffffffe gives 7.
        Unsigned32 const v = st.mode == Pmc1_rel ? r->pmc1 : r->pmc2;
        Unsigned32 const base = ref ? (st.mode == Pmc1_rel ? ref->pmc1 : ref->pmc2) : v;
        strbuf_printf(b, "%12lu", (unsigned long)(v - base));
      }
    }
}

// n counts from 0 while the screen says 1 and 2. A selected kernel event counter describes itself;
// otherwise the performance monitor supplies the text. The name is highlighted when the mode
// column shows this counter.
void counter_header(int n, bool highlighted)
{
  char const *state = "", *name = "";
  Mword type = 0, a, b, c;
  Tbuf_counter_info info;
  if (tbuf_counter_info(n, &info))
    {
      state = info.state;
      name = info.name;
      type = info.value;
    }
  else
    Perf_cnt::event_name(n, &state, &name, &type, &a, &b, &c);
  printf("%d=%08lx(%s%s\033[m%s%s%s\033[m)\033[K", n + 1, (unsigned long)type, Highlight, state,
         *name ? ":" : "", highlighted ? Highlight : "", name);
}

void draw_header(Unsigned32 visible)
{
  // Keeps the percentages from dividing by zero when the ring has no entries. The product with
  // 100ull is 64 bits wide; 2048 valid records of 8192 give 25%.
  Unsigned32 const count = tbuf_ring.count ? tbuf_ring.count : 1;
  dbg_cursor(1, 1);
  printf("%3lu%% of %-6lu Perf:%-4s ", (unsigned long)(tbuf_valid_count() * 100ull / count),
         (unsigned long)tbuf_ring.count, Perf_cnt::type_name());
  counter_header(0, st.mode == Pmc1_diff || st.mode == Pmc1_rel);
  // The text before the first counter is 25 characters wide when its fields fit, so 24 blanks and
  // a space put the second counter right below it.
  printf("%10s\n%24s ", mode_names[st.mode], "");
  counter_header(1, st.mode == Pmc2_diff || st.mode == Pmc2_rel);
  putchar('\n');
  if (tbuf_filter_active)
    printf("\033[31m%3lu%% filtered\033[m\n", (unsigned long)(visible * 100ull / count));
}

unsigned screen_rows()
{
  // Two header rows, the filter row and the status row are set aside, whether or not a filter is
  // active: a height of 25 leaves 21. Small heights give 1, since h - 4 would wrap below 4.
  unsigned const h = kmon_settings.height;
  return h > 5 ? h - 4 : 1;
}

void draw_line(Unsigned32 i, Tbuf_record const *ref, bool cursor)
{
  Tbuf_record const *r = tbuf_visible_entry_at(i);
  if (!r)
    {
      printf("\033[K\n");
      return;
    }
  // A writer takes an entry, fills it and then commits it, so until the commit nothing but the
  // number is used from it.
  if (!tbuf_committed(r->number))
    {
      printf("event not yet committed\033[K%s", "\n");
      return;
    }
  static char text[Line_size];
  Strbuf b = { text, int(sizeof(text)) };
  text[0] = '\0';
  tbuf_format_record(&b, r);
  char column[Mode_column + 16];
  Strbuf m = { column, int(sizeof(column)) };
  column[0] = '\0';
  mode_text(&m, i, r, ref);
  size_t const len = strlen(text);
  // A scroll beyond the end points at the terminator: a text of 30 characters at offset 50 shows
  // as blank.
  char const *from = text + (st.offset < len ? st.offset : len);
  // The first match wins: cursor, then reference, then mark. A marked record that is also the
  // reference shows in green.
  char const *color = cursor ? Highlight
                      : ref && r == ref ? "\033[32;1m"
                      : tbuf_mark_of(r->number) >= 0 ? "\033[35;1m" : "";
  int const w = int(kmon_settings.width) - int(Mode_column);
  printf("%s%-*.*s %12s\033[m\033[K\n", color, w, w, from, column);
}

// The chain of the record under the cursor, marked on its partners' rows.
void draw_chain_marks(unsigned cursor, unsigned rows)
{
  Tbuf_partners const p = tbuf_chain_partners(st.top + cursor, st.top, rows);
  unsigned const first = First_line_row + (tbuf_filter_active ? 1 : 0);
  for (unsigned k = 0; k < p.count; ++k)
    {
      dbg_cursor(first + unsigned(p.at[k].index - st.top), Chain_mark_column);
      printf("%s%s\033[m", Highlight, tbuf_chain_mark(p.at[k].level));
    }
}

void draw(Unsigned32 visible, unsigned cursor, char const *message)
{
  draw_header(visible);
  Tbuf_record const *ref = reference_record(visible);
  unsigned const rows = screen_rows();
  for (unsigned row = 0; row < rows; ++row)
    draw_line(st.top + row, ref, row == cursor);
  // Comes after the rows, because the marks are written over text that draw_line has put there.
  draw_chain_marks(cursor, rows);
  if (message)
    dbg_status_line("tbuf", nullptr, "\033[31;1m=== %s! ===\033[m", message);
  else
    dbg_status_line("tbuf", "/?nN=search sj=mark c=clear r=ref F=filter D=dump P=perf <CR>=select", nullptr);
}

Tbuf_record const *under_cursor(unsigned cursor)
{
  return tbuf_visible_entry_at(st.top + cursor);
}

// Reads a pattern after the prompt; false on Escape.
bool read_pattern(char const *prompt, char *pattern)
{
  dbg_status_line("tbuf", nullptr, "%s", prompt);
  char text[Pattern_size];
  // The edit works on a copy, so Escape leaves the stored pattern as it was.
  memcpy(text, pattern, sizeof(text));
  fputs(text, stdout);
  if (!dbg_edit_text(text, sizeof(text)))
    return false;
  memcpy(pattern, text, sizeof(text));
  return true;
}

void dump_from_top(void *count)
{
  tbuf_dump_text(st.top, *static_cast<Unsigned32 *>(count));
}

void dump_all(void *)
{
  // This command runs without the viewer, so the stored filter is applied here first. The dump
  // then starts at the newest record, not at st.top, and the count is not used.
  Unsigned32 count;
  tbuf_filter(st.filter, &count, record_line);
  tbuf_dump_text(0, All_records);
}

// The event counter n records now; a kernel event counter's is negative.
Signed32 current_event(int n)
{
  Tbuf_counter_info info;
  if (tbuf_counter_info(n, &info))
    return Signed32(info.value);
  Mword type = 0, a, b, c;
  char const *state, *name;
  Perf_cnt::event_name(n, &state, &name, &type, &a, &b, &c);
  return Signed32(type & Perf_event_mask);
}

// P: the event counter 1 or 2 records, and in which modes. Four digits
// from 8000 on name the kernel event counters (8000 + the counter's
// index). False on Escape, which leaves the viewer.
bool select_counter()
{
  // Two keys decide: the counter, then either a letter or sign that changes how the present event
  // is counted, or the first digit of a new event. A first key other than 1, 2 or Escape returns
  // to the viewer with nothing changed.
  dbg_status_line("tbuf", nullptr, "1..2=select counter");
  int const which = dbg_getkey();
  if (which == Key_esc)
    return false;
  if (which != '1' && which != '2')
    return true;
  int const n = which - '1';
  dbg_status_line("tbuf", "d=duration e=edge u=user k=kern +=both -=none ?=event", "P%c", which);
  Signed32 event = current_event(n);
  bool user = true, kernel = true, edge = false;
  int const key = dbg_getkey();
  switch (key)
    {
    case '+': break;
    case '-': event = 0; user = kernel = false; break;
    case 'k': user = false; break;
    case 'u': kernel = false; break;
    case 'd': break;
    case 'e': edge = true; break;
    case '?': break;
    default:
      {
        Unsigned32 v;
        // The key already read is passed in as the first digit. A read that fails leaves the
        // counter as it is.
        if (!dbg_read_number(&v, Event_digits, 16, key))
          return true;
        // Sign-extends 16 bits, which tells the two kinds apart: 8002 becomes -32766 and names a
        // kernel event counter, while 0011 becomes 17 and stays a performance monitor event.
        event = Signed16(Unsigned16(v));
      }
    }
  // A kernel event counter that does not exist leaves the counter reading 0.
  if (tbuf_select_counter(n, event) || event < 0)
    return true;
  // Reached with a non-negative event that tbuf_select_counter did not take. If the performance
  // monitor cannot be set up for it either, the counter is left without a reader.
  if (!Perf_cnt::setup_tbuf_counters(n, Mword(event), user, kernel, edge))
    tbuf_set_counter_reader(n, nullptr);
  return true;
}

// The index of the record under the cursor is st.top + cursor, where cursor is a screen row. The
// number of visible records is counted on entry and changes after that just through filter and
// clear, so the methods get it passed in.
class Tbuf_viewer
{
public:
  // 0 when the debugger is to be left, 1 otherwise.
  int run()
  {
    Unsigned32 visible = visible_count();
    unsigned cursor = 0;
    place_last(visible, &cursor);
    char const *message = nullptr;
    dbg_clear_screen(0);
    for (;;)
      {
        draw(visible, cursor, message);
        message = nullptr;
        int const key = dbg_getkey();
        if (move(key, visible, &cursor))
          continue;
        switch (key)
          {
          case Key_esc:
            remember(cursor);
            dbg_clear_status();
            return 1;
          case '\t': tbuf_names_mode = !tbuf_names_mode; break;
          case '\r': show_ip(cursor); break;
          case ' ': if (st.mode != Index) st.unit = (st.unit + 1) % Units; break;
          // Adding Modes - 1 steps back without going below 0: mode 0 becomes 9.
          case Key_left: st.mode = (st.mode + Modes - 1) % Modes; break;
          case Key_right: st.mode = (st.mode + 1) % Modes; break;
          case 'h': st.offset = st.offset >= Offset_step ? st.offset - Offset_step : 0; break;
          // The last step is shorter: 440 goes to 448, not 450. From there "h" gives 438.
          case 'l': st.offset = st.offset + Offset_step <= Max_offset ? st.offset + Offset_step : Max_offset; break;
          case '/': case '?':
            if (read_pattern("Regexp=", st.search) && st.search[0])
              {
                st.forward = key == '/';
                message = search(st.forward, visible, &cursor);
              }
            break;
          case 'n': case 'N':
            if (st.search[0])
              message = search(key == 'n' ? st.forward : !st.forward, visible, &cursor);
            break;
          case 'F': message = filter(&visible, &cursor); break;
          case 'D': dump(); break;
          case 'P':
            if (!select_counter())
              {
                remember(cursor);
                dbg_clear_status();
                return 1;
              }
            break;
          case 'c': clear(&visible, &cursor); break;
          case 's': message = set_mark(cursor); break;
          case 'j': message = jump(visible, &cursor); break;
          case 'r':
            if (Tbuf_record const *r = under_cursor(cursor))
              st.reference = r->number;
            break;
          default:
            // The position is saved before the key is judged. This does not matter if the viewer
            // stays, as place_last reads it on entry.
            remember(cursor);
            if (dbg_leave_key(key))
              return 1;
          }
      }
  }

private:
  // Rows that hold a record, but at least 1: 5 records on 21 rows give 5, and none gives 1.
  static unsigned shown(Unsigned32 visible)
  {
    unsigned const rows = screen_rows();
    return visible < rows ? (visible ? unsigned(visible) : 1) : rows;
  }

  // The cursor keys by their codes: the letters are the viewer's own.
  static bool move(int key, Unsigned32 visible, unsigned *cursor)
  {
    // The key moves an absolute index, clamped to the visible records, and the window follows just
    // far enough. With top 10, 21 rows and the cursor on row 20, Down makes pos 31 and top 11, and
    // the cursor stays on row 20.
    Unsigned32 pos = st.top + *cursor;
    Unsigned32 const last = visible ? visible - 1 : 0;
    unsigned const rows = screen_rows();
    switch (key)
      {
      case Key_up: pos = pos ? pos - 1 : 0; break;
      case Key_down: pos = pos < last ? pos + 1 : last; break;
      case Key_page_up: pos = pos > rows ? pos - rows : 0; break;
      case Key_page_down: pos = pos + rows < last ? pos + rows : last; break;
      case Key_home: pos = 0; break;
      case Key_end: pos = last; break;
      default: return false;
      }
    if (pos < st.top)
      st.top = pos;
    else if (pos >= st.top + rows)
      st.top = pos - rows + 1;
    *cursor = unsigned(pos - st.top);
    return true;
  }

  static void place_last(Unsigned32 visible, unsigned *cursor)
  {
    // Looked up by number because newer records shift the old index. If the record is gone, the
    // view starts at the newest one.
    int const i = st.last == Tbuf_no_record ? -1 : tbuf_find_by_number(st.last);
    if (i < 0)
      {
        st.top = 0;
        *cursor = 0;
        return;
      }
    tbuf_jump(Unsigned32(i), screen_rows(), visible, &st.top, cursor);
  }

  static void remember(unsigned cursor)
  {
    Tbuf_record const *r = under_cursor(cursor);
    st.last = r ? r->number : Tbuf_no_record;
  }

  static void show_ip(unsigned cursor)
  {
    Tbuf_record const *r = under_cursor(cursor);
    if (!r)
      return;
    printf("\n==========================\n   ip=%lx                 \n==========================\n",
           (unsigned long)r->ip);
    dbg_getkey();
    dbg_clear_screen(0);
  }

  // The search's spinner, at the status row's end.
  static void spin(char c)
  {
    dbg_cursor(kmon_settings.height, kmon_settings.width);
    putchar(c);
  }

  static char const *search(bool forward, Unsigned32 visible, unsigned *cursor)
  {
    char const *message = nullptr;
    // A negative index leaves the cursor where it was; the message goes to the next draw in both
    // cases.
    int const i = tbuf_search(st.top + *cursor, st.search, forward, record_line, &message, spin);
    if (i >= 0)
      tbuf_jump(Unsigned32(i), screen_rows(), visible, &st.top, cursor);
    return message;
  }

  static char const *filter(Unsigned32 *visible, unsigned *cursor)
  {
    char pattern[Pattern_size];
    memcpy(pattern, st.filter, sizeof(pattern));
    dbg_status_line("tbuf", nullptr, "Filter(regex)=");
    fputs(pattern, stdout);
    if (!dbg_edit_text(pattern, sizeof(pattern)))
      return nullptr;
    Unsigned32 count;
    if (!tbuf_filter(pattern, &count, record_line))
      return "Error in regular expression";
    // Stored once tbuf_filter has accepted it, so a bad expression does not replace the old text.
    // The visible indices now mean other records, hence the return to the top.
    memcpy(st.filter, pattern, sizeof(pattern));
    *visible = count;
    st.top = 0;
    *cursor = 0;
    dbg_clear_screen(0);
    return nullptr;
  }

  static void dump()
  {
    dbg_status_line("tbuf", nullptr, "Count=");
    Unsigned32 count;
    if (!dbg_read_number(&count, Count_digits, 10, 0))
      return;
    if (!count)
      count = All_records;
    dbg_with_gzip_output(dump_from_top, &count);
  }

  static void clear(Unsigned32 *visible, unsigned *cursor)
  {
    tbuf_clear();
    st.top = 0;
    // These must go with the records they name; the filter and search patterns stay.
    st.reference = st.last = Tbuf_no_record;
    tbuf_unset_marks();
    *visible = 0;
    *cursor = 0;
  }

  static char const *set_mark(unsigned cursor)
  {
    dbg_status_line("tbuf", nullptr, "set mark [0-9] ");
    int const key = dbg_getkey();
    Tbuf_record const *r = under_cursor(cursor);
    if (key < '0' || key > '9' || !r)
      return "Invalid marker";
    tbuf_set_mark(unsigned(key - '0'), r->number);
    return nullptr;
  }

  static char const *jump(Unsigned32 visible, unsigned *cursor)
  {
    dbg_status_line("tbuf", nullptr, "jump to mark [0-9] or ref [r] ");
    int const key = dbg_getkey();
    Unsigned32 number;
    if (key >= '0' && key <= '9')
      number = tbuf_mark(unsigned(key - '0'));
    else if (key == 'r')
      number = st.reference;
    else
      return "Invalid marker";
    char const *message = nullptr;
    int const i = tbuf_mark_index(number, &message);
    if (i >= 0)
      tbuf_jump(Unsigned32(i), shown(visible), visible, &st.top, cursor);
    return message;
  }
};

class Tbuf_module final : public Kmon_module
{
public:
  Tbuf_module() : Kmon_module("MONITORING") {}

  Action_code action(int id, void **, char const **, int *) override
  {
    if (id == Cmd_dump_gzip)
      {
        dbg_with_gzip_output(dump_all, nullptr);
        return Stay;
      }
    Tbuf_viewer v;
    return v.run() ? Stay : Leave;
  }
  int num_cmds() const override { return 2; }
  Cmd const *cmds() const override { return _cmds; }

private:
  enum : int { Cmd_view = 0, Cmd_dump_gzip = 1 };
  static constexpr Cmd _cmds[2] = {
    { Cmd_view, "T", "tbuf", "", "T{P{+|-|k|u|<event>}}\tenter tracebuffer, on/off/kernel/user perf", nullptr },
    { Cmd_dump_gzip, nullptr, "tbufdumpgzip", "", nullptr, nullptr },
  };
};

Static_object<Tbuf_module> tbuf_module;

}

void kmon_init_tbuf_view()
{
  tbuf_module.construct();
}
