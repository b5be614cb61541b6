"""Boots the image and checks the interrupt controller, FPU and timer lines
of boot stage 2: exact texts, the board's values, and their order."""

import re
import unittest

from board import boot_test_image, run_tests

STAGE2_LINES = [
    r"Hello from Startup::stage2\n",
    r"Reserved \d+ MiB as kernel memory.\n",
    r"GIC: Number of IRQs available at this GIC: 160\n",
    r"FPU: Initialize\n",
    r"FPU0: Subarch: 2, Part: 30, Rev: 5, Var: 7, Impl: 41\n",
    # The counter frequency is read at run time; QEMU's board runs at 62.5 MHz.
    r"ARM generic timer: freq=62500000 interval=62500 cnt=\d+\n",
]


class Stage2Lines(unittest.TestCase):
    def test_gic_fpu_timer_lines_in_order(self):
        with boot_test_image() as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            out = b.output
        self.assertRegex(out, "".join(STAGE2_LINES), out)


if __name__ == "__main__":
    run_tests()
