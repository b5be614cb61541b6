/* A program of the system's dynamic loader: the default layout at 0x10000
 * with the program headers a dynamic linker reads (PT_PHDR, PT_INTERP,
 * PT_DYNAMIC, PT_ARM_EXIDX for unwinding) and the system's own aux records
 * in a Q7_AUX header of their own. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

PHDRS
{
  phdr PT_PHDR PHDRS FLAGS(4);
  interp PT_INTERP FLAGS(4);
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD FLAGS(6);
  dynamic PT_DYNAMIC FLAGS(6);
  aux 0x60000014 FLAGS(4);
  exidx 0x70000001 FLAGS(4);
  stack PT_GNU_STACK FLAGS(6);
}

SECTIONS
{
  . = 0x10000 + SIZEOF_HEADERS;
  .interp : { KEEP(*(.interp)) } :text :interp
  .rovorq_elf_aux : { KEEP(*(.rovorq_elf_aux)) } :text :aux
  .hash : { *(.hash) } :text
  .gnu.hash : { *(.gnu.hash) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .gnu.version : { *(.gnu.version) }
  .gnu.version_r : { *(.gnu.version_r) }
  .rel.dyn : { *(.rel.init) *(.rel.text .rel.text.*) *(.rel.rodata .rel.rodata.*)
               *(.rel.data.rel.ro .rel.data.rel.ro.*) *(.rel.data .rel.data.*)
               *(.rel.tdata .rel.tdata.*) *(.rel.tbss .rel.tbss.*) *(.rel.got)
               *(.rel.bss .rel.bss.*) }
  .rel.plt : { *(.rel.plt) }
  .init : { KEEP(*(SORT_NONE(.init))) }
  .plt : { *(.plt) }
  .text : { *(.text.unlikely .text.unlikely.*) *(.text.startup .text.startup.*)
            *(.text .text.*) *(.glue_7t) *(.glue_7) *(.vfp11_veneer) *(.v4_bx) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .rodata : { *(.rodata .rodata.*) }
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) }
  .ARM.exidx : { PROVIDE_HIDDEN(__exidx_start = .); *(.ARM.exidx* .gnu.linkonce.armexidx.*)
                 PROVIDE_HIDDEN(__exidx_end = .); } :text :exidx
  .eh_frame : { KEEP(*(.eh_frame)) } :text
  .gcc_except_table : { *(.gcc_except_table .gcc_except_table.*) }
  . = ALIGN(0x1000) + (. & 0xfff);
  .tdata : { *(.tdata .tdata.*) } :data
  .tbss : { *(.tbss .tbss.*) }
  .preinit_array : { KEEP(*(.preinit_array)) }
  .init_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP(*(.init_array)) }
  .fini_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*))) KEEP(*(.fini_array)) }
  .data.rel.ro : { *(.data.rel.ro.local .data.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.*) }
  .dynamic : { *(.dynamic) } :data :dynamic
  .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) } :data
  .data : { *(.data .data.*) }
  .bss : { *(.dynbss) *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) *(.note.gnu.build-id) }
}
