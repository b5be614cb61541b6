/* The boot loader is linked at 0 as a static position-independent program:
 * it runs wherever it was loaded or moved to. All its symbols are its own,
 * so the link records only relative addresses, which head.S fixes up. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_head)

PHDRS
{
  image PT_LOAD;
  dynamic PT_DYNAMIC;
}

SECTIONS
{
  . = 0;
  .head : { KEEP(*(.head)) } :image
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) }
  .dynamic : { *(.dynamic) } :image :dynamic
  .got : { *(.got.plt) *(.got) } :image
  .data : { *(.data .data.*) }
  .rel.dyn :
  {
    _rel_start = .;
    *(.rel.dyn) *(.rel.*)
    _rel_end = .;
  }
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
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.interp) }
}
