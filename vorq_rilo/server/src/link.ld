/* The loader lies above every program, at 0xb0000000, with its heap 1 MiB
 * further up: the image must stay below that. The ELF and program headers
 * are loaded with the text: the start code finds the thread-local data
 * through them. The aux records have a program header of their own. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

PHDRS
{
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD FLAGS(6);
  tls PT_TLS FLAGS(4);
  aux 0x60000014 FLAGS(4);
}

SECTIONS
{
  . = 0xb0000000 + SIZEOF_HEADERS;
  __executable_start = 0xb0000000;
  .text : { *(.text .text.*) } :text
  .init : { KEEP(*(.init)) } :text
  .fini : { KEEP(*(.fini)) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .rovorq_elf_aux : { KEEP(*(.rovorq_elf_aux)) } :text :aux
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } :text
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } :text
  .eh_frame : { KEEP(*(.eh_frame)) } :text
  . = ALIGN(0x1000);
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
  __loader_image_end = .;
  ASSERT(__loader_image_end <= 0xb0100000, "the loader's image reaches its heap")
  /DISCARD/ : { *(.comment) *(.note*) }
}
