"""Debugs the release image as `make debug` does: gdb-multiarch on the kernel
ELF starts QEMU halted behind its gdb stub over a pipe; a breakpoint at
kernel_main set before the MMU is on must hit, and the backtrace must name
the kernel's functions with their source files and lines."""

import os
import re
import subprocess
import unittest

import board
from board import run_tests

GDB = "gdb-multiarch"


class Debugger(unittest.TestCase):
    def test_a_breakpoint_at_kernel_main_hits_with_a_source_backtrace(self):
        build = board.build_dir
        qemu = (f"exec {board.QEMU} -M mcimx6ul-evk -m 512M -display none -no-reboot "
                f"-monitor none -serial null -S -gdb stdio -kernel {os.path.join(build, 'quarix.img')}")
        run = subprocess.run(
            [GDB, "-q", "-nx", "-batch", os.path.join(build, "quarix.elf"),
             "-ex", f"target remote | {qemu}", "-ex", "break kernel_main",
             "-ex", "continue", "-ex", "bt", "-ex", "kill"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        out = run.stdout + run.stderr
        self.assertEqual(run.returncode, 0, out)
        self.assertRegex(out, r"\nBreakpoint 1, kernel_main \(\) at \S*src/kern/kernel_main\.cpp:\d+\n", out)
        self.assertRegex(out, r"\n#0  kernel_main \(\) at \S*src/kern/kernel_main\.cpp:\d+\n"
                              r"#1  0x[0-9a-f]{8} in kernel_startup \(\) at \S*src/kern/init_table\.cpp:\d+\n",
                         out)
        # The board ends with the debugger, not a detach that leaves it running.
        self.assertIn("[Inferior 1 (process 1) killed]", out)


if __name__ == "__main__":
    run_tests()
