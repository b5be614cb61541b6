/* The root task runs where it is loaded: the root pager maps its pages one
 * to one at the physical addresses of its boot module, above the root
 * pager's. The ELF and program headers are loaded with it: the start code
 * finds its thread-local storage through them. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(root_task_entry)

SECTIONS
{
  . = 0x80600000 + SIZEOF_HEADERS;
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
  .tdata : { *(.tdata .tdata.*) }
  .tbss : { *(.tbss .tbss.*) }
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) }
}
