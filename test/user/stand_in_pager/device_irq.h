#pragma once
// The stand-in root pager's run with a device of the board: the first
// general-purpose timer (GPT1) and the first periodic timer (EPIT1) of the
// i.MX6UL, their registers reached through the root pager's one-to-one
// mapping, interrupt an IRQ sender bound to their pins through the
// interrupt-controller object: level and edge behaviour, masking at the
// controller, a second thread that takes the binding over, and a software
// trigger on the same object.

namespace Stand_in {

void check_device_irq();

// The benchmark figure of GPT1's interrupt: the instructions from the one
// its line interrupted to the first one of the bound thread, which waited
// for it (exact to one either way: the interrupted thread counts in
// rounds of three). Only on the i.MX6UL.
void bench_device_irq();

}
