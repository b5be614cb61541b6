/* The loader lies above every program, at 0xb0000000, with its heap 1 MiB
 * further up: the image must stay below that. The ELF and program headers
 * are loaded with it: the start code finds the thread-local data through
 * them. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  . = 0xb0000000 + SIZEOF_HEADERS;
  __executable_start = 0xb0000000;
  .text : { *(.text .text.*) }
  .init : { KEEP(*(.init)) }
  .fini : { KEEP(*(.fini)) }
  .rodata : { *(.rodata .rodata.*) }
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) }
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; }
  .eh_frame : { KEEP(*(.eh_frame)) }
  . = ALIGN(0x1000);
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
  __loader_image_end = .;
  ASSERT(__loader_image_end <= 0xb0100000, "the loader's image reaches its heap")
  /DISCARD/ : { *(.comment) *(.note*) }
}
