#pragma once
// The kernel info page: written by the boot loader, completed by the kernel,
// read by user programs. One 4-KiB page at a fixed place of the image.

#include "types/types.h"

struct Mem_desc
{
  enum Type : Unsigned32
  {
    Undefined = 0x0,    // free slot
    Conventional = 0x1,
    Reserved = 0x2,
    Dedicated = 0x3,
    Shared = 0x4,
    Kernel_tmp = 0x7,   // taken by the kernel during boot only
    Bootloader = 0xe,
    Arch = 0xf,
  };

  enum : Unsigned32
  {
    Type_mask = 0xf,
    Virtual_bit = 1u << 9,
    Addr_mask = ~0x3ffu,
  };

  Unsigned32 w0;        // type, virtual bit, start address (1-KiB granular)
  Unsigned32 w1;        // inclusive end address

  Mem_desc() = default;
  Mem_desc(Address start, Address end_incl, Type t, bool virt = false)
  : w0((start & Addr_mask) | (virt ? Unsigned32(Virtual_bit) : 0u) | t), w1(end_incl | 0x3ff)
  {}

  Type type() const { return Type(w0 & Type_mask); }
  bool is_virtual() const { return w0 & Virtual_bit; }
  Address start() const { return w0 & Addr_mask; }
  Address end() const { return w1 | 0x3ff; }
  void type(Type t) { w0 = (w0 & ~Type_mask) | t; }

  // The printed name of a type.
  static char const *type_name(Type t);
};

struct Kip
{
  enum : Unsigned32
  {
    Magic = 0x4be63751,           // 'Q', '7', 0xe6, 'K'
    Version = 0x87034444,
    Version_strings_offset = 0x410,
    Mem_desc_offset = 0x210,
    Num_mem_descs = 64,
    Clock_us_offset = 0x900,
    Clock_ns_offset = 0x980,
    Clock_code_size = 0x80,
    Virt_addr = 0xf0002000,
  };

  Unsigned32 magic;               // 0x000
  Unsigned32 version;             // 0x004
  Unsigned8 offset_version_strings; // 0x008: in units of 16 bytes
  Unsigned8 pad0[7];
  Unsigned8 scheduler_granularity[4]; // 0x010: 1000, written byte by byte
  Unsigned32 pad1[3];
  Unsigned32 varda0_sp;           // 0x020
  Unsigned32 varda0_ip;           // 0x024
  Unsigned32 pad2[2];
  Unsigned32 varda1_sp;           // 0x030
  Unsigned32 varda1_ip;           // 0x034
  Unsigned32 pad3[2];
  Unsigned32 root_sp;             // 0x040
  Unsigned32 root_ip;             // 0x044
  Unsigned32 pad4[3];
  Unsigned32 mem_info;            // 0x054: slot count | byte offset << 16
  Unsigned32 pad5[22];
  Unsigned32 freq_cpu;            // 0x0b0: kHz
  Unsigned32 freq_bus;            // 0x0b4: kHz
  Unsigned32 pad6[10];
  Unsigned32 user_ptr;            // 0x0e0
  Unsigned32 acpi_rsdp_addr;      // 0x0e4
  Unsigned32 pad7[6];
  Unsigned8 kip_sys_calls[4];     // 0x100: 1, written byte by byte
  Unsigned32 pad8[67];
  Mem_desc mem_descs[Num_mem_descs]; // 0x210 (the last two slots overlay the word at 0x400)
  char tail[0x1000 - 0x410];      // version strings from 0x410, clock code at 0x900, 0x980

  // The word handed to every new user thread in r1.
  Unsigned32 user_thread_r1() const
  { return *reinterpret_cast<Unsigned32 const *>(reinterpret_cast<char const *>(this) + 0x400); }

  // The NUL-separated version strings, ended by an empty string; the first is the banner.
  char const *version_strings() const
  { return reinterpret_cast<char const *>(this) + 16 * offset_version_strings; }

  // Copies d into the first free slot and returns it; panics when none is free.
  Mem_desc *add_mem_desc(Mem_desc const &d);

  // Boot stage 2: completes the page the boot loader wrote and publishes it.
  static void init();

  static Kip *k() { return _k; }

private:
  static Kip *_k;
};

namespace Kip_layout {
static_assert(__builtin_offsetof(Kip, varda0_ip) == 0x024);
static_assert(__builtin_offsetof(Kip, root_ip) == 0x044);
static_assert(__builtin_offsetof(Kip, mem_info) == 0x054);
static_assert(__builtin_offsetof(Kip, freq_cpu) == 0x0b0);
static_assert(__builtin_offsetof(Kip, user_ptr) == 0x0e0);
static_assert(__builtin_offsetof(Kip, kip_sys_calls) == 0x100);
static_assert(__builtin_offsetof(Kip, mem_descs) == 0x210);
static_assert(sizeof(Kip) == 0x1000);
}
