#pragma once
/* Constants of the boot-time memory layout, shared by the boot stub (assembly)
 * and the C++ code that later reads the same tables. */

#define PHYS_OFFSET 0x70000000          /* virtual = physical + PHYS_OFFSET */
#define KERNEL_VIRT_BASE 0xf0000000     /* the image's 2-MiB block */
#define KERNEL_RANGE_START 0xc0000000   /* the 1:1 RAM map stays below this */
#define PAGE_SIZE 0x1000
#define BLOCK_SHIFT 21
#define BLOCK_SIZE (1 << BLOCK_SHIFT)
#define BOOT_STUB_STACK_SIZE 0x800
/* Test builds: the emulator's exit code when the image lies off the block grid. */
#define BOOT_STUB_MISPLACED_EXIT 4

#define MAIR_VALUE 0x00ff4400           /* attr 0 device, 1 normal NC, 2 normal WB */
#define HTCR_VALUE 0x80003500
#define HSCTLR_VALUE 0x1025             /* MMU, D-cache, barriers, I-cache */

#define DESC_TABLE 3
/* Block entries: valid block, attribute index 2, inner shareable, access flag (0x709). */
#define BLOCK_ATTRS_LOW 0x009
#define BLOCK_ATTRS_HIGH 0x700

#define KIP_MEM_INFO 0x54
#define MEM_DESC_TYPE_MASK 0xf
#define MEM_DESC_CONVENTIONAL 1
#define MEM_DESC_VIRTUAL 0x200
#define MEM_DESC_ADDR_LOW 0x3ff
