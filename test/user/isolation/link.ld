/* The isolation suite is linked where the boot image loads the root task:
 * its pager, the stand-in root pager, maps it these pages one to one. One
 * segment: the boot image has room for few. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

PHDRS { image PT_LOAD; }

SECTIONS
{
  . = 0x80600000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : { *(.data .data.*) } :image
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(8); . += 0x1000; _stack_top = .; } :image
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.init_array*) }
}
