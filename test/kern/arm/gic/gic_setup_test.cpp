// Creation of the GIC and the interrupt manager in boot-time memory, over
// host memory as register frames and a booted kernel allocator.

#include "kern/arm/gic_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../fakes/fake_cpu_lock.h"
#include "../../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"
#include "kern/boot_alloc.h"
#include "kern/irq_base.h"
#include "kern/irq_mgr.h"
#include "kern/arm/gic.h"
#include "kern/arm/vectors.h"

namespace {
Irq_handler installed_handler;
}

extern "C" void set_irq_handler(Irq_handler handler) { installed_handler = handler; }

namespace {

struct Test_irq : Irq_base
{
  void switch_mode(bool) override {}
};

struct Gic_setup_test : testing::Test
{
  Kmem_test::Booted booted{64 << 20};
  Boot_alloc mem;  // a fresh list for each case
  std::vector<Unsigned32> dist = std::vector<Unsigned32>(0x10000 / 4);
  std::vector<Unsigned32> cpu_if = std::vector<Unsigned32>(0x2000 / 4);

  void SetUp() override
  {
    fake_cpu_lock_masked = true;
    installed_handler = nullptr;
    Gic::entry_chip = nullptr;
  }

  // Runs the set-up with the type register reporting typer; the console
  // text goes to printed.
  Irq_mgr *setup(Unsigned32 typer)
  {
    dist[Gicd::Typer / 4] = typer;
    testing::internal::CaptureStdout();
    Irq_mgr *m = gic_setup(reinterpret_cast<Address>(dist.data()),
                           reinterpret_cast<Address>(cpu_if.data()), &mem);
    printed = testing::internal::GetCapturedStdout();
    return m;
  }

  // Takes every block of bytes kernel memory still has.
  void exhaust_kernel_memory(Mword bytes)
  {
    testing::internal::CaptureStdout();
    while (void *b = booted->alloc(bytes))
      taken.push_back(b);
    testing::internal::GetCapturedStdout();
  }

  std::string printed;
  std::vector<void *> taken;
};

struct Lines_case
{
  Unsigned32 typer;
  unsigned lines;
};

class Gic_setup_lines : public Gic_setup_test, public testing::WithParamInterface<Lines_case>
{};

INSTANTIATE_TEST_SUITE_P(Lines, Gic_setup_lines, testing::Values(
  Lines_case{0, 32}, Lines_case{4, 160}, Lines_case{31, 1024}));

// The table has one free entry per line although the memory it comes from
// was dirty, and it lies in kernel memory, not in a fixed array.
TEST_P(Gic_setup_lines, pin_table_from_boot_memory_is_free_for_every_line)
{
  Lines_case const &c = GetParam();
  // Leave dirty blocks behind where the boot-time memory will come from.
  for (Mword size : {1024u, 4096u})
    {
      void *b = booted->alloc(size);
      ASSERT_NE(b, nullptr);
      std::memset(b, 0xff, size);
      booted->free(size, b);
    }
  Mword const avail_before = booted->avail();

  Irq_mgr *m = setup(c.typer);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(printed, "GIC: Number of IRQs available at this GIC: " + std::to_string(c.lines) + "\n");
  EXPECT_EQ(m->nr_irqs(), c.lines);
  EXPECT_LT(booted->avail(), avail_before);

  Irq_chip *chip = m->chip(0).chip;
  for (unsigned pin = 0; pin < c.lines; ++pin)
    ASSERT_EQ(chip->irq(pin), nullptr) << pin;

  Test_irq last, beyond;
  EXPECT_TRUE(m->gsi_attach(&last, c.lines - 1, false));
  EXPECT_EQ(chip->irq(c.lines - 1), &last);
  EXPECT_FALSE(m->gsi_attach(&beyond, c.lines, false));
}

TEST_F(Gic_setup_test, chip_becomes_primary_and_entry_chip_with_its_handler)
{
  Irq_mgr *m = setup(4);
  Irq_chip *chip = m->chip(40).chip;
  EXPECT_EQ(m->chip(40).pin, 40u);
  EXPECT_EQ(static_cast<Irq_chip *>(primary_gic()), chip);
  EXPECT_EQ(static_cast<Irq_chip *>(Gic::entry_chip), chip);
  EXPECT_EQ(installed_handler, &Gic::irq_dispatch);
  EXPECT_STREQ(chip->chip_type(), "GIC");
  // The boot CPU's interface is on, with the default priority mask.
  EXPECT_EQ(cpu_if[Gicc::Ctlr / 4], Unsigned32(Gicc::Ctlr_enable));
  EXPECT_EQ(cpu_if[Gicc::Pmr / 4], Unsigned32(Gicc::Default_pmr));
}

// Two chips built one after the other do not share their tables.
TEST_F(Gic_setup_test, each_chip_has_its_own_table)
{
  Irq_mgr *a = setup(4);
  Irq_mgr *b = setup(4);
  Test_irq irq;
  ASSERT_TRUE(a->gsi_attach(&irq, 50, false));
  EXPECT_EQ(b->chip(50).chip->irq(50), nullptr);
}

TEST_F(Gic_setup_test, no_memory_for_the_manager_panics)
{
  exhaust_kernel_memory(1024);
  try
    {
      setup(4);
      FAIL() << "no panic";
    }
  catch (Kernel_panic const &p)
    {
      EXPECT_EQ(std::string(p.what()).rfind("GIC: cannot allocate the interrupt manager", 0), 0u)
        << p.what();
    }
  testing::internal::GetCapturedStdout();
}

TEST_F(Gic_setup_test, no_memory_for_the_pin_table_panics)
{
  // The manager fits into the rest of one block; 1024 lines need 4 KiB more.
  ASSERT_NE(mem.alloc(8), nullptr);
  exhaust_kernel_memory(1024);
  try
    {
      setup(31);
      FAIL() << "no panic";
    }
  catch (Kernel_panic const &p)
    {
      EXPECT_STREQ(p.what(), "GIC: cannot allocate the pin table (4096 bytes)");
    }
  testing::internal::GetCapturedStdout();
}

}
