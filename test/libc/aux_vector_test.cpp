// The aux back-end: what it keeps of the aux vector and what it leaves.

#include <gtest/gtest.h>
#include "aux_vector.h"
#include <q7/kip_clock.h>

// The runtime's KIP address, which the aux back-end replaces.
q7_umword_t q7_kip_address;

namespace {

using Vorq::Aux_entry;
using Vorq::aux;

// The back-end writes to two globals, aux and q7_kip_address. Both are put back before each test,
// so no test sees what an earlier walk took.
class Aux_vector : public ::testing::Test
{
protected:
  void SetUp() override
  {
    aux = Vorq::Aux_values{};
    q7_kip_address = Q7_KIP_DEFAULT_ADDRESS;
  }
};

TEST_F(Aux_vector, an_empty_vector_leaves_the_defaults)
{
  Aux_entry const v[] = {{0, 0}};
  vorq_aux_init(v);
  // The vector is kept by address, not copied, so the array has to outlive its use through aux.
  EXPECT_EQ(aux.vector, v);
  EXPECT_EQ(aux.env, 0u);
  EXPECT_EQ(q7_kip_address, 0xaffff000u);
  EXPECT_EQ(aux.page_size, 4096u);
  EXPECT_EQ(aux.program_headers, 0u);
  EXPECT_EQ(aux.program_header_count, 0u);
}

TEST_F(Aux_vector, program_headers_page_size_environment_and_kip_are_taken)
{
  // Types 3, 5, 6, 241 and 242 each end up in a named value or the KIP address; type 25 has none
  // checked here and is read back from the table at its own index.
  Aux_entry const v[] = {{3, 0x10034}, {5, 7}, {6, 0x10000}, {241, 0x2000},
                         {242, 0xb0000000}, {25, 0x7000}, {0, 0}};
  vorq_aux_init(v);
  EXPECT_EQ(aux.program_headers, 0x10034u);
  EXPECT_EQ(aux.program_header_count, 7u);
  EXPECT_EQ(aux.page_size, 0x10000u);
  EXPECT_EQ(aux.env, 0x2000u);
  EXPECT_EQ(q7_kip_address, 0xb0000000u);
  EXPECT_EQ(aux.table[25].type, 25u);
  EXPECT_EQ(aux.table[25].value, 0x7000u);
}

TEST_F(Aux_vector, large_types_are_ignored_and_a_later_entry_wins)
{
  // Types 40, 240 and 243 must leave no trace, and the second 241 replaces the first. A page size
  // of 0 is not taken, so 4096 stays.
  Aux_entry const v[] = {{241, 0x1000}, {40, 1}, {240, 0x3000}, {243, 5},
                         {241, 0x2000}, {6, 0}, {0, 0}};
  vorq_aux_init(v);
  EXPECT_EQ(aux.env, 0x2000u);
  EXPECT_EQ(q7_kip_address, 0xaffff000u);
  EXPECT_EQ(aux.page_size, 4096u);
  // The two entries of type 241 reach aux.env without leaving a value in the table.
  for (auto const &e : aux.table)
    EXPECT_EQ(e.value, 0u);
}

// Both walks run inside one test, with no SetUp between them, so the zeros show that vorq_aux_init
// itself drops what the first walk found.
TEST_F(Aux_vector, the_table_starts_empty_on_every_walk)
{
  Aux_entry const first[] = {{3, 0x10034}, {5, 7}, {0, 0}};
  Aux_entry const second[] = {{6, 8192}, {0, 0}};
  vorq_aux_init(first);
  vorq_aux_init(second);
  EXPECT_EQ(aux.program_headers, 0u);
  EXPECT_EQ(aux.program_header_count, 0u);
  EXPECT_EQ(aux.page_size, 8192u);
}

} // namespace
