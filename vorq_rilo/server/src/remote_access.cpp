/*
 * Answers read, write and exit requests on the program's memory. dispatch checks the label and the
 * message size, read works out which pages an access touches, and make_present has a page resolved
 * unless the list of remembered pages holds it. Bytes are copied only after their pages are
 * present. forget_pages must run when the map changes, or the list would vouch for pages that are
 * gone.
 */
#include "remote_access.h"

#include <cstdio>

#include "fault_service.h"

namespace Rilo {

namespace {

enum : unsigned
{
  Read_words = 3,
  Write_words = 6,
  Exit_words = 2,
  Max_width = 3,
  Page_mask = 0xfff,
  Fault_access_bits = 0x7,
};

enum : long { Unknown_op = -38, Unknown_proto = -39 };

std::uint32_t width_byte(std::uint32_t const *mr)
{
  return mr[2] & 0xff;
}

}

bool Remote_access::remembers(std::uint32_t page) const
{
  for (unsigned i = 0; i < _remembered; ++i)
    if (_resolved[i] == page)
      return true;
  return false;
}

void Remote_access::remember(std::uint32_t page)
{
  if (_remembered < Remembered_pages) {
    _resolved[_remembered++] = page;
    return;
  }
  // _next starts at the oldest slot and moves on by one: the ninth page replaces slot 0, the tenth
  // slot 1.
  _resolved[_next] = page;
  _next = (_next + 1) % Remembered_pages;
}

long Remote_access::make_present(std::uint32_t address)
{
  std::uint32_t const page = address & ~Page_mask;
  if (remembers(page))
    return 0;
  // A failed page is not remembered, so the next read asks for it again.
  if (long e = _memory.resolve(address); e < 0)
    return e;
  remember(page);
  return 0;
}

long Remote_access::read(std::uint32_t address, unsigned width, std::uint64_t *value)
{
  if (width > Max_width)
    return -22;
  unsigned const bytes = 1u << width;
  // Worked out in 64 bits so that a read past the top shows: 4 bytes at 0xfffffffe end at
  // 0x100000001 and are refused.
  std::uint64_t const last = std::uint64_t(address) + bytes - 1;
  if (last > 0xffffffffu)
    return -12;
  // A read across a page boundary needs both pages.
  std::uint32_t const first_page = address & ~Page_mask;
  std::uint32_t const last_page = std::uint32_t(last) & ~Page_mask;
  if (first_page != last_page && make_present(address & ~Fault_access_bits) < 0)
    return -12;
  // Eight bytes at 0x1ffc end at 0x2003: the first page was resolved above through 0x1ff8, and
  // this call takes 0x2000.
  if (make_present(first_page == last_page ? address & ~Fault_access_bits : last_page) < 0)
    return -12;
  std::uint64_t v = 0;
  // Byte by byte into a zeroed value: any alignment, no wider load.
  _memory.read(address, &v, bytes);
  *value = v;
  return 0;
}

long Remote_access::dispatch(long label, std::uint32_t const *mr, unsigned words, unsigned items,
                             std::uint32_t *reply)
{
  if (label != Proto_remote_access)
    return Unknown_proto;
  if (words < 1)
    return Msg_too_short;
  switch (mr[0]) {
  case Remote_read: {
    if (!message_fits(words, items, Read_words))
      return Msg_too_short;
    std::uint64_t v;
    if (long e = read(mr[1], width_byte(mr), &v); e < 0)
      return e;
    reply[0] = std::uint32_t(v);
    reply[1] = std::uint32_t(v >> 32);
    return 0;
  }
  case Remote_write: {
    if (!message_fits(words, items, Write_words))
      return Msg_too_short;
    unsigned long long const v = mr[4] | (std::uint64_t(mr[5]) << 32);
    std::printf("Remote_access::op_write_mem(%lx, %d, %llx): Not yet.\n", (unsigned long)mr[1],
                int(width_byte(mr)), v);
    std::fflush(stdout);
    return Unknown_op;
  }
  case Remote_exit:
    // Even a message that is too short gets no reply here, unlike the other requests.
    if (!message_fits(words, items, Exit_words))
      return No_reply;
    _memory.exit(long(std::int32_t(mr[1])));
    return No_reply;
  default:
    return Unknown_op;
  }
}

}
