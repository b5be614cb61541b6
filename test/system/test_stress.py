"""Boots a test build with the stress program in the root pager's place.
Round by round it makes two to four hostile tasks through the factory, each
with four threads, its own factory, gates and the next task's capabilities,
and the threads issue random and nearly right invocations (random selectors,
tags, labels, message words and items, flexpages, timeouts and buffer
registers, unaligned and kernel addresses in every pointer-like word) on
what they hold and on empty slots, while they create, map, unmap and delete
objects themselves; then the driver deletes everything and starts over. On
two CPUs the threads placed on the second one run while the driver starts
the rest, and may delete the round's objects under it: such a round is cut
short and runs with the threads it has; on one CPU no round is. The kernel
never stops on an assertion or a panic, every task goes at the end, and
after each round but the first, which leaves memory behind for good,
kernel memory is where the round before left it.

The seed comes first in the output; the environment picks the run:
STRESS_SEED (0 takes the program's default) and STRESS_INVOCATIONS (0 takes
the short run). The board counts instructions as time, so a seed repeats its
run exactly. A second boot replays the inputs with which stress runs found
faults of the kernel.

Before any test the run's seed line is printed, the line the program
prints first: "stress: seed=S invocations=N", the seed in hexadecimal and
the invocations the run issues at least. After the run its summary follows:
"invocations=" those issued, "rounds=", "ms=" the board's time they took,
"cut short=" the rounds cut short on two CPUs; the unfinished threads
counted by the kind of their last call; the kernel memory free before the
first round and at the end, and the rounds that kept some of it."""

import os
import re
import sys
import unittest

import board
from board import Board, image_in_fresh_dir, run_tests

STRESS, REGRESSIONS = 60, 61
DEFAULT_SEED = 0x5EED
SHORT_RUN = 20000
# One instruction is 16 ns of the board's time: every run repeats, and the
# driver's waits between rounds cost few instructions.
ICOUNT = ["-icount", "shift=4,align=off,sleep=off"]


def run_parameters():
    """The run's seed and invocations, as the environment picks them."""
    return (int(os.environ.get("STRESS_SEED", "0"), 0) or DEFAULT_SEED,
            int(os.environ.get("STRESS_INVOCATIONS", "0")) or SHORT_RUN)


def seed_line(seed, invocations):
    return f"stress: seed={seed:08x} invocations={invocations}"


def setUpModule():
    # First, so that a failing run can be repeated from the top of its output.
    print(seed_line(*run_parameters()), file=sys.stderr)


class Stress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.seed, cls.invocations = run_parameters()
        stress = os.path.join(board.build_dir, "stress.elf")
        work_dir, image = image_in_fresh_dir(varda0=stress, test_scenario=STRESS,
                                             stress_seed=cls.seed, stress_invocations=cls.invocations)
        with Board(image, extra=ICOUNT, work_dir=work_dir) as b:
            cls.status = b.wait_exit(60 + cls.invocations // 1000)
            cls.out = b.output
        summary = [l for l in cls.out.splitlines() if l.startswith("stress: ") and " round " not in l
                   and l != seed_line(cls.seed, cls.invocations)]
        print("\n".join(summary), file=sys.stderr)

    def numbers(self, pattern):
        m = re.search(pattern, self.out)
        self.assertIsNotNone(m, self.out[-4000:])
        return [int(g, 0) for g in m.groups()]

    def test_the_seed_comes_first(self):
        first = self.out[self.out.index("stress: "):].splitlines()[0]
        self.assertEqual(first, seed_line(self.seed, self.invocations))

    def test_the_run_ends_well(self):
        self.assertEqual(self.status, 0, self.out[-4000:])
        self.assertTrue(self.out.endswith("stress: done\n"), self.out[-4000:])

    def test_the_kernel_never_stops(self):
        for stop in ("Assertion failed", "Panic", "EXCEPTION", "Return reboots"):
            with self.subTest(stop=stop):
                self.assertNotIn(stop, self.out, self.out[-4000:])

    def test_every_invocation_was_issued(self):
        total, rounds = self.numbers(r"stress: invocations=(\d+) rounds=(\d+) ")
        self.assertGreaterEqual(total, self.invocations)
        self.assertGreater(rounds, 1)

    def test_only_a_second_cpu_cuts_rounds_short(self):
        # A round is cut short when threads placed on the second CPU
        # delete its objects while the driver still starts the rest.
        cut_short, = self.numbers(r"stress: invocations=\d+ rounds=\d+ ms=\d+ cut short=(\d+)\n")
        if board.CPUS[board.board_name] == 1:
            self.assertEqual(cut_short, 0)

    def test_every_round_after_the_first_gives_back_all_it_took(self):
        # The first round leaves some memory behind for good (the driver's
        # capability table grows, for one); every later one is checked
        # against the one before it.
        before, after, kept = self.numbers(
            r"stress: kernel memory free before=(\d+) after=(\d+) rounds that kept some=(\d+)\n")
        self.assertLessEqual(after, before)
        self.assertEqual(kept, 0, re.findall(r"stress: round \d+ kept memory.*", self.out))


class Regressions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        stress = os.path.join(board.build_dir, "stress.elf")
        work_dir, image = image_in_fresh_dir(varda0=stress, test_scenario=REGRESSIONS)
        with Board(image, extra=ICOUNT, work_dir=work_dir) as b:
            cls.status = b.wait_exit(30)
            cls.out = b.output

    def test_the_run_ends_well(self):
        self.assertEqual(self.status, 0, self.out)
        self.assertTrue(self.out.endswith("stress: done\n"), self.out)

    def test_a_breakpoint_without_a_handler_ends_only_its_thread(self):
        # ex_regs refuses a killed thread with -22.
        self.assertIn("\nstress: breakpoint without a handler: ex_regs=ffea0000\n", self.out)

    def test_a_call_taken_from_the_queue_by_a_server_that_ends_is_cancelled(self):
        # Receive canceled (7); the client does not wake the server again.
        self.assertIn("\nstress: call taken from the queue, server gone: tag=00008000 error=00000007\n",
                      self.out)
        self.assertNotIn("dead thread scheduled", self.out)

    def test_a_vcpu_sending_to_itself_waits_and_times_out(self):
        # Vcpu_control answers 0; the send fails with a send timeout (2).
        self.assertIn("\nstress: vCPU sending to itself: control=00000000 send=00008000 error=00000002 "
                      "finished=1\n", self.out)

    def test_a_thread_deleted_by_another_before_its_start_is_told_from_a_failed_start(self):
        # The unmap answers with its three words; the driver's start finds the thread's slot empty.
        self.assertIn("\nstress: start of a thread deleted before it: unmap=00000003 deleted=1 gone=1\n",
                      self.out)

    def test_a_thread_kept_from_running_by_a_better_one_of_its_cpu_is_deleted(self):
        self.assertIn("\nstress: kill of a thread kept from running: deleted\n", self.out)

    def test_a_cancelled_wait_for_a_grace_period_waits_on_and_finishes(self):
        self.assertIn("\nstress: cancelled grace-period wait: ex_regs=00000003 finished=1\n", self.out)


if __name__ == "__main__":
    run_tests()
