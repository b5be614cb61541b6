// A vCPU's virtual interrupts against the four list registers of a model of
// GICH: injection, re-raise while held, fill order, completion, retraction,
// and the rule for the virtual timer's pin.

#include "kern/arm/vcpu_irqs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_gich.h"
#include "kernel_shim.h"

namespace {

// A record that writes down what was done to it.
struct Test_virq final : Virq
{
  Test_virq(std::string name, Unsigned32 w, std::vector<std::string> *log) : name(name), w(w), log(log) {}
  void delivered() override { log->push_back("delivered " + name); }
  void completed() override { log->push_back("completed " + name); }
  Unsigned32 word() override { return w; }

  std::string name;
  Unsigned32 w;
  std::vector<std::string> *log;
};

struct Vcpu_irqs_test : testing::Test
{
  void SetUp() override
  {
    gich.regs[Vgic::Vtr] = 0x90000003;
    gich.regs[Vgic::Elsr0] = 0xf;
    gich.elsr_follows_lrs = true;
    vgic.init_state(&s);
  }

  std::vector<std::string> names(Virq_list const &l)
  {
    std::vector<std::string> out;
    for (Virq *r = l.front(); r; r = l.after(r))
      out.push_back(static_cast<Test_virq *>(r)->name);
    return out;
  }

  // Puts r into a list register of the live interface.
  void in_lr(Test_virq &r)
  {
    ASSERT_EQ(irqs.inject(&vgic, &s, &r, r.w, true, true), Vcpu_irqs::In_lr);
  }

  std::vector<std::string> log;
  Fake_gich gich;
  Vgic vgic{ &gich, 0x00a06000 };
  Vgic_state s{};
  Vcpu_irqs irqs;
  Test_virq a{ "a", 40, &log }, b{ "b", 41, &log }, c{ "c", 42, &log }, d{ "d", 43, &log },
      e{ "e", 44, &log };
};

TEST_F(Vcpu_irqs_test, InjectionGoesWhereTheGuestCanTakeIt)
{
  // Not running its guest: it waits, nothing touches the interface.
  EXPECT_EQ(irqs.inject(&vgic, &s, &a, a.w, false, false), Vcpu_irqs::Waits_for_guest);
  EXPECT_EQ(names(irqs.pending()), std::vector<std::string>{ "a" });
  EXPECT_EQ(a.lr, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(gich.writes, 0u);

  // Running with a free register: in it at once, and the record is told.
  in_lr(b);
  EXPECT_EQ(b.lr, 1);
  EXPECT_EQ(gich.regs[Fake_gich::lr(0)], Vgic::lr_value(41));
  EXPECT_EQ(names(irqs.in_lrs()), std::vector<std::string>{ "b" });
  EXPECT_EQ(log, std::vector<std::string>{ "delivered b" });

  // No free register: pending behind the others.
  for (unsigned n = 1; n < Vgic::Nr_lrs; ++n)
    gich.write32(Fake_gich::lr(n), Vgic::Lr_active);
  EXPECT_EQ(irqs.inject(&vgic, &s, &c, c.w, true, true), Vcpu_irqs::Waits_for_lr);
  EXPECT_EQ(names(irqs.pending()), (std::vector<std::string>{ "a", "c" }));
}

TEST_F(Vcpu_irqs_test, ARecordRaisedWhileHeldComesBackOnceItEnds)
{
  in_lr(a);
  EXPECT_EQ(irqs.inject(&vgic, &s, &a, a.w, true, true), Vcpu_irqs::Raised_again);
  EXPECT_EQ(a.queued, 1);
  EXPECT_EQ(names(irqs.in_lrs()), std::vector<std::string>{ "a" });
  // Raising it a third time before it ends is a kernel fault.
  EXPECT_THROW(irqs.inject(&vgic, &s, &a, a.w, true, true), Kernel_assertion);

  // The guest ends it: completed, and pending again for the next fill.
  irqs.complete(1u << (a.lr - 1));
  gich.write32(Fake_gich::lr(0), 0);
  EXPECT_EQ(a.lr, 0);
  EXPECT_EQ(a.queued, 0);
  EXPECT_TRUE(irqs.in_lrs().empty());
  EXPECT_EQ(names(irqs.pending()), std::vector<std::string>{ "a" });
  irqs.fill(&vgic, &s);
  EXPECT_EQ(a.lr, 1);
  EXPECT_EQ(log, (std::vector<std::string>{ "delivered a", "completed a", "delivered a" }));
}

TEST_F(Vcpu_irqs_test, FillTakesPendingRecordsInTheirOrderWhileRegistersAreFree)
{
  for (Test_virq *r : { &a, &b, &c, &d, &e })
    irqs.inject(&vgic, &s, r, r->w, false, false);
  gich.regs[Vgic::Elsr0] = 0xa;  // registers 1 and 3 free
  irqs.fill(&vgic, &s);
  EXPECT_EQ(a.lr, 2);
  EXPECT_EQ(b.lr, 4);
  irqs.fill(&vgic, &s);  // none free: nothing moves
  EXPECT_EQ(names(irqs.in_lrs()), (std::vector<std::string>{ "a", "b" }));
  EXPECT_EQ(names(irqs.pending()), (std::vector<std::string>{ "c", "d", "e" }));
  EXPECT_EQ(log, (std::vector<std::string>{ "delivered a", "delivered b" }));
  EXPECT_EQ(gich.regs[Fake_gich::lr(1)], Vgic::lr_value(40));
  EXPECT_EQ(gich.regs[Fake_gich::lr(3)], Vgic::lr_value(41));
}

TEST_F(Vcpu_irqs_test, FourRegistersThenTheFifthWaitsForACompletion)
{
  for (Test_virq *r : { &a, &b, &c, &d })
    in_lr(*r);
  EXPECT_EQ(irqs.inject(&vgic, &s, &e, e.w, true, true), Vcpu_irqs::Waits_for_lr);
  EXPECT_EQ((std::vector<int>{ a.lr, b.lr, c.lr, d.lr }), (std::vector<int>{ 1, 2, 3, 4 }));

  // c and a end; their registers go, and the fill gives e the lowest.
  irqs.complete(0x5);
  gich.regs[Vgic::Elsr0] = 0x5;  // the guest's ends emptied them
  EXPECT_EQ(names(irqs.in_lrs()), (std::vector<std::string>{ "b", "d" }));
  irqs.fill(&vgic, &s);
  EXPECT_EQ(e.lr, 1);
  EXPECT_TRUE(irqs.pending().empty());
  EXPECT_EQ(names(irqs.in_lrs()), (std::vector<std::string>{ "b", "d", "e" }));
}

TEST_F(Vcpu_irqs_test, RetractAnswersWhereTheRecordWasAndWhatBecameOfIt)
{
  enum Where { Free, Pending, Lr_pending, Lr_active, Lr_active_queued };
  struct Case
  {
    Where where;
    bool force;
    Vcpu_irqs::Retracted result;
    bool still_in_lr;
  };
  Case const cases[] = {
    { Free, false, Vcpu_irqs::Was_free, false },
    { Pending, false, Vcpu_irqs::From_pending, false },
    { Lr_pending, false, Vcpu_irqs::From_lr, false },
    { Lr_pending, true, Vcpu_irqs::From_lr, false },
    { Lr_active, false, Vcpu_irqs::Left_active, true },
    { Lr_active, true, Vcpu_irqs::Forced_active, false },
    { Lr_active_queued, false, Vcpu_irqs::Left_active, true },
    { Lr_active_queued, true, Vcpu_irqs::Forced_requeued, false },
  };
  for (Case const &k : cases)
    {
      Vcpu_irqs lists;
      Vgic_state st{};
      vgic.init_state(&st);
      Test_virq r{ "r", 50, &log };
      if (k.where == Pending)
        lists.inject(&vgic, &st, &r, r.w, false, false);
      if (k.where >= Lr_pending)
        {
          ASSERT_EQ(lists.inject(&vgic, &st, &r, r.w, true, false), Vcpu_irqs::In_lr);
        }
      if (k.where >= Lr_active)
        st.lr[r.lr - 1] |= Vgic::Lr_active;
      if (k.where == Lr_active_queued)
        lists.inject(&vgic, &st, &r, r.w, true, false);

      SCOPED_TRACE(testing::Message() << "where " << k.where << " force " << k.force);
      EXPECT_EQ(lists.retract(&vgic, &st, &r, false, k.force), k.result);
      EXPECT_EQ(r.in_list(), k.still_in_lr);
      EXPECT_EQ(r.lr != 0, k.still_in_lr);
      EXPECT_EQ(lists.in_lrs().empty(), !k.still_in_lr);
      EXPECT_TRUE(lists.pending().empty());
      // Left in place it keeps its re-raise; taken out it forgets it.
      EXPECT_EQ(r.queued, k.where == Lr_active_queued && k.still_in_lr);
      // The kernel lets go of the register exactly when the record leaves it.
      if (k.where >= Lr_pending)
        {
          EXPECT_EQ(st.kernel_mask, k.still_in_lr ? 1u : 0u);
        }
    }
}

TEST(Vtimer_word, PinUnmaskedAndBusyRules)
{
  using W = Vtimer_word;
  struct Case
  {
    Unsigned32 w;
    bool unmasked, busy;
  };
  Case const cases[] = {
    { 0, true, false },                                          // upcalls
    { W::Pending | W::Active | W::Guest_enabled, true, false },  // upcalls, state bits ignored
    { W::Via_vgic, false, false },                               // guest has it disabled
    { W::Via_vgic | W::Pending, false, false },
    { W::Via_vgic | W::Guest_enabled, true, false },             // waiting for the next one
    { W::Via_vgic | W::Guest_enabled | W::Pending, false, true },
    { W::Via_vgic | W::Guest_enabled | W::Active, false, true },
    { W::Via_vgic | W::Active, false, true },                    // in service though disabled since
    { W::Via_vgic | W::Guest_enabled | W::Pending | W::Active, false, true },
  };
  for (Case const &c : cases)
    {
      EXPECT_EQ(W::pin_unmasked(c.w | 0x1b), c.unmasked) << std::hex << c.w;
      EXPECT_EQ(W::busy(c.w | 0x1b), c.busy) << std::hex << c.w;
    }
}

}
