#pragma once
// A log-event table like the kernel's: 72 descriptors of the 23 events,
// their trace points interleaved as code would place them, each patching
// a byte of a fake code array.

#include <gtest/gtest.h>

#include "kmon/tbuf_log_events.h"

class Log_events : public testing::Test
{
protected:
  enum : unsigned { Points = 72 };
  void SetUp() override;

  Tbuf_log_event descs[Points];
  Unsigned8 code[Points];
};

// The table tbuf_log_events() answers.
extern Tbuf_log_events fake_log_events;
