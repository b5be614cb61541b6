/* The stand-in root pager runs where it is loaded: the root pager's
 * addresses are physical ones, mapped one to one on its first touch. Its
 * far page lies in the next 2-MiB block, so the first touch there is
 * served by a second mapping. */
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
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(8); . += 0x1000; _stack_top = .; }
  . = 0x80400000;
  .far (NOLOAD) : { *(.far) }
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.init_array*) }
}
