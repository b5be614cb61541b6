#pragma once
// Board test of deleting a task whose threads and objects threads of
// another task wait for: each waiting thread fails with its error, an IRQ
// sender of the other task bound to a thread of the deleted one reaches
// nobody until it is bound again, and every byte comes back.

void test_deletion_partners();

// A caller on the other CPU whose server is deleted before it replies.
void test_deletion_partners_across_cpus();
