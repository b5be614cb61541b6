/* The root pager runs at physical addresses, mapped one to one: it takes
 * the root pager's place of the boot images, in the kernel's first free
 * 2-MiB block. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(varda0_start)

SECTIONS
{
  . = 0x80200000;
  __executable_start = .;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .init : { KEEP(*(.init)) }
  .fini : { KEEP(*(.fini)) }
  .rodata : { *(.rodata .rodata.*) }
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) }
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; }
  .preinit_array : { __preinit_array_start = .; KEEP(*(.preinit_array)) __preinit_array_end = .; }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  }
  .fini_array : { KEEP(*(.fini_array*)) }
  .data : { *(.data .data.*) }
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) }
}
