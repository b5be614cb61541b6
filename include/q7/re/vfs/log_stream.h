#pragma once
// The standard streams: a file over a log object. Writes are send-only log
// messages of at most 244 bytes; reads ask the log for buffered input and
// sleep on a semaphore the log triggers when input arrives.

#include "q7/cap_alloc.h"
#include "q7/re/vfs/file.h"

namespace Vorq::Vfs {

class Log_stream : public File
{
public:
  enum : unsigned { Write_chunk = 244, Read_chunk = 248 };

  // Creates the semaphore for reads through factory, in a slot of alloc,
  // which counts log too.
  Log_stream(Q7::Cap log, Q7::Cap factory, Cap_alloc *alloc);
  ~Log_stream() override;

  int fstat64(Stat64 *st) override;
  int get_status_flags() override { return 2; }   // read and write
  long readv(Iovec const *iov, int count) override;
  long writev(Iovec const *iov, int count) override;
  long preadv(Iovec const *iov, int count, int64_t) override { return readv(iov, count); }
  int ioctl(unsigned long request, long argument) override;

private:
  // Binds the semaphore to the log's input once; 0 or -5.
  long bind_input();
  // One read request for up to chunk bytes into buf: the bytes got, or a
  // negative error.
  long read_once(char *buf, unsigned long chunk);
  long read_into(char *buf, unsigned long n, long total);

  Cap_alloc *_alloc;
  Q7::Cap _log;
  Q7::Cap _semaphore;
  int _input_bound = 0;
};

}
