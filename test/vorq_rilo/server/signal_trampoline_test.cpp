// The signal trampoline's return as a thread runs it (ARM only, under
// qemu-arm): from a frame, a UTCB and shared words of the test's it lands
// where the frame says with every register, the flags and the instruction
// set back, or stops at the loader's return point when the restored mask
// opens a pending signal, the thread stopped in an IT block or it shares
// nothing with the loader.

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "q7/signal_shared.h"
#include "signal_frame.h"

extern "C" {
extern char rilo_signal_trampoline[], rilo_signal_return[];
// Enters the trampoline on frame with the handler in r12, as the loader's
// delivery leaves a thread; returns when the thread has landed.
void trampoline_enter(std::uint32_t frame, std::uint32_t handler);
void land_arm();
void land_thumb();
std::uint32_t test_sp, landed_apsr, landed_sp, landed_thumb;
}

// The landing points store r0-r12 and lr below sp, then the flags, sp and
// the instruction set they ran in, and return from trampoline_enter.
asm(R"(
	.syntax unified
	.text
	.arm
	.global trampoline_enter
	.type trampoline_enter, %function
trampoline_enter:
	push {r4-r11, lr}
	ldr r2, =test_sp
	str sp, [r2]
	mov sp, r0
	mov r12, r1
	mov r0, #10
	b rilo_signal_trampoline

	.global land_arm
	.type land_arm, %function
land_arm:
	stmdb sp, {r0-r12, lr}
	mrs r0, APSR
	mov r1, #0
	b landed

	.thumb
	.global land_thumb
	.type land_thumb, %function
	.thumb_func
land_thumb:
	stmdb sp, {r0-r12, lr}
	mrs r0, APSR
	mov r1, #1
	ldr r2, =landed
	bx r2

	.arm
landed:
	ldr r2, =landed_apsr
	str r0, [r2]
	ldr r2, =landed_thumb
	str r1, [r2]
	ldr r2, =landed_sp
	str sp, [r2]
	ldr r2, =test_sp
	ldr sp, [r2]
	pop {r4-r11, pc}
	.ltorg
)");

namespace {

enum : std::uint32_t
{
  Psr_thumb = 0x20,
  Psr_user = 0x10,
  Psr_flags = 0xf80f0000,   // NZCVQ and GE, what user code restores
  Psr_it = 0x0400,
  Utcb_signal_state = 0x1f0,
};

alignas(8) unsigned char frame_area[8192];
alignas(8) std::uint32_t landing_area[64];
alignas(8) unsigned char utcb[Rilo::Utcb_saved_bytes];
alignas(16) unsigned char alt_stack[65536];
q7_signal_shared shared;
std::uint32_t own[2], program[2];
volatile int handler_ran;
sigjmp_buf stopped;
volatile std::uint32_t stopped_pc;

std::uint32_t addr(void const *p) { return std::uint32_t(reinterpret_cast<std::uintptr_t>(p)); }

void handler(int signo) { handler_ran = signo; }

// The loader's return point is an undefined instruction: here the host
// kernel's SIGILL, whose pc the test compares.
void on_sigill(int, siginfo_t *, void *context)
{
  stopped_pc = static_cast<ucontext_t *>(context)->uc_mcontext.arm_pc;
  siglongjmp(stopped, 1);
}

void put(unsigned char *frame, std::uint32_t at, std::uint32_t value)
{
  std::memcpy(frame + at, &value, 4);
}

// Whether the thread stopped at the loader's return point rather than
// landing.
[[gnu::noinline]] bool stops(unsigned char *frame)
{
  if (sigsetjmp(stopped, 1))
    return true;
  trampoline_enter(addr(frame), addr(reinterpret_cast<void *>(handler)));
  return false;
}

struct Case
{
  char const *name;
  std::uint32_t cpsr;
  std::uint32_t mask_low, mask_high;
  bool shares;
  std::uint32_t raised, own_low, program_high;
  bool lands;
};

class Trampoline : public ::testing::Test
{
protected:
  void SetUp() override
  {
    asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(old_utcb));
    asm volatile("mcr p15, 0, %0, c13, c0, 2" : : "r"(utcb));
    stack_t s{};
    s.ss_sp = alt_stack;
    s.ss_size = sizeof alt_stack;
    sigaltstack(&s, nullptr);
    struct sigaction a{};
    a.sa_sigaction = on_sigill;
    a.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigaction(SIGILL, &a, &old_action);
  }
  void TearDown() override
  {
    sigaction(SIGILL, &old_action, nullptr);
    asm volatile("mcr p15, 0, %0, c13, c0, 2" : : "r"(old_utcb));
  }

  // A frame for a thread stopped at land (r0-r12 0x1000 + n, lr 0xbeef),
  // its UTCB bytes counted up, naming the shared words or none.
  unsigned char *frame(Case const &c)
  {
    unsigned char *f = frame_area + 4096;
    std::memset(f, 0, Rilo::Frame_bytes);
    for (unsigned r = 0; r < 13; ++r)
      put(f, Rilo::Frame_regs + 4 * r, 0x1000 + r);
    put(f, Rilo::Frame_regs + 4 * 13, addr(landing_area + 32));
    put(f, Rilo::Frame_regs + 4 * 14, 0xbeef);
    bool const thumb = c.cpsr & Psr_thumb;
    put(f, Rilo::Frame_pc, addr(reinterpret_cast<void *>(thumb ? land_thumb : land_arm)) & ~1u);
    put(f, Rilo::Frame_cpsr, c.cpsr);
    put(f, Rilo::Frame_mask, c.mask_low);
    put(f, Rilo::Frame_mask + 4, c.mask_high);
    for (unsigned i = 0; i < Rilo::Utcb_saved_bytes; ++i)
      f[Rilo::Frame_utcb + i] = static_cast<unsigned char>(i * 3);
    put(f, std::uint32_t(Rilo::Frame_utcb) + Utcb_signal_state, c.shares ? addr(&shared) : 0);
    std::memset(utcb, 0xee, sizeof utcb);
    shared = q7_signal_shared{ { 0x11, 0x22 }, c.raised, { own, program }, 0 };
    own[0] = c.own_low;
    program[1] = c.program_high;
    return f;
  }

  std::uint32_t old_utcb = 0;
  struct sigaction old_action{};
};

}

TEST_F(Trampoline, a_handlers_return_lands_with_the_frames_state_or_stops_for_the_loader)
{
  std::uint32_t const open = 0, all = 0xffffffff;
  for (Case const &c : {
         Case{ "ARM", 0xa0000000 | Psr_user, open, open, true, 0, 0, 0, true },
         Case{ "Thumb, every flag", 0xf80f0000 | Psr_user | Psr_thumb, open, open, true, 0, 0, 0, true },
         Case{ "pending but blocked", 0x40000000 | Psr_user, all, all, true, 1u << 9, 1u << 9, 1, true },
         Case{ "its own pending opened", Psr_user | Psr_thumb, open, open, true, 0, 1u << 9, 0, false },
         Case{ "the program's opened", Psr_user, all, 0, true, 0, 0, 1, false },
         Case{ "raised opened", Psr_user, 0xfffffdff, all, true, 1u << 9, 0, 0, false },
         Case{ "in an IT block", Psr_user | Psr_thumb | Psr_it, open, open, true, 0, 0, 0, false },
         Case{ "nothing shared", Psr_user, open, open, false, 0, 0, 0, false },
       }) {
    SCOPED_TRACE(c.name);
    unsigned char *f = frame(c);
    handler_ran = 0;
    stopped_pc = 0;
    landed_sp = 0;
    bool const stopped_there = stops(f);
    EXPECT_EQ(handler_ran, 10);
    EXPECT_EQ(std::memcmp(utcb, f + Rilo::Frame_utcb, sizeof utcb), 0) << "the UTCB put back";
    EXPECT_EQ(stopped_there, !c.lands);
    if (!c.lands) {
      EXPECT_EQ(stopped_pc, addr(rilo_signal_return));
      EXPECT_EQ(landed_sp, 0u);
      continue;
    }
    EXPECT_EQ(stopped_pc, 0u);
    EXPECT_EQ(landed_sp, addr(landing_area + 32));
    for (unsigned r = 0; r < 13; ++r)
      EXPECT_EQ(landing_area[32 - 14 + r], 0x1000 + r) << "r" << r;
    EXPECT_EQ(landing_area[31], 0xbeefu) << "lr";
    EXPECT_EQ(landed_apsr & Psr_flags, c.cpsr & Psr_flags);
    EXPECT_EQ(landed_thumb, (c.cpsr & Psr_thumb) ? 1u : 0u);
    EXPECT_EQ(shared.mask[0], c.mask_low & ~(1u << 8 | 1u << 18)) << "9 and 19 never blocked";
    EXPECT_EQ(shared.mask[1], c.mask_high);
  }
}
