// The user clock code run as user code: copied into an executable buffer the
// way boot copies it into the KIP, then called. User-mode emulation refuses
// the counter read, so the tests replace that one instruction by a load of a
// chosen counter value; the board test runs the routines unchanged.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include "exact_scale.h"
#include "kern/arm/kip_clock.h"
#include "kern/arm/timer_scaler.h"

namespace {

// An executable stand-in for the KIP's clock slots.
class Kip_clock : public testing::Test
{
protected:
  void SetUp() override
  {
    page = static_cast<char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
  }
  void TearDown() override { munmap(page, 4096); }

  // Installs the routine and makes it see counter value c.
  Kip_clock_fn install(char const *code, Timer_scaler s, uint64_t c)
  {
    kip_clock_install(page, code, s);
    // The counter read is the third instruction; ldrd r0, r1 from the spare
    // bytes at 0x60 takes its place (pc reads 8 bytes ahead of it).
    uint32_t *insn = reinterpret_cast<uint32_t *>(page);
    uint32_t imm = Counter_slot - (Counter_read_insn * 4 + 8);
    insn[Counter_read_insn] = Ldrd_r0_r1_pc | ((imm & 0xf0) << 4) | (imm & 0xf);
    *reinterpret_cast<uint64_t *>(page + Counter_slot) = c;
    __builtin___clear_cache(page, page + Kip_clock_block_bytes);
    return reinterpret_cast<Kip_clock_fn>(page);
  }

  enum : uint32_t
  {
    Counter_read_insn = 2,
    Counter_slot = 0x60,
    Ldrd_r0_r1_pc = 0xe1cf00d0,  // ldrd r0, r1, [pc, #+imm8]
  };

  char *page = nullptr;
};

TEST_F(Kip_clock, routine_keeps_callee_saved_registers)
{
  Kip_clock_fn fn = install(kip_clock_us_code, Timer_scaler::for_units(62500000, Us_per_s),
                            0x123456789ull);
  uint32_t out[8] = {};
  // r4..r11 get 0x44444444 .. 0xbbbbbbbb, then the routine runs.
  asm volatile("push {r4-r11}\n\t"
               "push {%[out]}\n\t"
               "mov r12, %[fn]\n\t"
               "movw r4, #0x4444\n\tmovt r4, #0x4444\n\t"
               "movw r5, #0x5555\n\tmovt r5, #0x5555\n\t"
               "movw r6, #0x6666\n\tmovt r6, #0x6666\n\t"
               "movw r7, #0x7777\n\tmovt r7, #0x7777\n\t"
               "movw r8, #0x8888\n\tmovt r8, #0x8888\n\t"
               "movw r9, #0x9999\n\tmovt r9, #0x9999\n\t"
               "movw r10, #0xaaaa\n\tmovt r10, #0xaaaa\n\t"
               "movw r11, #0xbbbb\n\tmovt r11, #0xbbbb\n\t"
               "blx r12\n\t"
               "pop {r12}\n\t"
               "stm r12, {r4-r11}\n\t"
               "pop {r4-r11}"
               :
               : [fn] "r"(fn), [out] "r"(out)
               : "r0", "r1", "r2", "r3", "r12", "lr", "memory", "cc");
  for (unsigned i = 0; i < 8; ++i)
    EXPECT_EQ(out[i], 0x44444444u + i * 0x11111111u) << "r" << i + 4;
}

// The routine's arithmetic over counter values up to 2^64 - 1.
TEST_F(Kip_clock, routine_arithmetic_matches_96_bit_reference)
{
  Timer_scaler const scalers[] = {
    Timer_scaler::for_units(24000000, Ns_per_s), Timer_scaler::for_units(32768, Ns_per_s),
    Timer_scaler::for_units(62500000, Us_per_s), Timer_scaler::for_units(1000000000, Us_per_s),
    {0xffffffffu, 31}, {1, 0},
  };
  uint64_t const counts[] = {0, 1, 0xffffffffull, 0x100000000ull, 0x123456789abcdefull,
                             0xffffffffffffffffull};
  for (Timer_scaler s : scalers)
    for (uint64_t c : counts)
      {
        Kip_clock_fn fn = install(kip_clock_ns_code, s, c);
        uint64_t got = fn();
        EXPECT_EQ(got, reference_fixed_point(c, s.mul, s.shift))
          << "c=" << c << " mul=" << s.mul << " shift=" << s.shift;
      }
}

}
