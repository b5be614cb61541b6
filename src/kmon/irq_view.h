#pragma once
// The command "R": the interrupt numbers with an IRQ object attached.

void kmon_init_irq_view();
