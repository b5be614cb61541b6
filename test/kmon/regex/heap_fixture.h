#pragma once
// The debugger's heap over a page-aligned buffer of the test's, fresh for
// every test.

#include <gtest/gtest.h>

#include "kmon/simple_heap.h"

class Heap_test : public ::testing::Test
{
protected:
  void SetUp() override;

  char *mem();
  Kmon_heap &heap() { return kmon_heap(); }
};
