"""Boots a test build whose stand-in root pager makes a factory with a limit
and through it a task, a thread and a gate: the thread is bound to the task,
started and placed on the CPU, a page of code and the gate are mapped into
the task, the thread's call through the gate reaches the root pager with the
gate's label and is answered, the mappings are undone and the objects
deleted. A run of task and gate gives the factory
its whole quota back, measured as the largest budget it can still hand to
a new factory; a factory too small for a task refuses it with -12 and
keeps nothing."""

import board
from board import run_tests

FACTORY_OBJECTS = 39
ONE_ITEM = "00000040"        # reply {label 0, no words, one item}
ONE_WORD_ONE_ITEM = "00000041"


class FactoryObjects(board.StandInRun):
    SCENARIO = FACTORY_OBJECTS

    def test_the_factory_creates_a_task_a_thread_and_a_gate(self):
        self.assertEqual(self.line("objects: factory="), ONE_ITEM)
        # The task's UTCB area comes back as recorded: one page at 0x10000000.
        self.assertEqual(self.line("objects: task="),
                         f"{ONE_WORD_ONE_ITEM} area=10000310 thread={ONE_ITEM} gate={ONE_ITEM}")

    def test_memory_and_the_gate_are_mapped_into_the_task(self):
        self.assertEqual(self.line("objects: map page="), "00000000 gate=00000000 info=00010000")

    def test_the_thread_is_bound_once_and_started(self):
        # Control and ex_regs answer three words each; a second bind is
        # refused; the new thread had no instruction pointer.
        self.assertEqual(self.line("objects: bind="),
                         "00000003 again=ffea0000 start=00000003 old ip=00000000")

    def test_the_call_through_the_mapped_gate_arrives_with_its_label(self):
        # Run_thread places the new thread; its call carries one word, and
        # the label is the gate's with both rights of the task's capability.
        self.assertEqual(self.line("objects: run="), "00000000")
        self.assertEqual(self.line("objects: received tag="),
                         "00000001 label=00000043 word=c0de1234 reply=00000000")

    def test_unmap_and_delete(self):
        # Unmap and the own task's unmap answer their word counts.
        self.assertEqual(self.line("objects: unmap="), "00000004 info=00000000")
        self.assertEqual(self.line("objects: drop gate="), "00000003 task=00000003")

    def test_the_quota_comes_back(self):
        made = self.line("objects: quota made=")
        self.assertRegex(made, f"^{ONE_WORD_ONE_ITEM} {ONE_ITEM} mapped=00000000 00000000 "
                               "unmapped=00000004 used=[0-9a-f]{8} back=1$")
        self.assertNotIn("used=00000000", made)
        self.assertEqual(self.line("objects: all back="), "1")

    def test_a_thread_and_its_task_that_never_ran_come_back(self):
        # Control and ex_regs answer three words; the thread never reaches a
        # CPU, so it never runs. The task's capability goes first: the
        # bound thread keeps it alive until its own capability goes, and
        # then both are freed.
        self.assertEqual(self.line("objects: thread bound="), "00000003 started=00000003 kept task=1 back=1")

    def test_a_factory_too_small_refuses_and_keeps_nothing(self):
        self.assertEqual(self.line("objects: too small="), "fff40000 back=1 slot=00000000")


if __name__ == "__main__":
    run_tests()
