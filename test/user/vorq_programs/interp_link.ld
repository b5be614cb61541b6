/* A static program that names an interpreter: the default layout at
 * 0x10000, with the interpreter's path in a PT_INTERP of its own and the
 * program headers in a PT_PHDR, as a dynamic linker would have them. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

PHDRS
{
  phdr PT_PHDR PHDRS FLAGS(4);
  interp PT_INTERP FLAGS(4);
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD FLAGS(6);
  tls PT_TLS FLAGS(4);
}

SECTIONS
{
  . = 0x10000 + SIZEOF_HEADERS;
  .interp : { KEEP(*(.interp)) } :text :interp
  .text : { *(.text .text.*) } :text
  .init : { KEEP(*(.init)) } :text
  .fini : { KEEP(*(.fini)) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } :text
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } :text
  .eh_frame : { KEEP(*(.eh_frame)) } :text
  . = ALIGN(0x1000) + (. & 0xfff);
  .preinit_array : { __preinit_array_start = .; KEEP(*(.preinit_array)) __preinit_array_end = .; } :data
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  } :data
  .fini_array : { KEEP(*(.fini_array*)) } :data
  .data : { *(.data .data.*) } :data
  .tdata : { *(.tdata .tdata.*) } :data :tls
  .tbss : { *(.tbss .tbss.*) } :data :tls
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.comment) *(.note*) }
}
