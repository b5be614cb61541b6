#pragma once
// The kernel options block: the boot loader's kernel command-line settings,
// 192 bytes at a fixed place of the image. Only the kernel reads it.

#include "types/types.h"

namespace Koptions {

enum Flags : Unsigned32
{
  F_wait = 1u << 0,                  // enter the debugger before the init calls
  F_serial_esc = 1u << 1,            // serial escape wanted
  F_noserial = 1u << 2,              // no serial console at all
  F_esc = 1u << 4,                   // the tick polls the console for the escape key
  F_nokdb = 1u << 5,                 // suppresses serial escape and debugger command
  F_tbuf_entries = 1u << 18,         // tbuf_entries is valid
  F_out_buf = 1u << 19,              // out_buf is valid
  F_uart_baud = 1u << 20,            // uart.baud is valid
  F_uart_base = 1u << 21,            // uart.base_address, reg_shift and access are valid
  F_uart_irq = 1u << 22,             // uart.irqno is valid
  F_jdb_cmd = 1u << 23,              // jdb_cmd is valid
};

enum Uart_access : Unsigned8
{
  Uart_access_io_port = 1,
  Uart_access_mmio = 2,
  Uart_access_platform = 3,
};

struct Uart
{
  Unsigned32 base_baud;              // 0x18: not used by the i.MX driver
  Unsigned32 baud;                   // 0x1c
  Unsigned16 irqno;                  // 0x20
  Unsigned8 reg_shift;               // 0x22
  Unsigned8 access_type;             // 0x23
  Unsigned64 base_address;           // 0x24
} __attribute__((packed));

struct Options
{
  Unsigned32 magic;                  // 0x00: "CK7Q"
  Unsigned32 version;                // 0x04
  Unsigned32 flags;                  // 0x08
  Unsigned32 kmemsize;               // 0x0c: KiB, 0 = default
  Unsigned32 reserved0[2];           // 0x10
  Uart uart;                         // 0x18
  Unsigned32 reserved1[2];           // 0x2c
  char jdb_cmd[128];                 // 0x34: debugger command string
  Unsigned32 tbuf_entries;           // 0xb4
  Unsigned32 out_buf;                // 0xb8
  Unsigned32 test_scenario;          // 0xbc: read only by test builds of the kernel
} __attribute__((packed));

enum : Unsigned32
{
  Magic = 0x51374b43,
  Version = 4,
  Size = 192,
};

static_assert(sizeof(Options) == 192);
static_assert(__builtin_offsetof(Options, uart) == 0x18);
static_assert(__builtin_offsetof(Options, jdb_cmd) == 0x34);
static_assert(__builtin_offsetof(Options, tbuf_entries) == 0xb4);
static_assert(__builtin_offsetof(Options, out_buf) == 0xb8);

// The block inside the image (virtual 0xf0003000 in the kernel).
Options *o();

}
