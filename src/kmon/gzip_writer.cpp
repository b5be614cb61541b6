// The gzip writer over zlib's raw deflate: the gzip header and trailer are
// ours, the line encoding is uuencode's.

#include "kmon/gzip_writer.h"

#include <string.h>

// zlib without its file layer and default allocator: the heap below is
// its only memory.
#define Z_SOLO 1
#define ZLIB_CONST 1
#include <zlib.h>

#include "kern/panic.h"
#include "types/types.h"

namespace {

enum : int
{
  Line_bytes = 45,            // bytes a full uuencoded line carries
  Header_size = 10,
  Alignment = 8,              // zlib's arrays want their natural alignment
  Level = 9,
  Window_bits = -14,          // negative: raw deflate, no zlib wrapper
  Mem_level = 6,
};

// The version and structure size the writer was made for: zlib compares
// the version's first digit and the size of its stream record.
char const Asked_version[] = "1.1.4";
int const Stream_size = 56;
static_assert(sizeof(z_stream) == Stream_size, "z_stream is not the ILP32 record");

unsigned char const Gzip_header[Header_size] = { 0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3 };

struct Writer
{
  Gzip_output out;
  unsigned char *heap;
  size_t size;
  size_t used;
  void *slots[Gzip_slots];
  z_stream stream;
  bool open;
  uLong crc;
  Unsigned32 input_size;
  unsigned char line[Line_bytes];
};

Writer w;

void emit(char const *text, size_t len)
{
  if (w.out)
    w.out(text, len);
}

void emit(char const *text)
{
  emit(text, strlen(text));
}

char uu_char(unsigned v)
{
  return v ? char(' ' + v) : '`';
}

// One line: the length character, four characters per group of three bytes
// (the last group padded with zeros) and the line end.
void emit_line(unsigned char const *data, unsigned len)
{
  unsigned char group[Line_bytes + 3] = {};
  memcpy(group, data, len);
  char text[1 + Line_bytes / 3 * 4 + 2];
  unsigned n = 0;
  text[n++] = uu_char(len);
  for (unsigned i = 0; i < len; i += 3)
    {
      unsigned const bits = group[i] << 16 | group[i + 1] << 8 | group[i + 2];
      for (int shift = 18; shift >= 0; shift -= 6)
        text[n++] = uu_char(bits >> shift & 0x3f);
    }
  text[n++] = '\r';
  text[n++] = '\n';
  emit(text, n);
}

unsigned line_fill()
{
  return Line_bytes - w.stream.avail_out;
}

void flush_line()
{
  if (unsigned const fill = line_fill())
    emit_line(w.line, fill);
  w.stream.next_out = w.line;
  w.stream.avail_out = Line_bytes;
}

void put_bytes(unsigned char const *data, unsigned len)
{
  for (unsigned i = 0; i < len; ++i)
    {
      if (!w.stream.avail_out)
        flush_line();
      *w.stream.next_out++ = data[i];
      --w.stream.avail_out;
    }
}

void put_le32(Unsigned32 v)
{
  unsigned char const bytes[4] = { Unsigned8(v), Unsigned8(v >> 8), Unsigned8(v >> 16),
                                   Unsigned8(v >> 24) };
  put_bytes(bytes, sizeof(bytes));
}

void emit_end()
{
  emit("`\r\nend\r\n");
}

// Prints zlib's complaint, gives the stream up and closes the archive,
// so that a capture still finds its end.
int fail(int rc, char const *where)
{
  emit("Error \"");
  emit(w.stream.msg ? w.stream.msg : zError(rc));
  emit("\" ");
  emit(where);
  emit("\r\n");
  deflateEnd(&w.stream);
  if (w.open)
    emit_end();
  w.open = false;
  return -1;
}

voidpf gzip_alloc(voidpf, uInt items, uInt size)
{
  Unsigned64 const bytes = Unsigned64(items) * size;
  size_t const remaining = w.size - w.used;
  if (bytes > remaining)
    panic("gzip: no memory available (need %08llx bytes, have %08lx bytes\n", bytes,
          (unsigned long)remaining);
  unsigned slot = 0;
  while (slot < Gzip_slots && w.slots[slot])
    ++slot;
  if (slot == Gzip_slots)
    panic("gzip: no malloc ptr available\n");

  void *p = w.heap + w.used;
  w.used += (size_t(bytes) + Alignment - 1) & ~size_t(Alignment - 1);
  if (w.used > w.size)
    w.used = w.size;
  memset(p, 0, size_t(bytes));
  w.slots[slot] = p;
  return p;
}

void gzip_free(voidpf, voidpf p)
{
  for (void *&s : w.slots)
    if (s == p)
      {
        s = nullptr;
        return;
      }
  panic("gzip: malloc ptr %p not found\n", p);
}

}

void gzip_init(void *heap, size_t size, Gzip_output out)
{
  memset(&w, 0, sizeof(w));
  w.heap = static_cast<unsigned char *>(heap);
  w.size = size;
  w.out = out;
  memset(heap, 0, size);
}

void gzip_set_output(Gzip_output out)
{
  w.out = out;
}

int gzip_open(char const *name)
{
  w.used = 0;
  emit("\r\nbegin 644 ");
  emit(name);
  emit("\r\n");
  memset(&w.stream, 0, sizeof(w.stream));
  w.stream.zalloc = gzip_alloc;
  w.stream.zfree = gzip_free;
  w.stream.next_out = w.line;
  w.stream.avail_out = Line_bytes;
  put_bytes(Gzip_header, Header_size);
  w.open = true;
  int const rc = deflateInit2_(&w.stream, Level, Z_DEFLATED, Window_bits, Mem_level,
                               Z_DEFAULT_STRATEGY, Asked_version, Stream_size);
  if (rc != Z_OK)
    return fail(rc, "in deflateInit()");
  w.crc = crc32(0, Z_NULL, 0);
  w.input_size = 0;
  return 0;
}

int gzip_write(char const *data, size_t len)
{
  if (!w.open)
    return -1;
  w.stream.next_in = reinterpret_cast<Bytef const *>(data);
  w.stream.avail_in = uInt(len);
  while (w.stream.avail_in)
    {
      if (!w.stream.avail_out)
        flush_line();
      int const rc = deflate(&w.stream, Z_NO_FLUSH);
      if (rc != Z_OK)
        return fail(rc, "in deflate()");
    }
  w.crc = crc32(w.crc, reinterpret_cast<Bytef const *>(data), uInt(len));
  w.input_size += Unsigned32(len);
  return 0;
}

int gzip_close()
{
  if (!w.open)
    return -1;
  for (;;)
    {
      if (!w.stream.avail_out)
        flush_line();
      int const rc = deflate(&w.stream, Z_FINISH);
      if (rc == Z_STREAM_END)
        break;
      if (rc != Z_OK)
        return fail(rc, "deflate() (flush)");
    }
  put_le32(Unsigned32(w.crc));
  put_le32(w.input_size);
  flush_line();
  emit_end();
  deflateEnd(&w.stream);
  w.open = false;
  return 0;
}
