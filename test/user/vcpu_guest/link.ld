/* The small guest kernel runs at its guest-physical load address; the
 * monitor copies the flat image there. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  . = 0x40000000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = ALIGN(64);
  .bss : { *(.bss .bss.* COMMON) . = ALIGN(8); }
  ASSERT(. <= 0x4000f000, "the guest outgrew the RAM its monitor gives it")
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.init_array*) }
}
