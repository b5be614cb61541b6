#pragma once
// Trace records as text: one line per record, a common prefix (context,
// CPU, for kernel events the tag) and the record's own text.

#include "kmon/tbuf.h"
#include "lib/libc_k/snprintf.h"

// The viewer's names mode: a wider context column with object names.
extern bool tbuf_names_mode;

// Prints the text of a fixed-type record after the prefix, with the
// context text ctx in a column of width.
typedef void (*Tbuf_format_fn)(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);

// Registers fn for a fixed type; a second, different function stops the
// system.
void tbuf_register_format_fn(unsigned type, Tbuf_format_fn fn);
void tbuf_print_unregistered(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);

// The fixed types' printers.
void tbuf_print_pf(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);
void tbuf_print_ipc(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);
void tbuf_print_ipc_result(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);
void tbuf_print_ke_text(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);
void tbuf_print_ke_values(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);
void tbuf_print_breakpoint(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);
void tbuf_print_ke_bindata(Strbuf *b, Tbuf_record const *r, char const *ctx, int width);
// The pairing object of fixed type t (the IPC and IPC-result ones are set).
Tbuf_formatter const *tbuf_fixed_event_object(unsigned t);

// The whole line of r into b, padded with blanks and ended by a NUL at the
// buffer's last byte.
void tbuf_format_record(Strbuf *b, Tbuf_record const *r);

// The context's text: its debug id (and in names mode its name), or
// "p:" and the address when it is no kernel object.
void tbuf_context_text(Strbuf *b, Unsigned32 ctx);

// Microseconds: "<"/">" beyond 99 s either way, "=" before when mark.
void print_time_us(Strbuf *b, Signed64 us, bool mark);
// A message tag: protocol, flags, words and items.
void print_msgtag(Strbuf *b, Mword tag);
// The kind of an IPC error word (bits 1 to 4).
char const *ipc_error_name(Mword err);

// Prints a record at once and waits for a key: 'i' enters the debugger,
// '^' shuts the system down, any other goes on.
void tbuf_print_direct(Tbuf_record const *r, char const *name);
