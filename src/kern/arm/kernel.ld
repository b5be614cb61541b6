/* The kernel image: linked so that virtual = physical + 0x70000000, with the
 * boot stub running at its physical address before the MMU is on. */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_boot_start)

PHYS_OFFSET = 0x70000000;
KERNEL_VIRT_BASE = 0xf0000000;
BOOT_STACK_SIZE = 0x800;

PHDRS
{
  boot PT_LOAD;
  kip PT_LOAD;
  koptions PT_LOAD;
  tramp PT_LOAD;
  kernel PT_LOAD;
}

SECTIONS
{
  . = 0x80001000;
  .text : { KEEP(*(.boot_stub .boot_stub.*)) } :boot

  . = 0xf0002000;
  _kernel_image_start = KERNEL_VIRT_BASE;
  _kip_start = .;
  .kip : AT(ADDR(.kip) - PHYS_OFFSET) { KEEP(*(.kip)) . = ALIGN(0x1000); } :kip
  .koptions : AT(ADDR(.koptions) - PHYS_OFFSET) { KEEP(*(.koptions)) } :koptions

  . = 0xf0004000;
  .mp_tramp_data : AT(ADDR(.mp_tramp_data) - PHYS_OFFSET) { KEEP(*(.mp_tramp_data)) } :tramp
  . = 0xf0004420;
  .mp_tramp_text : AT(ADDR(.mp_tramp_text) - PHYS_OFFSET) { KEEP(*(.mp_tramp_text)) } :tramp

  . = 0xf0005000;
  .text_kernel : AT(ADDR(.text_kernel) - PHYS_OFFSET)
  {
    KEEP(*(.virtual_entry))
    *(.text .text.*)
    . = ALIGN(8);
    *(.rodata .rodata.*)
  } :kernel
  .ARM.exidx : AT(ADDR(.ARM.exidx) - PHYS_OFFSET) { *(.ARM.exidx*) } :kernel

  .data_kernel : AT(ADDR(.data_kernel) - PHYS_OFFSET)
  {
    . = ALIGN(8);
    *(.data .data.*)
  } :kernel

  /* The trace points' descriptors, one table the debugger sorts in place. */
  .tbuf_log_events : AT(ADDR(.tbuf_log_events) - PHYS_OFFSET) ALIGN(4)
  {
    _tbuf_log_events_start = .;
    KEEP(*(.tbuf_log_events))
    _tbuf_log_events_end = .;
  } :kernel

  .per_cpu_data : AT(ADDR(.per_cpu_data) - PHYS_OFFSET) ALIGN(64)
  {
    _per_cpu_data_start = .;
    KEEP(*(.per_cpu_data .per_cpu_data.*))
    . = ALIGN(64);
    _per_cpu_data_end = .;
  } :kernel

  .bss (NOLOAD) : AT(ADDR(.bss) - PHYS_OFFSET) ALIGN(0x4000)
  {
    _bss_start = .;
    *(.bss.boot_page_tables)
    *(.bss .bss.* COMMON)
    /* The boot stack is the top of a 4-KiB block whose zeroed base stands
     * in for a context record: boot code that asks for the current CPU
     * before the first context switch reads CPU 0 there. */
    . = ALIGN(0x1000);
    _boot_context = .;
    . += 0x1000 - BOOT_STACK_SIZE;
    _boot_stack_bottom = .;
    . += BOOT_STACK_SIZE;
    _boot_stack_top = .;
    _bss_end = .;
  } :kernel

  .initcall_data : AT(ADDR(.initcall_data) - PHYS_OFFSET)
  {
    _initcall_patches_start = .;
    KEEP(*(.initcall_data))
    _initcall_patches_end = .;
  } :kernel

  _kernel_image_end = .;
  _kernel_phys_end = . - PHYS_OFFSET;

  ASSERT(_kernel_image_end <= KERNEL_VIRT_BASE + 0x200000, "kernel image exceeds its 2-MiB block")

  /* Kernel objects are constructed explicitly by the init table, never by
   * compiler-generated global constructors. */
  .init_array : { *(.init_array*) *(.fini_array*) }
  ASSERT(SIZEOF(.init_array) == 0, "global constructors in the kernel")

  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) }
}
