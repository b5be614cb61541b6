// The printed form of trap frames, against fixed texts. A host buffer plays
// the kernel image; the frame's pc points into it or not.

#include <gtest/gtest.h>

#include <string>

#include "kern/arm/trap_state.h"
#include "kern/dump_exception.h"
#include "kern/kernel_image.h"

namespace {

// The stand-in image: 16 words with the values 0x1000 + index.
alignas(8) Unsigned32 image[16];

Address image_base()
{
  return reinterpret_cast<Address>(image);
}

Address image_end()
{
  return image_base() + sizeof(image);
}

Trap_state frame(Mword error_code, Mword pc)
{
  Trap_state ts{};
  ts.pfa = 0xdeadbee0;
  ts.error_code = error_code;
  for (unsigned i = 0; i < 13; ++i)
    ts.r[i] = 0x11111111 * (i % 15 + 1);
  ts.usp = 0xffff0ff0;
  ts.ulr = 0x00801234;
  ts.km_lr = 0xcafebabe;    // never printed
  ts.pc = pc;
  ts.psr = 0x600001da;
  return ts;
}

std::string dump(Trap_state const &ts)
{
  for (unsigned i = 0; i < 16; ++i)
    image[i] = 0x1000 + i;
  testing::internal::CaptureStdout();
  dump_exception(&ts);
  return testing::internal::GetCapturedStdout();
}

std::string hex(Address a)
{
  char buf[16];
  snprintf(buf, sizeof(buf), "%08lx", static_cast<unsigned long>(a));
  return buf;
}

std::string const registers =
  "R[0]: 11111111 22222222 33333333 44444444  55555555 66666666 77777777 88888888\n"
  "R[8]: 99999999 aaaaaaaa bbbbbbbb cccccccc  dddddddd ffff0ff0 00801234 ";

TEST(Dump_exception, WildPcPrintsOnlyTheHeaderAndRegisters)
{
  EXPECT_EQ(dump(frame(0x94000046, 0x00000010)),
            "EXCEPTION: (25) data abt (kernel) pfa=deadbee0, error=94000046 psr=600001da\n" +
              registers + "00000010\n");
}

TEST(Dump_exception, ClassNames)
{
  struct Case { Mword error_code; char const *head; };
  Case const cases[] = {
    {0x00000000, "(00) undef insn "},
    {0x04000001, "(01) WFx "},
    {0x0c000000, "(03) MCR (CP15) "},
    {0x30000000, "(0c) MRRC (CP14) "},
    {0x48000000, "(12) HVC "},
    {0x80000000, "(20) prefetch abt (usr) "},
    {0x90000000, "(24) data abt (user) "},
    {0xcc000000, "(33)  "},          // the debugger's entry class has no name
    {0x08000000, "(02)  "},
    {0xf8000000, "(3e) <TrExc> "},
    {0xfc000005, "(3f) <IPC> "},
  };
  for (auto const &c : cases)
    {
      std::string out = dump(frame(c.error_code, 0));
      EXPECT_EQ(out.substr(0, 11 + std::string(c.head).size()), std::string("EXCEPTION: ") + c.head)
        << std::hex << c.error_code;
    }
}

TEST(Dump_exception, PcInsideTheImagePrintsThirteenWords)
{
  Address const pc = image_base() + 8 * 4;
  std::string expected = "EXCEPTION: (00) undef insn pfa=deadbee0, error=00000000 psr=600001da\n" +
                         registers + hex(pc) + "\n" + "Data around PC at 0x" +
                         hex(pc).substr(hex(pc).find_first_not_of('0')) + ":\n";
  for (int i = 2; i <= 14; ++i)
    expected += std::string(i == 8 ? "->" : "  ") + "0x" + hex(image_base() + 4 * i) + ": " +
                hex(0x1000 + i) + "\n";
  EXPECT_EQ(dump(frame(0, pc)), expected);
}

// The number of data lines and the first and last address printed.
struct Lines
{
  int count = 0;
  std::string first, last;
};

Lines data_lines(std::string const &out)
{
  Lines l;
  size_t pos = out.find(":\n", out.find("Data around PC"));
  if (pos == std::string::npos)
    return l;
  for (pos += 2; pos < out.size(); pos = out.find('\n', pos) + 1)
    {
      std::string addr = out.substr(pos + 4, 8);
      if (!l.count++)
        l.first = addr;
      l.last = addr;
    }
  return l;
}

TEST(Dump_exception, DataLinesStopAtTheImageLimits)
{
  // Near the start: nothing below the image base.
  Lines start = data_lines(dump(frame(0, image_base() + 8)));
  EXPECT_EQ(start.count, 2 + 1 + 6);
  EXPECT_EQ(start.first, hex(image_base()));

  // In the last word: nothing beyond it.
  Lines end = data_lines(dump(frame(0, image_end() - 4)));
  EXPECT_EQ(end.count, 6 + 1);
  EXPECT_EQ(end.last, hex(image_end() - 4));

  // Just past the end: no data block at all.
  EXPECT_EQ(dump(frame(0, image_end())).find("Data around"), std::string::npos);
}

}

bool kernel_image_contains(Address a)
{
  return a >= image_base() && a < image_end();
}
