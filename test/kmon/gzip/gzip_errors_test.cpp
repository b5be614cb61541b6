// The gzip writer when deflate fails: over a stand-in for zlib whose calls
// fail where the test says, each failure prints zlib's complaint, ends the
// archive so that a capture still finds its end, and later writes take
// nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define Z_SOLO 1
#define ZLIB_CONST 1
#include <zlib.h>

#include "kmon/gzip_writer.h"

namespace {

std::string line;
// What the zlib functions below return: finish_result answers deflate with Z_FINISH, write_result
// deflate with any other flush value.
int init_result, write_result, finish_result;

void to_line(char const *text, size_t len)
{
  line.append(text, len);
}

}

extern "C" {

// deflateInit2 is a macro in zlib.h that calls this name with the version and the stream's size
// added, so this is the symbol to define.
int deflateInit2_(z_streamp s, int, int, int, int, int, char const *, int)
{
  s->msg = init_result == Z_OK ? nullptr : const_cast<char *>("init refused");
  return init_result;
}

// A successful write claims all its input and produces no output, so a caller that loops until
// avail_in is 0 comes to an end. Only two of the error codes set a message; Z_BUF_ERROR leaves it
// null, which the last test relies on.
int deflate(z_streamp s, int flush)
{
  int const rc = flush == Z_FINISH ? finish_result : write_result;
  if (rc == Z_OK && flush != Z_FINISH)
    s->avail_in = 0;
  s->msg = rc == Z_STREAM_ERROR || rc == Z_DATA_ERROR ? const_cast<char *>("stream broken") : nullptr;
  return rc;
}

int deflateEnd(z_streamp) { return Z_OK; }
uLong crc32(uLong crc, Bytef const *, uInt) { return crc; }
char const *zError(int) { return "no message"; }

}

namespace {

class Gzip_errors : public testing::Test
{
protected:
  void SetUp() override
  {
    line.clear();
    heap.assign(Gzip_heap_size, 0);
    gzip_init(heap.data(), heap.size(), to_line);
    init_result = write_result = Z_OK;
    finish_result = Z_STREAM_END;
  }

  std::vector<unsigned char> heap;
};

TEST_F(Gzip_errors, each_failure_prints_its_text_and_ends_the_archive)
{
  // Each row lets one step fail: the calls before it return 0, and from it on they return -1. With
  // a failing deflate, for example, open gives 0, write -1 and close -1 as well, since the failure
  // has already ended the archive.
  struct { char const *name; int init, write, finish; int open_rc, write_rc, close_rc; char const *text; } const cases[] = {
    { "deflateInit", Z_VERSION_ERROR, Z_OK, Z_STREAM_END, -1, -1, -1, "Error \"init refused\" in deflateInit()\r\n" },
    { "deflate", Z_OK, Z_STREAM_ERROR, Z_STREAM_END, 0, -1, -1, "Error \"stream broken\" in deflate()\r\n" },
    { "finish", Z_OK, Z_OK, Z_DATA_ERROR, 0, 0, -1, "Error \"stream broken\" deflate() (flush)\r\n" },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      // Run again for each row, so that the captured line starts empty and the results are those
      // of success before the row's own are set.
      SetUp();
      init_result = c.init;
      write_result = c.write;
      finish_result = c.finish;
      EXPECT_EQ(gzip_open("kmon.gz"), c.open_rc);
      EXPECT_EQ(gzip_write("report", 6), c.write_rc);
      EXPECT_EQ(gzip_close(), c.close_rc);
      size_t const at = line.find(c.text);
      ASSERT_NE(at, std::string::npos) << line;
      // Nothing but the closing lines may follow the message, and just once, even though
      // gzip_close was called after the failure.
      EXPECT_EQ(line.substr(at + strlen(c.text)), "`\r\nend\r\n") << "the archive ends right after";
      std::string const done = line;
      EXPECT_EQ(gzip_write("more", 4), -1);
      EXPECT_EQ(line, done) << "an ended archive takes nothing";
    }
}

TEST_F(Gzip_errors, a_message_less_failure_takes_zlibs_text_of_the_code)
{
  ASSERT_EQ(gzip_open("kmon.gz"), 0);
  write_result = Z_BUF_ERROR;   // a code with no message set below
  EXPECT_EQ(gzip_write("x", 1), -1);
  // With msg null the text comes from zError, which answers "no message" for every code here.
  EXPECT_NE(line.find("Error \"no message\" in deflate()\r\n"), std::string::npos) << line;
}

}
