// The interrupt-controller object's decoding over a fake chip of 64 pins:
// info, MSI info, masking of user-controlled pins only, set mode, platform
// control and its rights, and the error replies.

#include "kern/icu.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "../kobject/test_kobjects.h"
#include "reply_tags.h"

namespace {

using namespace Reply_tags;

enum : Mword
{
  All_rights = 3,
  Ask_only = 1,                // rights bit 1 stripped
  Reset_exit = 42,             // the fake restart's exit status
  Nr_pins = 64,
  Kernel_pin = 26,             // like the tick
  User_pin = 40,
};

// Records what the controller was asked to do to its pins.
class Recording_chip final : public Irq_chip_pins
{
public:
  // The member initialiser has already zeroed pins when this body runs, so init_pins() has the
  // last word on their contents.
  Recording_chip() { init_pins(pins, Nr_pins); }
  // The calls are logged as text, so a test can compare the operation, the pin and the order in
  // one step.
  void mask(Mword pin) override { log.push_back("mask " + std::to_string(pin)); }
  void unmask(Mword pin) override { log.push_back("unmask " + std::to_string(pin)); }
  void ack(Mword) override {}
  void mask_and_ack(Mword) override {}
  int set_mode(Mword pin, Mword mode) override
  {
    log.push_back("mode " + std::to_string(pin) + " " + std::to_string(mode));
    return 0;
  }
  // The user pin alone reports level triggering, whatever mode was set before.
  // SetModeOfAUserPinSwitchesItsHandler depends on this answer.
  bool is_edge_triggered(Mword pin) const override { return pin != User_pin; }
  bool set_cpu(Mword, unsigned) override { return true; }
  void unbind(Irq_base *) override {}
  char const *chip_type() const override { return "test"; }

  Mword pins[Nr_pins] = {};
  std::vector<std::string> log;
};

// An interrupt whose user_controlled() answer is chosen at construction and which keeps the modes
// it was switched to.
class Test_irq final : public Irq_base
{
public:
  explicit Test_irq(bool user) : user(user) {}
  void switch_mode(bool is_edge) override { modes.push_back(is_edge); }
  bool user_controlled() const override { return user; }
  bool user;
  std::vector<bool> modes;
};

class Icu_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The manager is installed before the controller object exists and before a request can look
    // up a pin.
    Irq_mgr::mgr = &mgr;
    // Built in raw storage, so TearDown() has to call the destructor by hand.
    icu = new (storage) Icu;
    // Pins 26 and 40 are now occupied and the other 62 stay empty, which the tests use as a third
    // kind of pin.
    chip.attach(&kernel_irq, Kernel_pin, false);
    chip.attach(&user_irq, User_pin, false);
  }

  void TearDown() override
  {
    icu->~Icu();
    // The manager is a member of this fixture, so the global pointer must not outlive it.
    Irq_mgr::mgr = nullptr;
  }

  // Sends one request and returns the reply tag; reply words go to out. The words are padded with
  // zeros to 64, so a tag that announces more words than a test spelled out still reads defined
  // memory.
  Mword call(Unsigned8 rights, Mword t, std::vector<Mword> words)
  {
    words.resize(64);
    return icu->kinvoke(nullptr, rights, t, words.data(), out);
  }

  Test_kobjects::Env env;
  Recording_chip chip;
  Irq_mgr_single_chip mgr { &chip };
  Test_irq kernel_irq { false };
  Test_irq user_irq { true };
  alignas(Icu) unsigned char storage[sizeof(Icu)];
  Icu *icu;
  Mword out[64] = {};
};

TEST_F(Icu_test, InfoAnswersTheNumberOfInterrupts)
{
  // A nonzero start value shows that the 0 expected below was really written.
  out[0] = 0x5a;
  // Rights of 0 suffice for info. The reply has label 0 and three words, with the number of pins
  // in the second.
  EXPECT_EQ(call(0, tag(-1, 1), { Icu::Op_info }), tag(0, 3));
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], Mword(Nr_pins));
  EXPECT_EQ(out[2], 0u);
}

// The requests that need the control right are otherwise complete where that right is missing, so
// No_right can have no other cause. Platform opcode 2 is the one row that succeeds.
TEST_F(Icu_test, BadRequestsGetTheirErrorReplies)
{
  // An item takes two words, so 62 words and 2 items make 66, which is more than a message of 64
  // holds; the reply is Too_short in that case too. Opcode 0x10004 shows that the whole word is
  // compared, since its low half alone would be unmask. Pin 64 is the first one past the end.
  struct
  {
    char const *what;
    Unsigned8 rights;
    Mword tag;
    std::vector<Mword> words;
    Mword reply;
  } const cases[] = {
    { "no words", All_rights, tag(-1, 0), {}, Too_short },
    { "wrong label", All_rights, tag(-13, 1), { 2 }, No_protocol },
    { "bind with one word", All_rights, tag(-1, 1, 1), { 0 }, Too_short },
    { "bind without item", All_rights, tag(-1, 2), { 0, User_pin }, Too_short },
    { "bind too long", All_rights, tag(-1, 62, 2), { 0, User_pin }, Too_short },
    { "bind without the control right", Ask_only, tag(-1, 2, 1), { 0, User_pin, 8, 0x30 }, No_right },
    { "bind with an empty item", All_rights, tag(-1, 2, 1), { 0, User_pin, 0, 0x30 }, Invalid },
    { "unbind without the control right", Ask_only, tag(-1, 2, 1), { 1, Kernel_pin, 8, 0x30 },
      No_right },
    { "unbind with an empty item", All_rights, tag(-1, 2, 1), { 1, Kernel_pin, 0, 0x30 }, Invalid },
    { "info too long", All_rights, tag(-1, 60, 4), { 2 }, Too_short },
    { "msi info short", All_rights, tag(-1, 3), { 3, 0, 0 }, Too_short },
    { "msi info", All_rights, tag(-1, 4), { 3, 0, 0, 0 }, No_opcode },
    { "opcode 7", All_rights, tag(-1, 1), { 7 }, No_opcode },
    { "opcode with high bits", All_rights, tag(-1, 4), { 0x10004 }, No_opcode },
    { "set mode short", All_rights, tag(-1, 2), { 6, User_pin }, Too_short },
    { "set mode without the control right", Ask_only, tag(-1, 3), { 6, User_pin, 3 }, No_right },
    { "set mode past the pins", All_rights, tag(-1, 3), { 6, Nr_pins, 3 }, Invalid },
    { "set mode of a kernel pin", All_rights, tag(-1, 3), { 6, Kernel_pin, 3 }, Invalid },
    { "platform control without words", All_rights, tag(0, 0), {}, Too_short },
    { "platform opcode 0", All_rights, tag(0, 1), { 0 }, Busy },
    { "platform opcode 2", All_rights, tag(0, 1), { 2 }, Ok },
    { "platform opcode 3", All_rights, tag(0, 1), { 3 }, No_opcode },
    { "reset with another argument", All_rights, tag(0, 2), { 1, 0 }, No_opcode },
    { "reset with three words", All_rights, tag(0, 3), { 1, 1, 0 }, Invalid },
    { "reset with one word", All_rights, tag(0, 1), { 1 }, Invalid },
    { "reset without the control right", Ask_only, tag(0, 2), { 1, 1 }, No_right },
    { "reset without any right", 0, tag(0, 2), { 1, 1 }, No_right },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(call(c.rights, c.tag, c.words), c.reply);
    }
  // No row may reach the chip, including the refused mode changes.
  EXPECT_TRUE(chip.log.empty());
}

TEST_F(Icu_test, MaskAndUnmaskTouchOnlyUserControlledPinsWithTheControlRight)
{
  // The rows run in order on one controller and build on each other: the first enables the user
  // pin, the next five must leave it enabled, and the last disables it.
  struct
  {
    char const *what;
    Unsigned8 rights;
    Mword op, pin;
    char const *effect;    // null: nothing
    bool enabled_after;
  } const cases[] = {
    { "unmask a user pin", All_rights, Icu::Op_unmask, User_pin, "unmask 40", true },
    { "unmask again: already enabled", All_rights, Icu::Op_unmask, User_pin, nullptr, true },
    { "mask without the right", Ask_only, Icu::Op_mask, User_pin, nullptr, true },
    { "mask the kernel's tick", All_rights, Icu::Op_mask, Kernel_pin, nullptr, true },
    { "mask an empty pin", All_rights, Icu::Op_mask, 3, nullptr, true },
    { "mask past the pins", All_rights, Icu::Op_mask, 1000, nullptr, true },
    { "mask a user pin", All_rights, Icu::Op_mask, User_pin, "mask 40", false },
  };
  // The kernel's pin starts enabled, so a mask that got through to it would show in the check
  // after the loop.
  kernel_irq.flags = Irq_base::F_enabled;
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      chip.log.clear();
      // Refused and successful requests look alike to the caller, so the effect has to be read
      // from the chip log and the flag.
      EXPECT_EQ(call(c.rights, tag(-1, 2), { c.op, c.pin }), Mword(No_reply));
      if (c.effect)
        EXPECT_EQ(chip.log, std::vector<std::string>{ c.effect });
      else
        EXPECT_TRUE(chip.log.empty());
      EXPECT_EQ(user_irq.is_unmasked(), c.enabled_after);
    }
  EXPECT_TRUE(kernel_irq.is_unmasked());
  // The word that names the pin is absent here, and this too ends without a reply.
  EXPECT_EQ(call(All_rights, tag(-1, 1), { Icu::Op_unmask }), Mword(No_reply));
}

TEST_F(Icu_test, SetModeOfAUserPinSwitchesItsHandler)
{
  EXPECT_EQ(call(All_rights, tag(-1, 3), { Icu::Op_set_mode, User_pin, 3 }), Mword(Ok));
  EXPECT_EQ(chip.log, std::vector<std::string>{ "mode 40 3" });
  // The handler gets what the chip reports after the change, and that is false for the user pin,
  // as it is not edge triggered.
  EXPECT_EQ(user_irq.modes, std::vector<bool>{ false });
  // An empty pin accepts the mode and has no handler to switch, unlike the kernel's pin, which is
  // refused with Invalid.
  EXPECT_EQ(call(All_rights, tag(-1, 3), { Icu::Op_set_mode, 5, 1 }), Mword(Ok));
  EXPECT_TRUE(kernel_irq.modes.empty());
}

TEST_F(Icu_test, ResetRestartsTheMachine)
{
  // The call runs in a child process, because a restart does not return. The exit status tells the
  // fake restart from a crash or an ordinary exit.
  EXPECT_EXIT(call(All_rights, tag(0, 2), { Icu::Pfc_op_reset, Icu::Pfc_reset_arg }),
              testing::ExitedWithCode(Reset_exit), "");
}

}

// Stands outside the unnamed namespace so that the kernel code links against it. _exit() ends the
// process at once, without running exit handlers.
void platform_reset() { _exit(Reset_exit); }
