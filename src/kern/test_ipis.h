#pragma once
// Board test of the inter-processor interrupts between two CPUs.

// Sends each kind of IPI to the other CPU and reads both CPUs' counts.
void test_ipis();
