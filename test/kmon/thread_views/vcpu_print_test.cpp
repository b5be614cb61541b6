// The vCPU lines of the thread views over a made-up state page.

#include <gtest/gtest.h>

#include <string>

#include "kern/arm/vcpu_state.h"
#include "kern/kernel_image.h"
#include "kmon/vcpu_print.h"
#include "printed.h"

// No word of the made-up state lies in a kernel image.
bool kernel_image_contains(Address) { return false; }

namespace {

std::string flags_text(Unsigned16 flags)
{
  char text[Vcpu_flags_text_size];
  vcpu_flags_text(flags, text);
  return text;
}

// Every word different, so that a field printed in another's place shows.
Vcpu_state state_page()
{
  Vcpu_state v{};
  v.state = Q7_VCPU_F_IRQ | Q7_VCPU_F_USER_MODE;
  v.saved_state = Q7_VCPU_F_EXCEPTIONS | Q7_VCPU_F_USER_MODE;
  v.pending = Q7_VCPU_PENDING_SENDER;
  v.user_sp = 0x0badc0de;
  v.entry_ip = 0x00101234;
  v.entry_sp = 0x00208ff0;
  v.saved.pfa = 0x40100000;
  v.saved.err = 0x48000000;   // a hypercall
  for (unsigned i = 0; i < 13; ++i)
    v.saved.r[i] = 0x11111111 * (i + 1);
  v.saved.sp = 0x4000f000;
  v.saved.lr = 0x40000124;
  v.saved.ip = 0x40000200;
  v.saved.psr = 0x600001d3;
  return v;
}

TEST(Vcpu_print, FlagsAsSevenCharacters)
{
  struct Case
  {
    Unsigned16 flags;
    char const *text;
  } const cases[] = {
    { 0, "       " },
    { Q7_VCPU_F_IRQ, "I      " },
    { Q7_VCPU_F_FPU_ENABLED, "F      " },
    { Q7_VCPU_F_EXCEPTIONS | Q7_VCPU_F_USER_MODE, "EU     " },
    { 0xa7, "IPEUF  " },
    { 0x08, "?      " },          // no flag of the kernel's
    { 0x4120, "U?     " },
    { 0xffff, "IPEUF? " },        // the longest text still fits
  };
  for (Case const &c : cases)
    EXPECT_EQ(flags_text(c.flags), c.text) << std::hex << c.flags;
}

TEST(Vcpu_print, ControlBlockLineNamesBothFlagWordsAndTheUpcallEntry)
{
  Vcpu_state v = state_page();
  EXPECT_EQ(printed([&] { print_vcpu_tcb_line(&v); }),
            "vCPU    : c=IU      s=EU      sf=P e-ip=00101234 e-sp=00208ff0\n");
  // Only bit 0 of the pending word is a waiting sender.
  for (Unsigned16 pending : { 0, 2, 0x100 })
    {
      v.pending = pending;
      EXPECT_NE(printed([&] { print_vcpu_tcb_line(&v); }).find(" sf=- "), std::string::npos) << pending;
    }
}

TEST(Vcpu_print, StateBlockWithTheInterruptedRegisters)
{
  Vcpu_state const v = state_page();
  std::string const out = printed([&] { print_vcpu_state(&v, "|\n"); });
  char head[64];
  snprintf(head, sizeof(head), "|\nVcpu-state-addr: %p|\n", static_cast<void const *>(&v));
  EXPECT_EQ(out,
            head + std::string("state: 21    saved-state:  24  sticky: 1|\n"
            "entry_sp = 208ff0    entry_ip = 101234  sp = badc0de|\n"
            "EXCEPTION: (12) HVC pfa=40100000, error=48000000 psr=600001d3\n"
            "R[0]: 11111111 22222222 33333333 44444444  55555555 66666666 77777777 88888888\n"
            "R[8]: 99999999 aaaaaaaa bbbbbbbb cccccccc  dddddddd 4000f000 40000124 40000200\n"));
}

}
