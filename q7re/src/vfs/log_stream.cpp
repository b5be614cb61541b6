// The standard streams over a log object.

#include "q7/re/vfs/log_stream.h"

#include <string.h>

#include "q7/log.h"
#include "q7/protocols.h"
#include "../utcb_save.h"

namespace Vorq::Vfs {

namespace {

// Writes, reads and terminal requests on a stream become messages to a log object, built in the
// calling thread's UTCB, so the registers must be filled just before each call and the reply read
// before the next one. Construction makes a kernel semaphore; readv first binds it to the log
// through bind_input, then read_into polls with read_once and sleeps on the semaphore when nothing
// has come. Writing needs no binding and works without a semaphore. Both capabilities are given
// back when the stream is destroyed.
constexpr int Bind_label = -1;

enum : q7_umword_t
{
  // Serves twice: as the object type asked of the factory in new_semaphore, and, cast back to int,
  // as the label of the down call in read_into.
  Semaphore_protocol = q7_umword_t(-20),
  Op_read = 1,
  Op_set_attributes = 2,
  Op_get_attributes = 3,
  Read_all = 0x80000000,
  Read_count_mask = 0x3fffffff,
  Semaphore_down = 0,
  Max_total = 0x7fffffff,
  Stream_mode = 0x1b6,
  Cap_item_rights = 0x37,
};

// The control characters a terminal of the log has.
constexpr struct { unsigned index; uint8_t value; } control_chars[] = {
  { 0, 3 }, { 1, 0 }, { 2, 0x7f }, { 3, 0x15 }, { 4, 4 }, { 5, 0 }, { 6, 1 }, { 8, 0x11 },
  { 9, 0x13 }, { 10, 0x1a }, { 11, 0 }, { 12, 0x12 }, { 13, 0x0f }, { 14, 0x17 },
  { 15, 0x16 }, { 16, 0 },
};

q7_msgtag_t log_tag(unsigned words, unsigned items = 0, unsigned flags = 0)
{
  return q7_msgtag(Q7_PROTO_LOG, words, items, flags);
}

// A call's failure as the stream answers it, or 0.
long call_failure(q7_msgtag_t r, q7_utcb const *u)
{
  return Q7::reply_failure(r, u);
}

// Creates a kernel semaphore into a fresh slot; the invalid handle when
// either fails.
Q7::Cap new_semaphore(Q7::Cap factory, Cap_alloc *a)
{
  // The slot is taken first because the factory's reply needs a place to land; br[1] names it as
  // the receive slot for one capability.
  Q7::Cap const slot = a->alloc();
  if (!slot.is_valid())
    return slot;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Semaphore_protocol;
  u->br[0] = 0;
  u->br[1] = slot.cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  q7_msgtag_t const r = Q7::call(factory, q7_msgtag(Q7_PROTO_FACTORY, 1, 0, 0), u).tag;
  if (Q7::result_code(r, u) < 0)
    {
      // The failed call left no semaphore behind, so the slot is freed without naming a task to
      // unmap from, unlike the releases in the destructor.
      a->free(slot, Q7::Cap(), 0);
      return Q7::Cap();
    }
  return slot;
}

}

Log_stream::Log_stream(Q7::Cap log, Q7::Cap factory, Cap_alloc *alloc)
: _alloc(alloc), _log(log), _semaphore(new_semaphore(factory, alloc))
{}

Log_stream::~Log_stream()
{
  // The semaphore may be missing when new_semaphore failed.
  if (_semaphore.is_valid())
    _alloc->release(_semaphore, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
  _alloc->release(_log, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
}

int Log_stream::fstat64(Stat64 *st)
{
  memset(st, 0, sizeof(*st));
  st->dev = _log.cap();
  st->mode = Stream_mode;
  return 0;
}

long Log_stream::writev(Iovec const *iov, int count)
{
  if (count < 0)
    return -Einval;
  q7_utcb *u = q7_current_utcb();
  Utcb_mr_save saved(u);
  unsigned long total = 0;
  for (int i = 0; i < count; ++i)
    {
      // The total is clamped to 0x7fffffff so that it stays positive when returned as a long of 32
      // bits.
      unsigned long n = iov[i].length;
      if (n > Max_total - total)
        n = Max_total - total;
      char const *p = static_cast<char const *>(iov[i].base);
      unsigned long left = n;
      for (;;)
        {
          // One message carries at most Write_chunk bytes, so longer buffers go out in several
          // sends.
          unsigned long const chunk = left > Write_chunk ? static_cast<unsigned long>(Write_chunk) : left;
          u->mr[0] = Q7_LOG_OP_WRITE;
          u->mr[1] = chunk;
          memcpy(&u->mr[2], p, chunk);
          // Two words hold the opcode and the byte count, and the text is rounded up to whole
          // words: 5 bytes make 2 + 2 = 4 words. The exact count in mr[1] tells the padding from
          // the text.
          Q7::send(_log, log_tag(2 + unsigned((chunk + 3) / 4), 0, Q7_MSGTAG_SCHEDULE), u);
          p += chunk;
          left -= chunk;
          if (!left)
            break;
        }
      total += n;
    }
  return long(total);
}

// A failed bind is tried again by the next read, so that a stream whose
// log refused once does not wait on a semaphore nobody triggers.
long Log_stream::bind_input()
{
  if (!_semaphore.is_valid())
    return -Eio;
  // The exchange lets one caller through to bind; whoever finds 1 already there skips the call.
  if (__atomic_exchange_n(&_input_bound, 1, __ATOMIC_ACQ_REL))
    return 0;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = 0;
  u->mr[1] = 0;
  // The tag announces two plain words and one item, so the item must sit in mr[2] and mr[3], right
  // behind them. The low 12 bits of the capability are cleared to make room for the rights.
  u->mr[2] = Q7_ITEM_MAP;
  u->mr[3] = (_semaphore.cap() & ~q7_umword_t(0xfff)) | Cap_item_rights;
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t const r = Q7::call(_log, q7_msgtag(Bind_label, 2, 1, 0), u).tag;
  if (Q7::result_code(r, u) < 0)
    {
      __atomic_store_n(&_input_bound, 0, __ATOMIC_RELEASE);
      return -Eio;
    }
  return 0;
}

// Takes no more than the reply holds: neither more than the log's count
// nor more than its words carry.
long Log_stream::read_once(char *buf, unsigned long chunk)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = (chunk << 16) | Op_read;
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t const r = Q7::call(_log, log_tag(1), u).tag;
  if (long e = call_failure(r, u))
    return e;
  unsigned const words = q7_msgtag_words(r);
  if (!words)
    return 0;
  unsigned long got = u->mr[0] & Read_count_mask;
  // The first word is the count, the rest is data. With 3 words, 8 bytes are carried, so a claimed
  // count of 20 is cut to 8.
  unsigned long const carried = (words - 1) * 4ul;
  if (got > chunk)
    got = chunk;
  if (got > carried)
    got = carried;
  memcpy(buf, &u->mr[1], got);
  return long(got);
}

// Fills buf up to n bytes, but blocks only while the whole readv has nothing; total is what
// earlier buffers already received. Returns fewer than n bytes when the log runs dry, or a
// negative error.
long Log_stream::read_into(char *buf, unsigned long n, long total)
{
  unsigned long done = 0;
  bool retried = false;
  while (done < n)
    {
      unsigned long const want = n - done;
      long const got = read_once(buf + done, want > Read_chunk ? static_cast<unsigned long>(Read_chunk) : want);
      if (got < 0)
        return got;
      if (got > 0)
        {
          done += got;
          retried = false;
          continue;
        }
      // Bytes already in hand are returned rather than held back by a wait for more.
      if (total + long(done) > 0)
        break;
      // An empty read is repeated once before sleeping. After the semaphore wakes the thread, the
      // pair starts anew: read, read again, then wait.
      if (!retried)
        {
          retried = true;
          continue;
        }
      q7_utcb *u = q7_current_utcb();
      u->mr[0] = Semaphore_down;
      u->br[0] = 0;
      u->br[1] = 0;
      Q7::call(_semaphore, q7_msgtag(int(Semaphore_protocol), 1, 0, 0), u);
      retried = false;
    }
  return long(done);
}

long Log_stream::readv(Iovec const *iov, int count)
{
  if (count < 0)
    return -Einval;
  if (long e = bind_input())
    return e;
  long total = 0;
  for (int i = 0; i < count; ++i)
    {
      // Empty buffers are skipped, so that they cannot lead to a wait for input.
      if (!iov[i].length)
        continue;
      unsigned long n = iov[i].length;
      if (n > Max_total - static_cast<unsigned long>(total))
        n = Max_total - static_cast<unsigned long>(total);
      long const got = read_into(static_cast<char *>(iov[i].base), n, total);
      if (got < 0)
        return got;
      total += got;
      // A buffer left partly filled means the log had no more for now, so later buffers are not
      // tried.
      if (static_cast<unsigned long>(got) < n)
        break;
    }
  return total;
}

// The window-size request is answered too: the C library line-buffers
// only a stream it takes for a terminal, and the log shows each line as
// it is written.
int Log_stream::ioctl(unsigned long request, long argument)
{
  if (request != Tcgets && request != Tcsets && request != Tcsetsw && request != Tcsetsf &&
      request != Tiocgwinsz)
    return -Enotty;
  if (!argument)
    return -Efault;
  if (request == Tiocgwinsz)
    {
      *reinterpret_cast<Winsize *>(argument) = Winsize{};
      return 0;
    }
  Termios *t = reinterpret_cast<Termios *>(argument);
  q7_utcb *u = q7_current_utcb();
  u->br[0] = 0;
  u->br[1] = 0;
  if (request != Tcgets)
    {
      // Only the input, output and local flags travel to the log; cflag is not sent and reads back
      // as 0.
      u->mr[0] = Op_set_attributes;
      u->mr[1] = t->iflag;
      u->mr[2] = t->oflag;
      u->mr[3] = t->lflag;
      Q7::call(_log, log_tag(4), u);
      return 0;
    }
  u->mr[0] = Op_get_attributes;
  q7_msgtag_t const r = Q7::call(_log, log_tag(1), u).tag;
  // Four words are needed because mr[1] to mr[3] are used. On a failed or shorter reply the flags
  // read as 0 and the request still succeeds.
  bool const ok = !q7_msgtag_has_error(r) && q7_msgtag_label(r) == 0 && q7_msgtag_words(r) >= 4;
  t->iflag = ok ? u->mr[1] : 0;
  t->oflag = ok ? u->mr[2] : 0;
  t->cflag = 0;
  t->lflag = ok ? u->mr[3] : 0;
  for (auto const &c : control_chars)
    t->cc[c.index] = c.value;
  return 0;
}

}
