"""Boots the release kernel with varda0 and the C library's platform test
program in the root task's place: the program the host test runs under
qemu-arm, linked the same way but over the runtime's back-ends, prints its
checks through the kernel log (formats, output, the heap in the program's
image, exceptions, type information, statics, errno, the KIP clock,
thread-local storage and jumps)."""

import os
import unittest

import board
from board import run_tests


class PlatformTestOnTheBoard(unittest.TestCase):
    def test_every_check_passes(self):
        pager = os.path.join(board.build_dir, "varda0.elf")
        root = os.path.join(board.build_dir, "libc_platform_board_test.elf")
        with board.boot_test_image(kernel="quarix", memory="128M", varda0=pager, root=root) as b:
            b.wait_for(" failed checks\n")
            # Its end waits for ever: the board stays on.
            self.assertIsNone(b.exit_code_within(0.2), b.output)
            out = b.output
        self.assertIn("\nroot_task: 0 failed checks\n", out)
        self.assertNotIn("FAILED", out)
        self.assertIn("\nline 1\nline 2\npartial to stderr\n", out)


if __name__ == "__main__":
    run_tests()
