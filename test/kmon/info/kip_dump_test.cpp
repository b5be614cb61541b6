// The KIP as "k f" prints it, from a synthetic page, and the order of the
// information pages.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kern/kip.h"
#include "kmon/kmon_info.h"
#include "kmon/kmon_kip_dump.h"

namespace {

std::string captured(void (*f)(Kip const *), Kip const *kip)
{
  testing::internal::CaptureStdout();
  f(kip);
  return testing::internal::GetCapturedStdout();
}

// The low bits of w0 hold the type and the virtual flag, the rest the start; w1 holds the last
// address. So 0x80000001 and 0x9fffffff print as conventional memory from 80000000 to a0000000,
// the end being one past the last byte.
void set(Mem_desc &d, Unsigned32 w0, Unsigned32 w1)
{
  d.w0 = w0;
  d.w1 = w1;
}

std::unique_ptr<Kip> synthetic_kip()
{
  auto kip = std::make_unique<Kip>();
  // Fields not set below print as zeros, and the second memory descriptor stays empty, so the dump
  // skips it.
  std::memset(kip.get(), 0, sizeof(Kip));
  kip->magic = Kip::Magic;
  kip->version = Kip::Version;
  kip->freq_cpu = 528000;
  kip->freq_bus = 66000;
  kip->varda0_ip = 0x80200000;
  kip->root_sp = 0x1234;
  // The low half is the number of descriptors, the high half their offset in the page.
  kip->mem_info = 6 | (Kip::Mem_desc_offset << 16);
  set(kip->mem_descs[0], 0x00000201, 0xffffffff);        // virt, all of it
  set(kip->mem_descs[2], 0x80000001, 0x9fffffff);        // a hole before it
  set(kip->mem_descs[3], 0x8000000e, 0x80000fff);
  set(kip->mem_descs[4], 0x0000000f, 0x000003ff);
  set(kip->mem_descs[5], 0x00000009, 0x000003ff);
  set(kip->mem_descs[6], 0x00000002, 0x000003ff);        // past the count
  // The offset is stored in units of 16 bytes.
  kip->offset_version_strings = Kip::Version_strings_offset / 16;
  static char const strings[] = "banner\nline\0abiver:3\0kmon\0";
  // sizeof includes the literal's own closing NUL, so an empty string follows "kmon" and ends the
  // list.
  std::memcpy(kip->tail, strings, sizeof(strings));
  return kip;
}

TEST(Kip_dump, memory_descriptors)
{
  auto kip = synthetic_kip();
  EXPECT_EQ(captured(kip_memory_dump, kip.get()),
            "Memory (max 6 descriptors):\n"
            "  1:virt [0000000000000000-0000000100000000] Conventional\n"
            "  3:phys [0000000080000000-00000000a0000000] Conventional\n"
            "  4:phys [0000000080000000-0000000080001000] Bootloader\n"
            "  5:phys [0000000000000000-0000000000000400] Arch\n"
            "  6:phys [0000000000000000-0000000000000400] (undef)\n");
}

TEST(Kip_dump, the_whole_page)
{
  auto kip = synthetic_kip();
  std::string const out = captured(kip_dump, kip.get());
  EXPECT_NE(out.find("magic: Q7\xe6K  version: 0x87034444\nfreq_cpu: 528000kHz\nfreq_bus: 66000kHz\n"
                     "varda0_ip: 80200000 varda0_sp: 00000000\n"
                     "varda1_ip: 00000000 varda1_sp: 00000000\n"
                     "root_ip:   00000000 root_sp:   00001234\n"
                     "Memory (max 6 descriptors):\n"),
            std::string::npos) << out;
  // The first string is the banner, so the features start with the second.
  EXPECT_NE(out.find("\nuser_ptr: 00000000   acpi_rsdp_addr: 00000000\n"
                     "Kernel features: abiver:3 kmon\n"),
            std::string::npos) << out;
}

class Test_page final : public Kmon_info_page
{
public:
  Test_page(char letter) : Kmon_info_page(letter, "page") {}
  void show() override { shown = true; }
  bool shown = false;
};

TEST(Info_pages, sorted_by_letter_lower_case_first)
{
  // Constructing a page is enough to put it on the list. The pages are static, so links to them
  // stay valid after the test, and they are built out of order to show that the list sorts itself.
  static Test_page m('m'), b('b'), f('f'), B('B'), s('s'), c('c');
  std::string order;
  for (Kmon_info_page *p = Kmon_info_page::first(); p; p = p->next())
    order += p->letter();
  // Case decides only between equal letters: 'B' comes after 'b' but before 'c'.
  EXPECT_EQ(order, "bBcfms");
  testing::internal::CaptureStdout();
  kmon_show_info('f');
  // No page has the letter 'h', so the list of pages is printed instead.
  kmon_show_info('h');
  std::string const out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.shown);
  EXPECT_NE(out.find("\n  kb   page\n  kB   page\n  kc   page\n  kf   page\n  km   page\n  ks   page\n\n"),
            std::string::npos);
}

}
