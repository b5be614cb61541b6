"""Boots the release kernel with varda0 and a plain C program in the root
task's place: it prints, allocates, uses thread-local data, sleeps one
second and ends through _exit, whose status the runtime prints, since
nothing there is the program's parent. The sleep takes no less than one
second of the KIP clock, and under counted instructions, where the board
idles no real time, no more than 10 ms beyond."""

import os
import re
import unittest

import board
from board import run_tests

SECOND_US = 1000000
SLACK_US = 10000


def run_c_program(icount):
    """The board's output and QEMU's exit code, None while it runs on."""
    pager = os.path.join(board.build_dir, "varda0.elf")
    root = os.path.join(board.build_dir, "c_program.elf")
    with board.boot_test_image(kernel="quarix", memory="128M", icount=icount, varda0=pager,
                               root=root) as b:
        b.wait_for("exited with status 5\n")
        # Its end waits for ever: the board stays on.
        exit_code = b.exit_code_within(0.2)
        return b.output, exit_code


def slept_us(test, out):
    m = re.search(r"\nc program: sleep\(1\) took (\d+) us\n", out)
    test.assertIsNotNone(m, out)
    return int(m.group(1))


class CProgramOnTheBoard(unittest.TestCase):
    def test_prints_allocates_keeps_thread_data_sleeps_and_ends_with_its_status(self):
        out, exit_code = run_c_program(icount=False)
        self.assertIsNone(exit_code, out)
        self.assertIn("\nc program: printf 12 text ff\n", out)
        self.assertIn("\nc program: malloc ok\n", out)
        self.assertIn("\nc program: thread-local 43\n", out)
        self.assertGreaterEqual(slept_us(self, out), SECOND_US)
        self.assertIn("\nexited with status 5\n", out)

    def test_a_second_of_sleep_is_a_second_under_counted_instructions(self):
        out, _ = run_c_program(icount=True)
        self.assertIn("\nexited with status 5\n", out)
        self.assertGreaterEqual(slept_us(self, out), SECOND_US)
        self.assertLessEqual(slept_us(self, out), SECOND_US + SLACK_US)


if __name__ == "__main__":
    run_tests()
