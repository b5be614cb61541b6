#pragma once
// The gzip writer: deflates text into one gzip member and writes it as
// uuencoded lines ("begin 644 <name>" ... "end"), which a host decodes with
// standard tools. All its memory is one fixed heap handed out by a bump
// pointer, so a report never allocates kernel memory.

#include <stddef.h>

// Where the encoded lines go; each call is one piece of the serial line.
using Gzip_output = void (*)(char const *text, size_t len);

enum : size_t
{
  Gzip_heap_size = 0x1c000,
  Gzip_slots = 16,
};

// Takes the heap (zeroed here) and the output, which may be null until a
// sink is known (gzip_set_output).
void gzip_init(void *heap, size_t size, Gzip_output out);
void gzip_set_output(Gzip_output out);

// Each returns 0, or -1 after printing zlib's complaint and ending the
// archive; writes to an ended archive return -1 and print nothing.
int gzip_open(char const *name);
int gzip_write(char const *data, size_t len);
int gzip_close();
