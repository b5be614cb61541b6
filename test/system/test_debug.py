"""Debugs a test build the way `make debug` debugs the release image:
gdb-multiarch on the kernel ELF connects to QEMU's gdb stub on a socket, the board
halted at reset; a breakpoint at kernel_main set before the MMU is on must
hit, and the backtrace must name the kernel's functions with their source
files and lines down to the first frame. After the debugger lets go the
board boots to its end."""

import os
import subprocess
import unittest

import board
from board import Board, image_in_fresh_dir, run_tests

GDB = "gdb-multiarch"
BACKTRACE = (r"\n#0  kernel_main \(\) at \S*src/kern/kernel_main\.cpp:\d+\n"
             r"#1  0x[0-9a-f]{8} in kernel_startup \(\) at \S*src/kern/init_table\.cpp:\d+\n"
             r"#2  0x[0-9a-f]{8} in _virtual_entry \(\) at \S*src/kern/arm/crt0\.S:\d+\n")


class Debugger(unittest.TestCase):
    def test_a_breakpoint_at_kernel_main_hits_with_a_source_backtrace(self):
        work_dir, image = image_in_fresh_dir()
        stub = os.path.join(work_dir, "gdb.sock")
        halted = ["-S", "-chardev", f"socket,id=gdb0,path={stub},server=on,wait=off",
                  "-gdb", "chardev:gdb0"]
        with Board(image, work_dir=work_dir, extra=halted) as b:
            run = subprocess.run(
                [GDB, "-q", "-nx", "-batch", os.path.join(board.build_dir, "quarix-test.elf"),
                 "-ex", f"target remote {stub}", "-ex", "break kernel_main",
                 "-ex", "continue", "-ex", "bt", "-ex", "detach"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            self.assertEqual(b.wait_exit(), 0, b.output)
        out = run.stdout + run.stderr
        self.assertEqual(run.returncode, 0, out)
        self.assertRegex(out, r"\nBreakpoint 1, kernel_main \(\) at \S*src/kern/kernel_main\.cpp:\d+\n")
        self.assertRegex(out, BACKTRACE + r"\[Inferior 1 \(process 1\) detached\]\n")
        self.assertIn("Timer calibration done.\n", b.output)


if __name__ == "__main__":
    run_tests()
