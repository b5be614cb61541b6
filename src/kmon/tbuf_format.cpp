// The line of a trace record and the registry of the fixed types'
// printers.

#include "kmon/tbuf_format.h"

#include "kern/panic.h"
#include "kern/assert.h"
#include "kmon/tbuf_log_events.h"

// Builds the line of a record from its context, its CPU and the text of its type, then fills the
// rest with blanks. Types below Tbuf_dynentries go through a table of functions that print the
// context column themselves. Higher types index the kernel's log events after Tbuf_dynentries is
// subtracted, and their prefix is printed here. The names mode sets the width of the context
// column for both.
bool tbuf_names_mode;

namespace {

enum : int
{
  Context_chars = 31,
  Name_width = 21,
  Plain_width = 4,
};

// The position in this table is the type number, so the order must not change.
Tbuf_format_fn format_fns[Tbuf_dynentries] = {
  tbuf_print_unregistered, tbuf_print_pf, tbuf_print_ipc, tbuf_print_ipc_result,
  tbuf_print_unregistered, tbuf_print_ke_text, tbuf_print_ke_values, tbuf_print_breakpoint,
  tbuf_print_ke_bindata,
};

// A kernel event beyond the distinct ones, or one without formatter.
void print_event_words(Strbuf *b, Tbuf_record const *r)
{
  char text[12];
  // Offsets count from the start of the record, hence the subtraction to get into the payload.
  // Eleven bytes are copied and the twelfth is set to NUL, as the recorded text may lack one.
  __builtin_memcpy(text, r->payload + (48 - Tbuf_payload_offset), 11);
  text[11] = 0;
  strbuf_printf(b, "\"%s\" %08lx %08lx %08lx @ %08lx", text, (unsigned long)r->word(36),
                (unsigned long)r->word(40), (unsigned long)r->word(44), (unsigned long)r->ip);
}

}

void tbuf_register_format_fn(unsigned type, Tbuf_format_fn fn)
{
  assert(type < Tbuf_dynentries);
  // Registering the same function again is accepted, so repeated set-up does no harm.
  if (format_fns[type] != tbuf_print_unregistered && format_fns[type] != fn)
    panic("format entry function for type %d already registered", int(type));
  format_fns[type] = fn;
}

void tbuf_print_unregistered(Strbuf *b, Tbuf_record const *r, char const *, int)
{
  strbuf_printf(b, " << no format_entry_fn for type %d registered >>", r->kind());
}

void tbuf_format_record(Strbuf *b, Tbuf_record const *r)
{
  char ctx[Context_chars + 1];
  Strbuf c = { ctx, int(sizeof(ctx)) };
  ctx[0] = 0;
  tbuf_context_text(&c, r->ctx);
  int const width = tbuf_names_mode ? Name_width : Plain_width;
  strbuf_printf(b, "%2d ", int(r->cpu));
  unsigned const t = r->kind();
  if (t >= Tbuf_dynentries)
    {
      Tbuf_log_events const &events = tbuf_log_events();
      Tbuf_log_event const *e = t - Tbuf_dynentries < events.distinct ? &events.begin[t - Tbuf_dynentries] : nullptr;
      strbuf_printf(b, "%-3s: %-*s ", e ? e->tag() : "???", width, ctx);
      if (e && e->formatter)
        e->formatter->ops->print(r, b);
      else
        print_event_words(b, r);
    }
  else
    format_fns[t](b, r, ctx, width);
  if (b->remaining <= 0)
    return;
  // One byte is held back for the NUL, so a buffer of 121 bytes ends up with 120 characters.
  while (b->remaining > 1)
    {
      *b->cursor++ = ' ';
      --b->remaining;
    }
  *b->cursor = 0;
}

Tbuf_formatter const *tbuf_event_object(Unsigned8 type)
{
  // The mask removes the filter's hidden flag, so a hidden record still finds its event.
  unsigned const t = type & Tbuf_type_mask;
  if (t < Tbuf_dynentries)
    return tbuf_fixed_event_object(t);
  Tbuf_log_events const &events = tbuf_log_events();
  return t - Tbuf_dynentries < events.distinct ? events.begin[t - Tbuf_dynentries].formatter : nullptr;
}
