// The coprocessor-15 registers "k c" shows, in its order.

#include "kmon/kmon_cp15.h"

extern "C" {
// The number in a reader's name is its row in kmon_cp15_regs: kmon_cp15_read_0 serves row 0, "Main
// ID", and kmon_cp15_read_73 the last row. C linkage keeps the symbols free of C++ name mangling,
// so the definitions need C linkage too or must be assembler labels of just these names. A
// coprocessor read carries its register numbers as constants in the instruction, so a register
// cannot be picked by a run-time argument; hence one function for each.
Mword kmon_cp15_read_0();
Mword kmon_cp15_read_1();
Mword kmon_cp15_read_2();
Mword kmon_cp15_read_3();
Mword kmon_cp15_read_4();
Mword kmon_cp15_read_5();
Mword kmon_cp15_read_6();
Mword kmon_cp15_read_7();
Mword kmon_cp15_read_8();
Mword kmon_cp15_read_9();
Mword kmon_cp15_read_10();
Mword kmon_cp15_read_11();
Mword kmon_cp15_read_12();
Mword kmon_cp15_read_13();
Mword kmon_cp15_read_14();
Mword kmon_cp15_read_15();
Mword kmon_cp15_read_16();
Mword kmon_cp15_read_17();
// Rows 0 to 17 identify the processor and its features. From here on come control and state
// registers, whose values can differ from one showing to the next.
Mword kmon_cp15_read_18();
Mword kmon_cp15_read_19();
Mword kmon_cp15_read_20();
// This row, the next one and row 56 name registers that the ARM Security Extensions open only to
// Secure privileged code. A plain read from the Non-secure state is an undefined instruction,
// which matters to code that walks the whole table.
Mword kmon_cp15_read_21();
Mword kmon_cp15_read_22();
Mword kmon_cp15_read_23();
Mword kmon_cp15_read_24();
Mword kmon_cp15_read_25();
Mword kmon_cp15_read_26();
Mword kmon_cp15_read_27();
// Rows 28 to 31 tell of the latest fault, so another fault taken before they are read replaces
// what they say.
Mword kmon_cp15_read_28();
Mword kmon_cp15_read_29();
Mword kmon_cp15_read_30();
Mword kmon_cp15_read_31();
Mword kmon_cp15_read_32();
Mword kmon_cp15_read_33();
Mword kmon_cp15_read_34();
Mword kmon_cp15_read_35();
Mword kmon_cp15_read_36();
Mword kmon_cp15_read_37();
Mword kmon_cp15_read_38();
Mword kmon_cp15_read_39();
Mword kmon_cp15_read_40();
Mword kmon_cp15_read_41();
Mword kmon_cp15_read_42();
Mword kmon_cp15_read_43();
Mword kmon_cp15_read_44();
Mword kmon_cp15_read_45();
Mword kmon_cp15_read_46();
Mword kmon_cp15_read_47();
// The channel number selects the DMA channel that rows 49 to 54 show, so they describe one channel
// only.
Mword kmon_cp15_read_48();
Mword kmon_cp15_read_49();
Mword kmon_cp15_read_50();
Mword kmon_cp15_read_51();
Mword kmon_cp15_read_52();
Mword kmon_cp15_read_53();
Mword kmon_cp15_read_54();
Mword kmon_cp15_read_55();
Mword kmon_cp15_read_56();
Mword kmon_cp15_read_57();
Mword kmon_cp15_read_58();
Mword kmon_cp15_read_59();
Mword kmon_cp15_read_60();
Mword kmon_cp15_read_61();
Mword kmon_cp15_read_62();
Mword kmon_cp15_read_63();
Mword kmon_cp15_read_64();
Mword kmon_cp15_read_65();
Mword kmon_cp15_read_66();
Mword kmon_cp15_read_67();
Mword kmon_cp15_read_68();
Mword kmon_cp15_read_69();
// The index selects the TLB lockdown entry whose address and attributes rows 71 to 73 show.
Mword kmon_cp15_read_70();
Mword kmon_cp15_read_71();
Mword kmon_cp15_read_72();
Mword kmon_cp15_read_73();
}

// Holds functions and not values, so nothing is read until a row's function is called, and each
// call can give a fresh value. The compiler cannot tell whether a name and its reader belong
// together: two swapped functions would build and show values under the wrong names, so move rows
// whole. A row added in the middle shifts those behind it, and their numbers then no longer match
// the readers' names.
Kmon_cp15_reg const kmon_cp15_regs[] = {
  { "Main ID", kmon_cp15_read_0 },
  { "Cache type", kmon_cp15_read_1 },
  { "TCM Status", kmon_cp15_read_2 },
  { "TLB Type", kmon_cp15_read_3 },
  { "Processor Feature Register 0", kmon_cp15_read_4 },
  { "Processor Feature Register 1", kmon_cp15_read_5 },
  { "Debug Feature Register 0", kmon_cp15_read_6 },
  { "Auxiliary Feature Register 0", kmon_cp15_read_7 },
  { "Memory Model Feature Register 0", kmon_cp15_read_8 },
  { "Memory Model Feature Register 1", kmon_cp15_read_9 },
  { "Memory Model Feature Register 2", kmon_cp15_read_10 },
  { "Memory Model Feature Register 3", kmon_cp15_read_11 },
  { "Instruction Set Attribute Reg 0", kmon_cp15_read_12 },
  { "Instruction Set Attribute Reg 1", kmon_cp15_read_13 },
  { "Instruction Set Attribute Reg 2", kmon_cp15_read_14 },
  { "Instruction Set Attribute Reg 3", kmon_cp15_read_15 },
  { "Instruction Set Attribute Reg 4", kmon_cp15_read_16 },
  { "Instruction Set Attribute Reg 5", kmon_cp15_read_17 },
  { "Control Register", kmon_cp15_read_18 },
  { "Auxiliary Control Register", kmon_cp15_read_19 },
  { "Coprocessor Access Control Reg", kmon_cp15_read_20 },
  { "Secure Configuration Register", kmon_cp15_read_21 },
  { "Secure Debug Enable Register", kmon_cp15_read_22 },
  { "Non-Secure Access Control Reg", kmon_cp15_read_23 },
  { "Translation Table Base Reg 0", kmon_cp15_read_24 },
  { "Translation Table Base Reg 1", kmon_cp15_read_25 },
  { "Translation Table Base Control Reg", kmon_cp15_read_26 },
  { "Domain Access Control Register", kmon_cp15_read_27 },
  { "Data Fault Status Register", kmon_cp15_read_28 },
  { "Instruction Fault Status Register", kmon_cp15_read_29 },
  { "Fault Address Register", kmon_cp15_read_30 },
  { "Instruction Fault Address Register", kmon_cp15_read_31 },
  { "Data Cache Lockdown Register", kmon_cp15_read_32 },
  { "Instruction Cache Lockdown Register", kmon_cp15_read_33 },
  { "Data TCM Region Register", kmon_cp15_read_34 },
  { "Instruction TCM Region Register", kmon_cp15_read_35 },
  { "Data TCM Non-secure Control Access Reg", kmon_cp15_read_36 },
  { "Instruction TCM Non-secure Control Access Reg", kmon_cp15_read_37 },
  { "TCM Selection Register", kmon_cp15_read_38 },
  { "Cache Behavior Override Register", kmon_cp15_read_39 },
  { "TLB Lockdown Register", kmon_cp15_read_40 },
  { "Primary Region Remap Register", kmon_cp15_read_41 },
  { "Normal Region Remap Register", kmon_cp15_read_42 },
  { "DMA Ident and Status Register present", kmon_cp15_read_43 },
  { "DMA Ident and Status Register queued", kmon_cp15_read_44 },
  { "DMA Ident and Status Register running", kmon_cp15_read_45 },
  { "DMA Ident and Status Register interrupting", kmon_cp15_read_46 },
  { "DMA User Accessibility Register", kmon_cp15_read_47 },
  { "DMA Channel Number Register", kmon_cp15_read_48 },
  { "DMA Control Register", kmon_cp15_read_49 },
  { "DMA Internal Start Address Register", kmon_cp15_read_50 },
  { "DMA External Start Address Register", kmon_cp15_read_51 },
  { "DMA Internal End Address Register", kmon_cp15_read_52 },
  { "DMA Channel Status Register", kmon_cp15_read_53 },
  { "DMA Context ID Register", kmon_cp15_read_54 },
  { "Secure or Non-Secure Vector Base Address Reg", kmon_cp15_read_55 },
  { "Monitor Vector Base Address Register", kmon_cp15_read_56 },
  { "Interrupt Status Register", kmon_cp15_read_57 },
  { "FCSE PID Register", kmon_cp15_read_58 },
  { "Context ID Register", kmon_cp15_read_59 },
  { "User Read/Write Thread and Proc. ID Register", kmon_cp15_read_60 },
  { "User Read Only Thread and Proc. ID Register", kmon_cp15_read_61 },
  { "Privileged Only Thread and Proc. ID Register", kmon_cp15_read_62 },
  { "Peripheral Port Memory Remap Register", kmon_cp15_read_63 },
  { "Sec User and Non-sec Access Validation Cntr R", kmon_cp15_read_64 },
  { "Performance Montior Control Register", kmon_cp15_read_65 },
  { "Cycle Counter Register", kmon_cp15_read_66 },
  { "Counter Register 0", kmon_cp15_read_67 },
  { "Counter Register 1", kmon_cp15_read_68 },
  { "System Validation Cache Size Mask Register", kmon_cp15_read_69 },
  { "TLB Lockdown Index Register", kmon_cp15_read_70 },
  { "TLB Lockdown VA Register", kmon_cp15_read_71 },
  { "TLB Lockdown PA Register", kmon_cp15_read_72 },
  { "TLB Lockdown Attributes Register", kmon_cp15_read_73 },
};

// Follows from the table's initializer, 74 rows now, so adding a row needs no change here. It must
// stand behind the table, where the array's size is known; code that sees only a declaration
// without a bound cannot apply sizeof and needs this count. A const at namespace scope is local to
// its file unless an earlier declaration makes it extern, which holds for the table as well.
unsigned const kmon_cp15_count = sizeof(kmon_cp15_regs) / sizeof(kmon_cp15_regs[0]);
