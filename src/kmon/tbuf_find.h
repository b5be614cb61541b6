#pragma once
// The trace viewer's look-ups over the records' lines: the filter that
// hides the records a pattern does not match, the search for the next one
// it matches, and the places of marks.

#include "kmon/tbuf.h"
#include "kmon/tbuf_marks.h"
#include "lib/libc_k/snprintf.h"

// A record's line: the record printer's, with names.
typedef void (*Tbuf_line_fn)(Strbuf *b, Tbuf_record const *r);

// Hides every record whose line pattern does not match (as a regular
// expression or as plain text) and counts the others; an empty pattern
// shows them all and turns the filter off. 1 with *count, or 0 for a bad
// expression, which changes nothing.
int tbuf_filter(char const *pattern, Unsigned32 *count, Tbuf_line_fn line);

// Shows that a long search goes on: the next character of "|/-\\".
typedef void (*Tbuf_spin_fn)(char c);

// The first visible record after index start (towards older records when
// forward) that pattern matches, or -1 with *message set: the end the
// search ran into, or a bad expression. spin (when not null) is called
// every Tbuf_spin_records records.
int tbuf_search(Unsigned32 start, char const *pattern, bool forward, Tbuf_line_fn line,
                char const **message, Tbuf_spin_fn spin = nullptr);

enum : unsigned { Tbuf_spin_records = 128 };

// The visible index of the record numbered number, or -1 with *message
// set when it is unset, gone or hidden by the filter.
int tbuf_mark_index(Unsigned32 number, char const **message);

// Where a jump to visible index target leaves the view of rows lines over
// visible records: the cursor moves alone when target is on the screen,
// else target comes to the fifth row (within the first and last screen).
void tbuf_jump(Unsigned32 target, unsigned rows, Unsigned32 visible, Unsigned32 *top, unsigned *cursor);
