// What a capability selector names, in the entry's order of resolution.

#include <gtest/gtest.h>

#include "kern/invoke_target.h"

namespace {

struct Sel_case
{
  Mword selector;
  Invoke_target::Kind kind;
  Mword index;
};

using K = Invoke_target::Kind;

class Invoke_target_test : public ::testing::TestWithParam<Sel_case> {};

TEST_P(Invoke_target_test, decodes)
{
  Sel_case const c = GetParam();
  Invoke_target const t = Invoke_target::decode(c.selector);
  EXPECT_EQ(t.kind, c.kind) << std::hex << c.selector;
  EXPECT_EQ(t.kind == K::Slot ? t.index : 0, c.index) << std::hex << c.selector;
}

INSTANTIATE_TEST_SUITE_P(Selectors, Invoke_target_test, ::testing::Values(
  Sel_case{ 0x00000003, K::Slot, 0 },
  Sel_case{ 0x00004003, K::Slot, 4 },
  Sel_case{ 0x00008007, K::Slot, 8 },
  Sel_case{ 0x3ffff001, K::Slot, 0x3ffff },     // the last index
  Sel_case{ 0x40000000, K::Invalid, 0 },        // index bits above bit 29
  Sel_case{ 0x80001003, K::Invalid, 0 },
  Sel_case{ 0xfffff802, K::Self, 0 },           // a timed sleep on oneself
  Sel_case{ 0xfffff800, K::Self, 0 },           // the invalid handle is the self selector
  Sel_case{ 0x00000806, K::Self, 0 },
  Sel_case{ 0x00000009, K::Reply, 0 },
  Sel_case{ 0x0000000f, K::Reply, 0 },
  Sel_case{ 0x00000809, K::Reply, 0 },          // bit 3 before bit 11
  Sel_case{ 0x40000008, K::Reply, 0 }));        // and before the index check

}
