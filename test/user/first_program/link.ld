/* The first program the root task starts, linked where the per-task
 * loader lives. Its aux record puts the KIP at 0xaffff000 (the default
 * stack stays); the ELF and program headers are loaded with the text, so
 * that the C library finds its thread-local data through AT_PHDR. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(first_program_entry)

PHDRS
{
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  rodata PT_LOAD FLAGS(4);
  data PT_LOAD FLAGS(6);
  tls PT_TLS;
  aux 0x60000014 FLAGS(4);
}

SECTIONS
{
  . = 0xb0000000 + SIZEOF_HEADERS;
  .text : { *(.text .text.*) } :text
  .init : { KEEP(*(.init)) } :text
  .fini : { KEEP(*(.fini)) } :text
  . = ALIGN(0x1000);
  .rodata : { *(.rodata .rodata.*) } :rodata
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } :rodata
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } :rodata
  .eh_frame : { KEEP(*(.eh_frame)) } :rodata
  .rovorq_elf_aux : { KEEP(*(.rovorq_elf_aux)) } :rodata :aux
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
  .bss : { *(.bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.comment) *(.note*) }
}
