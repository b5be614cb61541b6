#pragma once
// Board test of IRQ delivery between two CPUs.

// Delivers a device's interrupts and software triggers from both CPUs to
// a thread of the other CPU, and moves the binding between the CPUs.
void test_irq_across_cpus();
