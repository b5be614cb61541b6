/* The isolation suite is linked where the boot image loads the root task:
 * its pager, the stand-in root pager, maps it these pages one to one. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  . = 0x80600000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(8); . += 0x1000; _stack_top = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.init_array*) }
}
