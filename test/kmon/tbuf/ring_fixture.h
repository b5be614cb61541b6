#pragma once
// A trace buffer of a chosen size on the heap, with a clock the test sets.

#include <gtest/gtest.h>

#include <vector>

#include "kmon/tbuf.h"

extern Unsigned64 fake_clock;

class Ring : public testing::Test
{
protected:
  void use(Unsigned32 count);
  // Reserves and commits a record of type and cpu.
  Tbuf_record *write(Unsigned8 type = Tbuf_ke, Unsigned8 cpu = 0);
  void TearDown() override;

  std::vector<Tbuf_record> storage;
};
