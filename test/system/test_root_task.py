"""Boots test builds with both stand-in programs: the root task starts in a
task of its own with no memory; its first instruction fetch is a page fault
that reaches the stand-in root pager through the pager gate in slot 4, and
the pager maps its own one-to-one pages. The root task then checks its
initial capabilities: its own task, the factory, its thread, the gate, and
the kernel log, interrupt-controller and scheduler objects mapped from the
root pager. Both create and delete a batch of objects and report the kernel
memory free before and after."""

import os
import unittest

import board
from board import boot_test_image, line_after, run_tests

ROOT_TASK_PAGER = 38
ROOT_TASK_START = 0x80600000


class RootTask(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pager = os.path.join(board.build_dir, "stand_in_pager.elf")
        root = os.path.join(board.build_dir, "stand_in_root_task.elf")
        with boot_test_image(varda0=pager, root=root, test_scenario=ROOT_TASK_PAGER) as b:
            cls.status = b.wait_exit()
            cls.out = b.output

    def line(self, prefix):
        return line_after(self, self.out, prefix)

    def test_the_root_task_runs_to_its_end(self):
        self.assertEqual(self.status, 0, self.out)
        self.assertTrue(self.out.endswith("root task: done\n"), self.out)
        self.assertNotIn("unexpected message", self.out)

    def test_its_first_fetch_reaches_the_root_pager_through_the_gate(self):
        # A translation fault of an instruction fetch at the entry; the
        # gate's label 0x40 with the two rights of the root task's capability.
        self.assertEqual(self.line("stand-in: first page fault at "),
                         f"{ROOT_TASK_START | 5:08x} pc {ROOT_TASK_START:08x} gate label 00000043")
        self.assertEqual(self.line("root task: fresh page kept="), "1")

    def test_its_initial_slots_are_filled(self):
        self.assertEqual(self.line("root task: slots "), "1=1 2=1 3=1 4=1 5=1 6=1 7=1")

    def test_the_objects_mapped_from_the_root_pager_answer(self):
        self.assertIn("\nroot task: through the log\n", self.out)
        self.assertEqual(self.line("root task: icu tag="),
                         "00000003 lines=160 sched tag=00000003 cpus=00000001")

    def test_kernel_memory_is_back_at_its_baseline_after_a_batch_of_objects(self):
        # Each stand-in creates eight tasks and eight gates and unmaps them:
        # all are gone after their grace period. The root pager's batch is
        # the first: the slab caches keep the pages they grew by; the root
        # task's, over warm caches, gives back every byte it took.
        for who in ("stand-in", "root task"):
            with self.subTest(who=who):
                self.assertEqual(self.line(f"{who}: batch "),
                                 "created=16 unmap tag=00000003 left in use=0")
        before, during, after = (int(x.split("=")[1]) for x in
                                 self.line("root task: kernel memory free ").split())
        self.assertLess(during, before)
        self.assertEqual(after, before)
        first = [int(x.split("=")[1]) for x in self.line("stand-in: kernel memory free ").split()]
        self.assertLess(first[1], first[0])
        self.assertLessEqual(first[2], first[0])

    def test_the_scheduler_gives_its_thread_a_new_priority(self):
        self.assertEqual(self.line("root task: run thread tag="), "00000000")

    def test_a_thread_placed_above_the_callers_priority_preempts_it(self):
        # Two new threads of the root task (now at priority 10): the one run
        # at 20 has run before its Run_thread returns, the one at 5 has not.
        self.assertEqual(self.line("root task: threads made="),
                         "00000000 run above=00000000 ran at once=1 run below=00000000 ran at once=0")


if __name__ == "__main__":
    run_tests()
