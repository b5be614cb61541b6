#include <gtest/gtest.h>

#include "q7/ipc.h"

namespace {

q7_utcb with_error(q7_umword_t e)
{
  q7_utcb u{};
  u.error = e;
  return u;
}

}

// -2000 minus the phase and kind bits; the bits above them do not count.
TEST(Ipc_result, failed_ipc_codes)
{
  struct Case
  {
    q7_umword_t error;
    long code;
  } const cases[] = {
    { 0x02, -2002 },   // send, timeout
    { 0x03, -2003 },   // receive, timeout
    { 0x04, -2004 },   // send, not existent
    { 0x05, -2005 },   // receive, not existent
    { 0x11, -2017 },   // receive, map failed
    { 0xffffff03, -2003 },
    { 0x1f, -2031 },
  };
  for (Case const &c : cases)
    {
      q7_utcb u = with_error(c.error);
      EXPECT_EQ(c.code, Q7::ipc_error_code(&u)) << c.error;
      EXPECT_EQ(c.code, Q7::result_code(Q7_MSGTAG_ERROR | 0x00050000, &u));
      EXPECT_EQ(c.code, Q7::reply_code(Q7_MSGTAG_ERROR, &u, 3));
    }
}

TEST(Ipc_result, reply_codes)
{
  q7_utcb u = with_error(0x3);
  struct Case
  {
    q7_msgtag_t tag;
    unsigned words;
    long code;
  } const cases[] = {
    { q7_msgtag(-22, 4, 0, 0), 4, -22 },
    { q7_msgtag(5, 2, 0, 0), 2, 5 },
    { q7_msgtag(5, 1, 0, 0), 2, -1001 },
    { q7_msgtag(0, 2, 31, 0), 2, 0 },
    { q7_msgtag(0, 2, 32, 0), 2, -1001 },
  };
  for (Case const &c : cases)
    EXPECT_EQ(c.code, Q7::reply_code(c.tag, &u, c.words)) << std::hex << c.tag;
}
