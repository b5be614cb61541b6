"""Boots kiv with the loader and rom/threads: a program's threads made by
musl's pthread_create over the loader share a mutex and a condition
variable, keep their own errno and thread-local value, grow their stacks
through the loader's fault service and are joined; a thread that reads
address 0 ends the program with the loader's report for that thread; a
signal from one thread to another runs its handler there and ends the call
the target blocks in, so that a cancel acts."""

import unittest

from board import run_tests
from test_vorq import boot, exits

FATAL = "vorq_rilo: FATAL: "


class Threads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot("rom/kiv --init=rom/threads")

    def test_four_threads_count_under_one_mutex_and_are_joined(self):
        for i in range(4):
            self.assertIn(f"thread {i} joined: own errno and __thread kept", self.out)
        self.assertIn("counter 2000 of 2000", self.out)

    def test_the_first_thread_keeps_its_own_errno_and_thread_local_value(self):
        self.assertIn("main: errno 0, __thread 7", self.out)

    def test_a_second_thread_grows_its_stack_through_the_loader(self):
        self.assertIn("thread 1: stack pages summed to 120", self.out)

    def test_an_error_checking_mutex_knows_its_owner(self):
        self.assertIn("error-checking mutex: relock Resource deadlock would occur, "
                      "foreign unlock Operation not permitted", self.out)

    def test_a_keys_destructor_runs_at_the_threads_end(self):
        self.assertIn("key destructor got 5", self.out)

    def test_a_cancel_request_is_acted_on_at_the_next_cancellation_point(self):
        self.assertIn("cancel answered No error information, thread cancelled", self.out)

    def test_the_program_exits_with_0(self):
        # The parent reports no exit line for 0.
        self.assertTrue(self.out.rstrip().endswith("thread cancelled"), self.out)
        self.assertEqual(exits(self.out), [], self.out)


class Signals_between_threads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot("rom/kiv --init=rom/threads signals")

    def test_pthread_kill_runs_the_handler_in_the_target_thread(self):
        self.assertIn("pthread_kill answered No error information, "
                      "the handler ran in the target 1\n", self.out)

    def test_a_handled_signal_ends_the_sleep_its_target_blocks_in(self):
        self.assertIn("a handled signal ended a sleep with Interrupted system call, "
                      "handler in the target 1\n", self.out)

    def test_a_cancel_ends_a_thread_blocked_in_a_sleep_or_a_condition_wait(self):
        self.assertIn("cancel in a sleep answered No error information, thread cancelled\n", self.out)
        self.assertIn("cancel in a condition wait: thread cancelled\n", self.out)

    def test_a_signal_for_an_ended_threads_tid_finds_no_thread(self):
        self.assertIn("tkill of an ended thread's tid: -1, No such process\n", self.out)
        self.assertEqual(exits(self.out), [], self.out)


class Null_read_in_a_thread(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot("rom/kiv --init=rom/threads null-read")

    def test_the_thread_is_reported_and_the_program_ends_with_139(self):
        lines = [l[len(FATAL):] for l in self.out.splitlines() if l.startswith(FATAL)]
        self.assertGreater(len(lines), 3, self.out)
        self.assertEqual(lines[:3], ["Fatal signal: Segmentation fault (si_signo=11, si_code=2)",
                                     "si_addr=00000000", "Binary: 'rom/threads'"])
        self.assertNotIn("thread 2 read", self.out)
        self.assertEqual(exits(self.out), [139], self.out)


if __name__ == "__main__":
    run_tests()
