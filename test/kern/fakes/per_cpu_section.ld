/* Gathers the per-CPU variables of a test binary between the symbols the
 * kernel's linker script gives them, so that src/kern/per_cpu_section.cpp
 * finds CPU 0's copies in a test as in the kernel. Added to the default
 * script with -T. */
SECTIONS
{
  .per_cpu_data : ALIGN(64)
  {
    _per_cpu_data_start = .;
    KEEP(*(.per_cpu_data .per_cpu_data.*))
    _per_cpu_data_end = .;
  }
}
INSERT AFTER .data;
