/* The boot loader runs at a fixed place high in RAM (inside the smallest
 * supported memory of 128 MiB) after moving itself there. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_head)

SECTIONS
{
  . = 0x86000000;
  .head : { KEEP(*(.head)) }
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = ALIGN(8);
  .bss (NOLOAD) :
  {
    _bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    . += 0x2000;
    _stack_top = .;
    _bss_end = .;
  }
  . = ALIGN(0x1000);
  _bootstrap_end = .;
  .init_array : { *(.init_array*) }
  ASSERT(SIZEOF(.init_array) == 0, "global constructors in the boot loader")
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) }
}
