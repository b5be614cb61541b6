"""Boots test builds whose kernel thread starts threads: two user threads
of one task must be preempted by the tick at the end of each timeslice so
that they alternate, and the kernel thread must run again, as the idle
thread, once both have blocked; threads of two tasks that read the same
address must each see their own task's memory; guest threads must each
keep their own lower-mode registers; a request handed to the
kernel thread must run there once, on its stack, and the asking thread go
on; a thread that finds a lock taken must run
the holder on its own time until the holder lets go."""

import re
import unittest

from board import printed, run_tests, run_to_end

TICK_THREADS, LOCK_HELPING, SPACE_THREADS, KERNEL_REQUEST, GUEST_THREADS = 22, 23, 24, 25, 26
QUANTUM_US = 10000
TICK_US = 1000

ORDER = re.compile(r"tick threads: order((?: \d)+)\n")
RUNS = re.compile(r"tick threads: runs \(us\)((?: \d+)+)\n")
END = re.compile(r"tick threads: (\d+) blocked, consumed (\d+) (\d+) us, idle ran\n")


def boot_to_end(scenario):
    # Under -icount the board's time follows the instructions it runs, so
    # how long a thread runs per timeslice does not depend on the host's load.
    return run_to_end(scenario, icount=True, timeout=30)


class TickThreads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = boot_to_end(TICK_THREADS)

    def test_the_threads_alternate(self):
        order = [int(x) for x in printed(ORDER, self.out)[0].split()]
        self.assertEqual(len(order), 8, self.out)
        self.assertEqual(order, [order[0], 1 - order[0]] * 4, self.out)

    def test_each_run_lasts_a_timeslice(self):
        # The end of a timeslice is noticed at the first tick after it.
        runs = [int(x) for x in printed(RUNS, self.out)[0].split()]
        for run in runs:
            self.assertGreaterEqual(run, QUANTUM_US - TICK_US, self.out)

    def test_idle_runs_once_both_blocked_and_ticks_were_charged(self):
        blocked, *consumed = (int(x) for x in printed(END, self.out))
        self.assertEqual(blocked, 2)
        for c in consumed:
            self.assertGreater(c, 0)
            self.assertEqual(c % TICK_US, 0)

    def test_the_boot_lines_come_first(self):
        self.assertLess(self.out.find("Calibrating timer loop...\n"),
                        self.out.find("Timer calibration done.\n"))
        self.assertLess(self.out.find("Timer calibration done.\n"), self.out.find("tick threads:"))


class OwnState(unittest.TestCase):
    """Two threads read state that only the switch keeps apart: the word at
    one address in their own tasks, or as guests their banked SVC registers
    and PL1 thread ID. Each runs for three timeslices, taking turns."""

    def check(self, scenario, name):
        out = boot_to_end(scenario)
        m = re.search(name + r" threads: reads (\d+) (\d+), wrong (\d+) (\d+), "
                      r"reader changed (\d+) times, (\d+) blocked\n", out)
        self.assertIsNotNone(m, out)
        reads0, reads1, wrong0, wrong1, changes, blocked = (int(g) for g in m.groups())
        self.assertGreater(reads0, 0)
        self.assertGreater(reads1, 0)
        self.assertEqual((wrong0, wrong1), (0, 0), out)
        self.assertGreaterEqual(changes, 4, out)
        self.assertEqual(blocked, 2)
        return out

    def test_threads_of_two_tasks_see_their_own_memory(self):
        out = self.check(SPACE_THREADS, "space")
        # r0 0 (no root pager), r1 the KIP's word, the rest 0, the UTCB in TPIDRURW.
        self.assertIn("space threads: started with a new thread's registers: yes yes\n", out)

    def test_guest_threads_keep_their_own_lower_mode_registers(self):
        self.check(GUEST_THREADS, "guest")


class KernelRequest(unittest.TestCase):
    def test_the_kernel_thread_runs_the_request_and_the_thread_goes_on(self):
        out = boot_to_end(KERNEL_REQUEST)
        self.assertIn("kernel request: ran 1 times, on the kernel thread: yes, target the kernel"
                      " thread: yes, asked by the thread: yes, thread went on: yes,"
                      " reschedule: no\n", out)


class LockHelping(unittest.TestCase):
    def test_the_waiter_runs_the_holder_until_it_lets_go(self):
        out = boot_to_end(LOCK_HELPING)
        seen = re.findall(r"lock helping: (.+): (yes|no)\n", out)
        self.assertEqual(seen, [
            ("holder locked", "yes"),
            ("waiter finds the lock taken", "yes"),
            ("holder runs for the waiter", "yes"),
            ("waiter locked", "yes"),
            ("holder after its unlock, on its own time", "yes"),
            ("free at the end", "yes"),
        ], out)

    def test_an_owner_that_cannot_run_is_not_left_marked_as_running_under_its_lock(self):
        # Left marked, neither its CPU nor a helper switched to it again:
        # both CPUs spun, and here the wake-up never returns.
        out = boot_to_end(LOCK_HELPING)
        self.assertIn("lock owner not runnable: its CPU not switched, left marked no; a helper "
                      "not switched, left marked no; woken it ran to its unlock: yes\n", out)


if __name__ == "__main__":
    run_tests()
