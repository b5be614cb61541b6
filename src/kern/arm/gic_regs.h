#pragma once
// GICv2 register offsets and the values the kernel programs.

#include "types/types.h"

namespace Gicd {

enum : Mword
{
  Ctlr = 0x000,          // distributor control
  Typer = 0x004,         // interrupt controller type
  Igroupr = 0x080,       // group, 1 bit per pin
  Isenabler = 0x100,     // set-enable, 1 bit per pin
  Icenabler = 0x180,     // clear-enable, 1 bit per pin
  Ispendr = 0x200,       // set-pending, 1 bit per pin
  Icpendr = 0x280,       // clear-pending, 1 bit per pin
  Icactiver = 0x380,     // clear-active, 1 bit per pin
  Ipriorityr = 0x400,    // priority, 1 byte per pin
  Itargetsr = 0x800,     // CPU targets, 1 byte per pin
  Icfgr = 0xc00,         // configuration, 2 bits per pin
  Sgir = 0xf00,          // software-generated interrupt
  Cpendsgir = 0xf10,     // SGI clear-pending, 4 words
};

enum : Unsigned32
{
  Ctlr_enable = 1,
  Typer_lines_mask = 0x1f,            // ITLinesNumber: 32 * (n + 1) lines
  Icfgr_edge = 2,                     // field value of an edge-triggered pin
  Icfgr_field_mask = 3,
  Sgir_target_others = 0x01000000,    // all CPUs but the sender
  Sgir_target_list_shift = 16,
  Default_priority = 0xa0,
  Default_priority_word = 0xa0a0a0a0,
  Sgis_enabled = 0x1e,                // SGIs 1 to 4
  Itargets_own_mask = 0x00ff0000,     // the CPU's bit as the SGIR target field
};

}

namespace Gicc {

enum : Mword
{
  Ctlr = 0x00,           // CPU interface control
  Pmr = 0x04,            // priority mask
  Iar = 0x0c,            // interrupt acknowledge
  Eoir = 0x10,           // end of interrupt
};

enum : Unsigned32
{
  Ctlr_enable = 1,
  Default_pmr = 0xf0,
  Iar_id_mask = 0x3ff,      // interrupt number
  Iar_sgi_test = 0x3f0,     // zero for SGIs 0 to 15
  Iar_spurious_test = 0x3fc,// 1020 to 1023
};

}

enum : Mword
{
  Gic_lines_per_word = 32,
  Gic_private_lines = 32,   // SGIs and PPIs, banked per CPU
  Gic_sgi_lines = 16,
  Gic_max_cpus = 16,
};
