/* The stress program runs in the root pager's place, where it is loaded,
 * its addresses physical ones. The code of the hostile tasks lies apart in
 * one 64-KB flexpage, which holds nothing else (no call of the debug
 * channel's end); their memory lies in the next 2-MiB block. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)

SECTIONS
{
  . = 0x80200000;
  .text : { KEEP(*(.text.start))
            *(EXCLUDE_FILE(*hostile_*.o *memset.cpp.o) .text EXCLUDE_FILE(*hostile_*.o *memset.cpp.o) .text.*) }
  .rodata : { *(EXCLUDE_FILE(*hostile_*.o) .rodata EXCLUDE_FILE(*hostile_*.o) .rodata.*) }
  .data : { *(.data .data.*) }
  .test_scenario : { KEEP(*(.test_scenario)) }
  .stress_params : { KEEP(*(.stress_params)) }
  . = ALIGN(8);
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(8); . += 0x1000; _stack_top = .; }
  . = 0x80300000;
  .hostile : { KEEP(*(.hostile_entry)) *hostile_*.o(.text .text.* .rodata .rodata.*)
               *memset.cpp.o(.text .text.*) }
  ASSERT(. <= 0x80310000, "the hostile code is larger than its flexpage")
  . = 0x80400000;
  .task_areas (NOLOAD) : { *(.task_areas) }
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) *(.ARM.exidx*) *(.init_array*) }
}
