// The GIC driver's decisions against a model of the distributor and the CPU
// interface: trigger modes, the pin table, dispatch, start-up and IPIs.

#include <gtest/gtest.h>

#include "../../fakes/fake_cpu_lock.h"
#include "fake_gic.h"
#include "kernel_shim.h"
#include "kern/irq_base.h"
#include "kern/irq_mgr.h"
#include "kern/arm/gic.h"

namespace {

// Runs the GICv2 driver over in-memory models of its two register frames and compares the register
// writes, the pin table and the handler calls with what each case expects. The fixture brings the
// driver up in boot order and then clears the write log, so its tests see just their own writes.
// The start-up and IPI tests build the driver by hand instead, because they check start-up itself
// or vary what the registers report. The fake lock's mask flag and Gic::entry_chip outlive a test,
// so the fixture sets the first anew each time and the dispatch test sets the second before it
// dispatches.
struct Test_irq : Irq_base
{
  Test_irq()
  {
    // The cast holds because this constructor installs the handler only on a Test_irq. The handler
    // sends no end of interrupt, so an EOI seen after a dispatch came from the driver.
    handler = [](Irq_base *i, void *up) {
      EXPECT_EQ(up, nullptr);
      ++static_cast<Test_irq *>(i)->hits;
    };
  }
  void switch_mode(bool is_edge) override { modes.push_back(is_edge); }

  int hits = 0;
  std::vector<bool> modes;
};

class Gic_fixture : public testing::Test
{
protected:
  // The order matters: init_dist() yields the line count that init_pins() needs, and the CPU
  // interface comes last. With the model's default type value 4 the count is 32 * (4 + 1) = 160.
  void SetUp() override
  {
    fake_cpu_lock_masked = true;
    lines = gic.init_dist();
    gic.init_pins(table.data(), lines);
    gic.init_cpu(0, false);
    dist.log.clear();
  }

  // Both models stand before gic because members are constructed in declaration order and gic is
  // built from them.
  Fake_gicd dist;
  Fake_gicc cpu_if;
  Gic_v2 gic{dist, cpu_if};
  unsigned lines = 0;
  // Sized for 1024 lines, the most the type register can report; zeroed entries mean free pins.
  std::vector<Mword> table = std::vector<Mword>(1024);
};

struct Mode_case
{
  Mword pin, mode;
  int result;
  int field;   // ICFGR field afterwards, -1: unchanged from the preset
};

class Gic_mode : public Gic_fixture, public testing::WithParamInterface<Mode_case>
{};

// The cases include both ends of the settable range: pin 16 is the first that is not an SGI, and
// 159 is the last of the 160 lines, with its field in the top two bits of its word.
INSTANTIATE_TEST_SUITE_P(Modes, Gic_mode, testing::Values(
  Mode_case{40, 3, 0, 0},        // level
  Mode_case{40, 1, 0, 2},        // edge
  Mode_case{40, 5, 0, 2},        // edge, other polarity acts as edge
  Mode_case{40, 7, 0, 0},        // level, other polarity acts as level
  Mode_case{40, 9, -22, -1},     // bit 3 refused
  Mode_case{40, 0xf, -22, -1},
  Mode_case{40, 2, 0, -1},       // no change asked
  Mode_case{5, 3, -22, -1},      // an SGI
  Mode_case{16, 1, 0, 2},        // the first PPI may be set
  Mode_case{159, 1, 0, 2}));

TEST_P(Gic_mode, set_mode)
{
  Mode_case const &c = GetParam();
  // Preset the pin to the field value 1, which set_mode never writes.
  Mword reg = Gicd::Icfgr + c.pin / 16 * 4;
  // One configuration word holds 16 pins of two bits each. Pin 40 lies in the word at offset 8,
  // bits 16 and 17, so a write that did not preserve the rest of the word would show up in the
  // neighbours' fields.
  dist.words[reg] = 0x55555555;
  EXPECT_EQ(gic.set_mode(c.pin, c.mode), c.result);
  EXPECT_EQ(dist.icfgr_field(c.pin), c.field < 0 ? 1u : unsigned(c.field));
  // Neighbouring pins keep their fields.
  for (unsigned p = c.pin / 16 * 16; p < c.pin / 16 * 16 + 16; ++p)
    if (p != c.pin)
      {
        EXPECT_EQ(dist.icfgr_field(p), 1u) << p;
      }
}

TEST_F(Gic_fixture, set_mode_restores_interrupt_state)
{
  // The fixture leaves interrupts masked; starting unmasked here is what reveals a set_mode() that
  // fails to restore the earlier state.
  fake_cpu_lock_masked = false;
  EXPECT_EQ(gic.set_mode(40, 1), 0);
  EXPECT_FALSE(fake_cpu_lock_masked);
}

TEST_F(Gic_fixture, edge_triggered_reads_the_configuration)
{
  EXPECT_FALSE(gic.is_edge_triggered(40));   // start-up made every SPI level
  gic.set_mode(40, 1);
  EXPECT_TRUE(gic.is_edge_triggered(40));
  // Gives pins 0 to 15 the field value 2, which reads as edge on other lines, so the answer for
  // pin 3 cannot come from the register alone.
  dist.words[Gicd::Icfgr] = 0xaaaaaaaa;
  EXPECT_FALSE(gic.is_edge_triggered(3));    // SGIs count as level
}

TEST_F(Gic_fixture, attach_binds_once)
{
  Test_irq a, b;
  EXPECT_TRUE(gic.attach(&a, 40, false));
  EXPECT_EQ(a.chip, &gic);
  EXPECT_EQ(a.pin, 40u);
  EXPECT_EQ(gic.irq(40), &a);
  EXPECT_FALSE(gic.attach(&b, 40, false));
  EXPECT_EQ(gic.irq(40), &a);
  // The count itself is the first pin out of range.
  EXPECT_FALSE(gic.attach(&b, lines, false));
  // Without the init argument, attaching changes only the table and the object: no mode switch and
  // no distributor write.
  EXPECT_TRUE(a.modes.empty());
  EXPECT_TRUE(dist.log.empty());
}

TEST_F(Gic_fixture, attach_with_init_sets_handler_mode_and_mask)
{
  Test_irq level_masked, edge_unmasked;
  edge_unmasked.flags = Irq_base::F_enabled;
  // The mode is set before attaching because attach() with init passes the line's configured
  // trigger to switch_mode().
  gic.set_mode(41, 1);
  // Enabled behind the driver's back, so that the attach has something to mask.
  dist.enabled[40] = true;
  EXPECT_TRUE(gic.attach(&level_masked, 40, true));
  EXPECT_TRUE(gic.attach(&edge_unmasked, 41, true));
  EXPECT_EQ(level_masked.modes, std::vector<bool>{false});
  EXPECT_EQ(edge_unmasked.modes, std::vector<bool>{true});
  EXPECT_FALSE(dist.enabled[40]);
  EXPECT_TRUE(dist.enabled[41]);
}

TEST_F(Gic_fixture, per_cpu_line_attached_again_keeps_the_table)
{
  Test_irq tick;
  EXPECT_TRUE(gic.attach(&tick, 26, true));
  dist.log.clear();
  // Repeating the attach with the same object succeeds on a private line, but it neither switches
  // the mode again nor writes to the distributor.
  EXPECT_TRUE(gic.attach(&tick, 26, true));
  EXPECT_EQ(tick.modes.size(), 1u);
  EXPECT_TRUE(dist.log.empty());
  // Not for a shared line.
  Test_irq spi;
  EXPECT_TRUE(gic.attach(&spi, 50, false));
  EXPECT_FALSE(gic.attach(&spi, 50, false));
}

TEST_F(Gic_fixture, reserve_and_unbind)
{
  Test_irq a;
  EXPECT_TRUE(gic.reserve(60));
  EXPECT_FALSE(gic.reserve(60));
  EXPECT_FALSE(gic.reserve(lines));
  EXPECT_EQ(gic.irq(60), nullptr);          // the marker is no object
  EXPECT_FALSE(gic.attach(&a, 60, false));

  ASSERT_TRUE(gic.attach(&a, 61, false));
  dist.enabled[61] = true;
  gic.unbind(&a);
  EXPECT_FALSE(dist.enabled[61]);
  EXPECT_EQ(gic.irq(61), nullptr);
  // Unbinding also detaches the object from the chip, and the freed pin can then be bound again.
  EXPECT_EQ(a.chip, &default_irq_chip);
  EXPECT_EQ(a.pin, 0u);
  EXPECT_TRUE(gic.attach(&a, 61, false));
}

TEST_F(Gic_fixture, masking_needs_interrupts_disabled)
{
  fake_cpu_lock_masked = false;
  for (auto op : {&Gic::mask, &Gic::unmask, &Gic::mask_and_ack})
    {
      try
        {
          (gic.*op)(40);
          ADD_FAILURE() << "no assertion";
        }
      catch (Kernel_assertion const &a)
        {
          EXPECT_EQ(a.expr, "cpu_lock.test()");
        }
    }
}

TEST_F(Gic_fixture, mask_unmask_ack_registers)
{
  gic.unmask(40);
  EXPECT_TRUE(dist.enabled[40]);
  gic.mask_and_ack(40);
  EXPECT_FALSE(dist.enabled[40]);
  gic.ack(41);
  EXPECT_EQ(cpu_if.eoi, (std::vector<uint32_t>{40, 41}));
  // Pin 40 is bit 40 - 32 = 8 of the second enable word, hence offset 4. The two acknowledgements
  // add nothing to this log because they go to the CPU interface.
  EXPECT_EQ(dist.log, (std::vector<Reg_write>{{Gicd::Isenabler + 4, 1u << 8},
                                              {Gicd::Icenabler + 4, 1u << 8}}));
}

struct Dispatch_case
{
  char const *what;
  uint32_t iar;
  Mword bound_pin;         // ~0: nothing bound
  std::vector<uint32_t> eoi;
  int hits;
};

class Gic_dispatch : public Gic_fixture, public testing::WithParamInterface<Dispatch_case>
{};

// An acknowledge value carries the interrupt number in its low ten bits and, for an SGI, the
// sending CPU above them: 0x402 is SGI 2 from CPU 1. The EOI must return the whole value, and
// numbers 1020 and 1023 get none.
INSTANTIATE_TEST_SUITE_P(Cases, Gic_dispatch, testing::Values(
  Dispatch_case{"spurious", 0x3ff, 40, {}, 0},
  Dispatch_case{"spurious_1020", 0x3fc, 40, {}, 0},
  Dispatch_case{"sgi_from_cpu1", 0x402, 2, {0x402}, 1},
  Dispatch_case{"unbound_sgi_gets_one_eoi", 0x402, ~Mword(0), {0x402}, 0},
  Dispatch_case{"unbound_spi", 58, ~Mword(0), {58}, 0},
  Dispatch_case{"bound_spi_left_to_handler", 58, 58, {}, 1},
  Dispatch_case{"bound_ppi", 26, 26, {}, 1},
  Dispatch_case{"other_pin_bound", 59, 58, {59}, 0}),
  [](auto const &info) { return std::string(info.param.what); });

TEST_P(Gic_dispatch, dispatch)
{
  Dispatch_case const &c = GetParam();
  Test_irq obj;
  if (c.bound_pin != ~Mword(0))
    {
      ASSERT_TRUE(gic.attach(&obj, c.bound_pin, false));
    }
  cpu_if.pending.push_back(c.iar);
  // irq_dispatch() is static and finds its chip through this pointer, so it has to be set first.
  Gic::entry_chip = &gic;
  Gic::irq_dispatch(nullptr);
  EXPECT_EQ(cpu_if.eoi, c.eoi);
  EXPECT_EQ(obj.hits, c.hits);
  EXPECT_TRUE(cpu_if.pending.empty());
}

TEST_F(Gic_fixture, acknowledge_ends_sgis_at_once)
{
  cpu_if.pending = {0x401, 58};
  EXPECT_EQ(gic.acknowledge(), 1u);
  EXPECT_EQ(gic.acknowledge(), 58u);
  EXPECT_EQ(cpu_if.eoi, std::vector<uint32_t>{0x401});
}

TEST(Gic_start, only_private_lines_writes_no_spi_register)
{
  Fake_gicd dist;
  Fake_gicc cpu_if;
  dist.typer = 0;
  Gic_v2 gic{dist, cpu_if};
  EXPECT_EQ(gic.init_dist(), 32u);
  EXPECT_EQ(dist.log, (std::vector<Reg_write>{{Gicd::Ctlr, 0}, {Gicd::Ctlr, 1}}));
}

TEST(Gic_start, shared_lines_level_low_priority_disabled_to_boot_cpu)
{
  Fake_gicd dist;
  Fake_gicc cpu_if;
  // The low five bits are 4, which gives 160 lines; the higher bit must not affect the count.
  dist.typer = 0x404;   // 160 lines, as the board reports
  for (unsigned p = 32; p < 160; ++p)
    dist.enabled[p] = true;
  // Covers pins 32 to 47 with the field value 3, so start-up has to clear it to make them
  // level-triggered.
  dist.words[Gicd::Icfgr + 8] = 0xffffffff;
  Gic_v2 gic{dist, cpu_if};
  EXPECT_EQ(gic.init_dist(), 160u);
  for (unsigned p = 32; p < 160; ++p)
    {
      EXPECT_FALSE(dist.enabled[p]) << p;
      EXPECT_EQ(dist.icfgr_field(p), 0u) << p;
      EXPECT_EQ(dist.read8(Gicd::Ipriorityr + p), 0xa0) << p;
      // The target register reads as zero here: the boot CPU's bit is used.
      EXPECT_EQ(dist.read8(Gicd::Itargetsr + p), 1) << p;
    }
  EXPECT_EQ(dist.words[Gicd::Igroupr + 4], 0u);
  EXPECT_EQ(dist.words[Gicd::Ctlr], 1u);
  // The distributor is switched on before the targets are written.
  auto on = std::find(dist.log.begin(), dist.log.end(), Reg_write{Gicd::Ctlr, 1});
  auto first_target = std::find_if(dist.log.begin(), dist.log.end(), [](Reg_write const &w) {
    return w.offset >= Gicd::Itargetsr && w.offset < Gicd::Icfgr;
  });
  // If the switch-on were missing, the first iterator would be the end and this would fail. The
  // target checks in the loop above show that there is a target write to compare with.
  EXPECT_LT(on, first_target);
}

TEST(Gic_start, cpu_interface_and_banked_lines)
{
  Fake_gicd dist;
  Fake_gicc cpu_if;
  Gic_v2 gic{dist, cpu_if};
  gic.init_dist();
  // All private lines start enabled, so the check proves that init_cpu() disables the others as
  // well as leaving SGIs 1 to 4 on.
  for (unsigned p = 0; p < 32; ++p)
    dist.enabled[p] = true;
  gic.init_cpu(0, false);
  for (unsigned p = 0; p < 32; ++p)
    EXPECT_EQ(dist.enabled[p], p >= 1 && p <= 4) << p;
  EXPECT_EQ(cpu_if.words[Gicc::Ctlr], 1u);
  EXPECT_EQ(cpu_if.words[Gicc::Pmr], 0xf0u);
  EXPECT_EQ(dist.read8(Gicd::Ipriorityr + 26), 0xa0);

  // Resuming touches only the CPU interface.
  dist.log.clear();
  // Emptied so that the priority mask found afterwards must have been written by the resume.
  cpu_if.words.clear();
  gic.init_cpu(0, true);
  EXPECT_TRUE(dist.log.empty());
  EXPECT_EQ(cpu_if.words[Gicc::Pmr], 0xf0u);
}

struct Ipi_case
{
  uint8_t own_target;      // what ITARGETSR0 reads on the CPU
  unsigned cpu;
  uint32_t sgir;           // written by send_ipi(cpu, 2)
};

class Gic_ipi : public testing::TestWithParam<Ipi_case>
{};

INSTANTIATE_TEST_SUITE_P(Targets, Gic_ipi, testing::Values(
  Ipi_case{0x00, 0, 0x00010002},   // uniprocessor GIC: still reaches CPU 0
  Ipi_case{0x01, 0, 0x00010002},
  Ipi_case{0x02, 1, 0x00020002},
  Ipi_case{0x00, 3, 0x00080002}));

TEST_P(Gic_ipi, ipi_reaches_the_cpu)
{
  Ipi_case const &c = GetParam();
  Fake_gicd dist;
  Fake_gicc cpu_if;
  // Set before init_cpu(), which runs as the CPU whose target byte this is. Where the byte reads
  // zero, the target falls back to the CPU number: CPU 3 gives 1 << 3, shifted to bit 16 as
  // 0x00080000.
  dist.own_target = c.own_target;
  Gic_v2 gic{dist, cpu_if};
  gic.init_cpu(c.cpu, false);
  gic.send_ipi(c.cpu, 2);
  gic.send_ipi_others(3);
  gic.send_ipi_raw(4, 0x00020000);
  // Bits 16 to 23 list the target CPUs and the low bits hold the SGI number. Bit 24 selects every
  // CPU but the sender, so that request needs no list.
  EXPECT_EQ(dist.sgir, (std::vector<uint32_t>{c.sgir, 0x01000003, 0x00020004}));
}

TEST_F(Gic_fixture, priorities_and_priority_mask)
{
  gic.set_priority(70, 0x30);
  EXPECT_EQ(gic.get_priority(70), 0x30);
  // Priorities are one byte per line, so the neighbour keeps its start-up value.
  EXPECT_EQ(gic.get_priority(71), 0xa0);
  gic.set_pmr(0x80);
  EXPECT_EQ(gic.get_pmr(), 0x80u);
  EXPECT_EQ(gic.version(), 2u);
  EXPECT_STREQ(gic.chip_type(), "GIC");
}

TEST_F(Gic_fixture, offline_cpu_hands_its_lines_to_cpu_0)
{
  // CPU 1's lines: 40 and 45; CPU 0 gets them.
  dist.own_target = 0x02;
  gic.init_cpu(1, false);
  dist.own_target = 0x01;
  gic.init_cpu(0, false);
  gic.set_cpu(40, 1);
  gic.set_cpu(45, 1);
  gic.cpu_offline(1);
  EXPECT_EQ(dist.read8(Gicd::Itargetsr + 40), 1);
  EXPECT_EQ(dist.read8(Gicd::Itargetsr + 45), 1);
  EXPECT_EQ(cpu_if.words[Gicc::Ctlr], 0u);
}

TEST_F(Gic_fixture, manager_maps_gsis_to_pins)
{
  Irq_mgr_single_chip mgr(&gic);
  Test_irq a;
  EXPECT_EQ(mgr.nr_irqs(), 160u);
  EXPECT_EQ(mgr.legacy_to_gsi(58), 58u);
  EXPECT_EQ(mgr.nr_msis(), 0u);
  EXPECT_EQ(mgr.msi_info(0, nullptr, nullptr), -38);
  EXPECT_TRUE(mgr.gsi_attach(&a, 58, false));
  EXPECT_EQ(gic.irq(58), &a);
  // GSIs map to pins one to one, so 160 is just past the last line.
  EXPECT_FALSE(mgr.gsi_attach(&a, 160, false));
}

}
