/* The vCPU monitor runs in the root pager's place, at physical addresses
 * mapped one to one on its first touch. The memory it gives its guests
 * lies in a block of its own. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  . = 0x80200000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .test_scenario : { KEEP(*(.test_scenario)) }
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(8); }
  . = 0x80400000;
  .guest (NOLOAD) : { *(.guest) }
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.init_array*) }
}
