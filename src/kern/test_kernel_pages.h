#pragma once
// Test-build scenario of the kernel page directory once kernel memory
// exists: fresh kernel pages and page-sized device mappings.

#ifdef Q7_TEST_BUILD
// Maps kernel pages and device pages and prints what each call returned.
void test_kernel_pages();
#endif
