/*
 * Turns captured output back into the bytes that were archived. uu_parse finds the begin line,
 * takes the name from the rest of it and decodes line after line up to the lone backquote; gunzip
 * then inflates the collected bytes. Bad input is reported through EXPECT checks, so both
 * functions still return what they have decoded so far.
 */
#include "gzip_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Makes next_in a pointer to const, so gunzip can pass the member's data without casting const
// away.
#define ZLIB_CONST 1
#include <zlib.h>

namespace {

unsigned uu_value(char c)
{
  // The mask makes both the blank and the backquote 0 (0x60 - 0x20 = 0x40); 'M' gives 45.
  return (static_cast<unsigned char>(c) - ' ') & 0x3f;
}

std::string uu_decode_line(std::string const &line)
{
  std::string out;
  unsigned const len = uu_value(line[0]);
  // Each started group of 3 bytes takes 4 characters after the length: 45 bytes need 1 + 60, a
  // single byte needs 1 + 4.
  EXPECT_EQ(line.size(), 1 + (len + 2) / 3 * 4) << line;
  for (size_t i = 1; i + 3 < line.size() && out.size() < len; i += 4)
    {
      unsigned const v = uu_value(line[i]) << 18 | uu_value(line[i + 1]) << 12
                         | uu_value(line[i + 2]) << 6 | uu_value(line[i + 3]);
      for (int shift = 16; shift >= 0 && out.size() < len; shift -= 8)
        out += char(v >> shift & 0xff);
    }
  return out;
}

voidpf heap_alloc(voidpf, uInt items, uInt size)
{
  return std::calloc(items, size);
}

void heap_free(voidpf, voidpf p)
{
  std::free(p);
}

}

Uu_archive uu_parse(std::string const &text)
{
  Uu_archive a;
  std::string const begin = "\r\nbegin 644 ";
  size_t pos = text.find(begin);
  EXPECT_NE(pos, std::string::npos) << "no begin line";
  if (pos == std::string::npos)
    return a;
  pos += begin.size();
  for (;;)
    {
      size_t const end = text.find("\r\n", pos);
      EXPECT_NE(end, std::string::npos) << "a line without its end";
      if (end == std::string::npos)
        return a;
      std::string const line = text.substr(pos, end - pos);
      EXPECT_EQ(line.find('\n'), std::string::npos) << "a line end other than CR LF";
      EXPECT_EQ(line.find('\r'), std::string::npos) << "a line end other than CR LF";
      pos = end + 2;
      if (a.name.empty())
        {
          a.name = line;
          continue;
        }
      if (line == "`")
        break;
      a.lines.push_back(line);
      a.bytes += uu_decode_line(line);
    }
  EXPECT_EQ(text.substr(pos, 5), "end\r\n");
  return a;
}

std::string gunzip(std::string const &member)
{
  z_stream s = {};
  s.zalloc = heap_alloc;
  s.zfree = heap_free;
  // The added 16 makes zlib expect a gzip header and trailer in place of its own format.
  EXPECT_EQ(inflateInit2(&s, 16 + 15), Z_OK);
  s.next_in = reinterpret_cast<Bytef const *>(member.data());
  s.avail_in = uInt(member.size());
  std::string out;
  int rc;
  do
    {
      char buf[16384];
      s.next_out = reinterpret_cast<Bytef *>(buf);
      s.avail_out = sizeof(buf);
      // Truncated input cannot loop for ever: with no progress possible inflate returns
      // Z_BUF_ERROR, which ends the loop and fails the check after it.
      rc = inflate(&s, Z_NO_FLUSH);
      out.append(buf, sizeof(buf) - s.avail_out);
    }
  while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END) << (s.msg ? s.msg : "");
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&s);
  return out;
}
