"""Boots a test build whose kernel thread, once the stand-in root pager
sleeps, deletes a task whose threads and semaphore the threads of a second
task wait for: a call the doomed server took and never answers, a call and
a send queued at a doomed sleeper, a Down on the doomed task's semaphore
through a capability mapped from it. Each wakes with its error. An IRQ
sender of the survivor, bound to a thread of the doomed task with an
interrupt queued there, is unbound by that thread's kill: a trigger then
reaches nobody, and the survivor's thread that binds it gets the next
interrupt only. Then the survivor goes too; from the second round on not a
byte of kernel memory stays taken."""

import os
import re
import unittest

import board
from board import boot_test_image, run_tests

DELETION_PARTNERS = 53
RCV_WAIT, SEND_WAIT = 0x8, 0x4
ERROR = "8000"
RCV_CANCELED, SEND_CANCELED, NOT_EXISTENT = "7", "6", "4"
LABEL = "5a0"


class DeletionPartners(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
        with boot_test_image(varda0=stand_in, test_scenario=DELETION_PARTNERS) as b:
            cls.status = b.wait_exit(30)
            cls.out = b.output

    def setUp(self):
        self.assertEqual(self.status, 0, self.out)

    def rounds(self, pattern):
        found = re.findall(pattern, self.out)
        self.assertEqual(len(found), 2, self.out)
        return found

    def test_the_partners_wait_and_the_irq_is_queued_at_the_doomed_thread(self):
        # The answered call waits for its reply, the queued call and the
        # send in their send phase, the Down and the IRQ's receiver receive.
        for bound, queued, states in self.rounds(
                r"deletion partners: bound (\w+), the IRQ queued at its thread (\w+), "
                r"parties waiting ([\w ]+)\n"):
            self.assertEqual((bound, queued), ("0", "yes"), self.out)
            self.assertEqual(states.split(), [f"{s:x}" for s in (RCV_WAIT, SEND_WAIT, SEND_WAIT,
                                                                 RCV_WAIT, RCV_WAIT)], self.out)

    def test_each_partner_wakes_with_its_error_and_the_irq_reaches_only_the_new_binding(self):
        expected = ("yes", "0", ERROR, RCV_CANCELED, ERROR, SEND_CANCELED, ERROR, SEND_CANCELED,
                    ERROR, NOT_EXISTENT, "yes", "0", "0", "0", LABEL)
        for r in self.rounds(r"deletion partners: deleted (\w+), charges left (-?\d+); "
                             r"answered call (\w+) (\w+) queued call (\w+) (\w+) send (\w+) (\w+) "
                             r"down (\w+) (\w+); IRQ unbound (\w+), bind (\w+), "
                             r"received before the trigger (\w+), after (\w+) label (\w+)\n"):
            self.assertEqual(r, expected, self.out)

    def test_every_byte_comes_back(self):
        rounds = self.rounds(r"deletion partners: survivor deleted (\w+), quota used (\d+) after; "
                             r"kernel memory not back: (-?\d+) bytes\n")
        for deleted, used, _ in rounds:
            self.assertEqual((deleted, used), ("yes", "0"), self.out)
        # The first round leaves slab pages to the caches.
        self.assertEqual(rounds[1][2], "0", self.out)

    def test_no_dead_thread_runs_again(self):
        self.assertNotIn("dead thread scheduled", self.out)
        self.assertNotIn("Assertion", self.out)


if __name__ == "__main__":
    run_tests()
