// Log-event requests of the debugger object. Names are read only from the
// words the message holds, and at most 31 characters of them.

#include "kmon/tbuf_log_request.h"

#include <string.h>

#include "kern/kobject_reply.h"
#include "kmon/tbuf_log_events.h"
#include "types/static_object.h"

namespace {

using namespace Kobject_reply;

enum : Mword
{
  Name_chars = 31,
  Name_word = 2,
  Reply_bytes = 252,
};

// The name from word 2 on, bounded by the message and by Name_chars.
void read_name(Kmon_request const &r, char *name)
{
  // The subtraction is unsigned and would wrap for fewer than two words; invoke() turns such
  // messages away first. Three words give 4 bytes of name.
  Mword const bytes = (r.words() - Name_word) * sizeof(Mword);
  Mword const max = bytes < Name_chars ? bytes : Name_chars;
  char const *src = reinterpret_cast<char const *>(r.in + Name_word);
  Mword n = 0;
  for (; n < max && src[n]; ++n)
    name[n] = src[n];
  // At most 31 characters were copied, so the NUL still fits the callers' 32 bytes.
  name[n] = 0;
}

Mword lookup(Kmon_request const &r)
{
  Tbuf_log_events const &t = tbuf_log_events();
  unsigned const from = r.in[1] & 0xff;
  // The bound counts duplicates too, but the search ends at the distinct events: an index between
  // the two is accepted and finds nothing.
  if (from >= t.size())
    return error(Invalid);
  char name[Name_chars + 1];
  read_name(r, name);
  Tbuf_log_event const *e = log_event_find(name, from);
  // An unknown name is no error: the reply succeeds and carries -1 in place of a type.
  r.out[0] = e ? Mword(log_event_type(e)) : Mword(-1);
  return tag(0, 1);
}

Mword switch_events(Kmon_request const &r)
{
  Tbuf_log_events const &t = tbuf_log_events();
  char name[Name_chars + 1];
  read_name(r, name);
  bool const on = r.in[1];
  // Unlike the lookup this does not stop at the first match, as a text may be the name or tag of
  // several distinct events. Each is patched with its own record type.
  for (unsigned i = 0; i < t.distinct; ++i)
    {
      Tbuf_log_event const *e = &t.begin[i];
      if (!strcmp(e->name, name) || !strcmp(e->tag(), name))
        log_event_switch_all(e, on ? log_event_type(e) : 0);
    }
  return tag(0, 0);
}

Mword name_event(Kmon_request const &r)
{
  Tbuf_log_events const &t = tbuf_log_events();
  unsigned const index = r.in[1] & 0xff;
  if (r.words() != 2 || index >= t.size())
    return error(Invalid);
  Tbuf_log_event const *e = &t.begin[index];
  // The name, its NUL, the tag and its NUL: one run of bytes.
  Mword const total = strlen(e->name) + strlen(e->tag()) + 2;
  Mword const len = total < Reply_bytes ? total : Reply_bytes;
  char *const out = reinterpret_cast<char *>(r.out);
  memcpy(out, e->name, len);
  // Ends the text even when the cap cut it short; for an uncut one this rewrites the tag's own
  // NUL.
  out[len - 1] = 0;
  // Rounds bytes up to words: a name of 7 and a tag of 4 characters make 13 bytes, sent as 4
  // words.
  return tag(0, (len + 3) / 4);
}

Static_object<Kmon_log_event_requests> requests;

}

bool Kmon_log_event_requests::invoke(Kobject *, Mword *reply_tag, Kmon_request const &r)
{
  Mword const op = r.in[0] & 0xff;
  if (op != Op_lookup && op != Op_switch && op != Op_name)
    return false;
  // Lookup and switch need at least one word of name behind the first two; name_event() checks its
  // own length.
  if (op != Op_name && r.words() <= Name_word)
    *reply_tag = error(Invalid);
  else if (op == Op_lookup)
    *reply_tag = lookup(r);
  else if (op == Op_switch)
    *reply_tag = switch_events(r);
  else
    *reply_tag = name_event(r);
  return true;
}

void kmon_init_log_event_requests() { kobj_handler_register(requests.construct()); }
