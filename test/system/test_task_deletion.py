"""Boots a test build whose kernel thread, once the stand-in root pager
sleeps, makes a task with five threads whose only capabilities lie in the
task itself: one waits for any sender, one sleeps, one waits to send to the
sleeper, one sleeps owning the FPU, one waits on a semaphore whose only
capability lies in the task too. A kernel-mode thread deletes the task
as the deletion of its last capability would, twice over; the threads are
killed and reaped, and the task goes with the last of them."""

import os
import re
import unittest

import board
from board import boot_test_image, run_tests

TASK_DELETION = 49
RCV_WAIT, SEND_WAIT = 0x8, 0x4


class TaskDeletion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
        with boot_test_image(varda0=stand_in, test_scenario=TASK_DELETION) as b:
            cls.status = b.wait_exit(30)
            cls.out = b.output

    def setUp(self):
        self.assertEqual(self.status, 0, self.out)

    def test_the_threads_are_blocked_in_ipc_or_on_the_semaphore_and_one_owns_the_fpu(self):
        states = re.findall(r"task deletion: waiter (\w+), sleeper (\w+), sender (\w+), "
                            r"sleeper's senders (\w+), FPU user (\w+) owning the FPU (\w+), "
                            r"semaphore waiter (\w+), its Down returned (\w+)\n", self.out)
        expected = (f"{RCV_WAIT:x}", f"{RCV_WAIT:x}", f"{SEND_WAIT:x}", "queued", f"{RCV_WAIT:x}", "yes",
                    f"{RCV_WAIT:x}", "no")
        self.assertEqual(states, [expected, expected], self.out)

    def test_every_byte_comes_back(self):
        # The first round leaves slab pages to the caches; from the second
        # on, not a byte of kernel memory stays taken. The quota gets every
        # charge back each time.
        rounds = re.findall(r"task deletion: deleted (\w+), quota used (\d+) with the task, (\d+) after; "
                            r"kernel memory not back: (-?\d+) bytes\n", self.out)
        self.assertEqual(len(rounds), 2, self.out)
        for deleted, with_task, after, _ in rounds:
            self.assertEqual(deleted, "yes", self.out)
            self.assertGreater(int(with_task), 3 * 4096, self.out)
            self.assertEqual(after, "0", self.out)
        self.assertEqual(rounds[1][3], "0", self.out)

    def test_no_dead_thread_runs_again(self):
        self.assertNotIn("dead thread scheduled", self.out)
        self.assertNotIn("Assertion", self.out)
        self.assertNotIn("Warning: CPU0", self.out)


if __name__ == "__main__":
    run_tests()
