#include "kern/kip.h"

// The board the kernel is built for names itself here; host tests get the
// i.MX6UL.
#ifndef Q7_BOARD_NAME
#define Q7_BOARD_NAME "i.MX6UL"
#endif

#define Q7_BANNER                                                              \
  "\033[1;32mWelcome to the Vorq Microkernel!\n"                                \
  "\033[0;32mVorq Microkernel on arm-32\n"                                      \
  "\033[0;32mquarix for the " Q7_BOARD_NAME " board, HYP mode, built with gcc " __VERSION__ "\033[0m"

// The page as the image carries it; the boot loader fills the memory
// descriptors, the entry points and the frequencies before the kernel starts.
__attribute__((section(".kip"), used, aligned(0x1000)))
Kip kip_page = {
  .magic = Kip::Magic,
  .version = Kip::Version,
  .offset_version_strings = Kip::Version_strings_offset / 16,
  .pad0 = {}, .scheduler_granularity = {}, .pad1 = {},
  .varda0_sp = 0, .varda0_ip = 0, .pad2 = {}, .varda1_sp = 0, .varda1_ip = 0,
  .pad3 = {}, .root_sp = 0, .root_ip = 0, .pad4 = {},
  .mem_info = Kip::Num_mem_descs | (Kip::Mem_desc_offset << 16),
  .pad5 = {}, .freq_cpu = 0, .freq_bus = 0, .pad6 = {},
  .user_ptr = 0, .acpi_rsdp_addr = 0, .pad7 = {}, .kip_sys_calls = {}, .pad8 = {},
  .mem_descs = {},
  .tail = Q7_BANNER "\0abiver:3\0mapdb\0armv6plus\0arm:hyp\0kip_syscalls\0kmon\0",
};

Kip *Kip::_k;

void Kip::init()
{
  _k = &kip_page;
  // Written byte by byte: the words are not naturally typed in the page.
  Unsigned8 const granularity[4] = { 0xe8, 0x03, 0, 0 };
  for (unsigned i = 0; i < 4; ++i)
    _k->scheduler_granularity[i] = granularity[i];
  _k->kip_sys_calls[0] = 1;
  _k->kip_sys_calls[1] = _k->kip_sys_calls[2] = _k->kip_sys_calls[3] = 0;
  _k->add_mem_desc(Mem_desc(0, 0xffffffff, Mem_desc::Conventional, true));
}
