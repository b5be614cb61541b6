/* The stand-in root task is linked where it is loaded: its pager, the
 * stand-in root pager, maps its own one-to-one pages to the same addresses. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  . = 0x80600000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .test_scenario : { KEEP(*(.test_scenario)) }
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(8); . += 0x1000; _stack_top = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.init_array*) }
}
