// The system-call page: its words, and its stubs run in user mode from a
// copy at an arbitrary address.

#include "kern/arm/kernel_user_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace Kernel_user_pages;

struct Syscall_page : testing::Test
{
  void SetUp() override
  {
    void *p = mmap(nullptr, Page_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    page = static_cast<Mword *>(p);
    fill_syscall_page(page);
    __builtin___clear_cache(reinterpret_cast<char *>(page), reinterpret_cast<char *>(page) + Page_size);
  }
  void TearDown() override { munmap(page, Page_size); }

  Address stub(Mword offset) { return reinterpret_cast<Address>(page) + offset; }

  Mword *page = nullptr;
};

TEST_F(Syscall_page, BreakpointsEverywhereButTheStubs)
{
  Mword const stub_words[] = { 0xf00, 0xf04, 0xf40, 0xf44 };
  for (Mword off = 0; off < Page_size; off += 4)
    {
      bool in_stub = (off >= 0xf80 && off < 0xfb4);
      for (Mword s : stub_words)
        in_stub |= off == s;
      if (!in_stub)
        {
          EXPECT_EQ(page[off / 4], Bkpt_insn) << std::hex << off;
        }
    }
  EXPECT_EQ(page[Set_tpidruro_tag_offset / 4], Set_tpidruro_tag);
  EXPECT_EQ(page[0xf00 / 4], 0xee1d0f50u);  // mrc TPIDRURW into r0
  EXPECT_EQ(page[0xf40 / 4], 0xf57ff05fu);  // dmb sy
  EXPECT_EQ(page[0xfa8 / 4], 0xef000000u);  // the set stub ends in svc #0
}

TEST_F(Syscall_page, ReadUtcbAndBarrierStubs)
{
  Mword utcb[64] = {};
  Mword saved;
  asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(saved));
  asm volatile("mcr p15, 0, %0, c13, c0, 2" ::"r"(utcb));
  auto read_utcb = reinterpret_cast<Mword (*)()>(stub(Read_utcb_offset));
  auto barrier = reinterpret_cast<void (*)()>(stub(Barrier_offset));
  Mword got = read_utcb();
  barrier();
  asm volatile("mcr p15, 0, %0, c13, c0, 2" ::"r"(saved));
  EXPECT_EQ(got, reinterpret_cast<Mword>(utcb));
}

// The set stub fills the UTCB and enters the kernel with svc #0; here the
// host kernel serves that entry as the system call in r7 (getpid), so the
// test sees the stub's message registers, its return and the registers it
// must keep.
TEST_F(Syscall_page, SetThreadIdStubWritesTheMessageAndEntersTheKernel)
{
  Mword utcb[64] = {};
  Mword saved;
  asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(saved));
  asm volatile("mcr p15, 0, %0, c13, c0, 2" ::"r"(utcb));

  register Mword r0 asm("r0") = 0x12345678;
  register Mword r4 asm("r4") = 0x44;
  register Mword r5 asm("r5") = 0x55;
  register Mword r7 asm("r7") = SYS_getpid;
  Address const target = stub(Set_tpidruro_offset);
  asm volatile("blx %[t]"
               : "+r"(r0), "+r"(r4), "+r"(r5), "+r"(r7)
               : [t] "r"(target)
               : "r1", "r2", "r3", "r12", "lr", "memory", "cc");
  Mword const result = r0, kept4 = r4, kept5 = r5;
  asm volatile("mcr p15, 0, %0, c13, c0, 2" ::"r"(saved));

  EXPECT_EQ(utcb[0], 16u);
  EXPECT_EQ(utcb[1], 0x12345678u);
  EXPECT_EQ(result, Mword(getpid()));
  EXPECT_EQ(kept4, 0x44u);
  EXPECT_EQ(kept5, 0x55u);
}

}
