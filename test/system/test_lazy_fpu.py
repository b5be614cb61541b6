"""Boots test builds whose user threads use the FPU: two threads of one
task that take turns across timeslices must each find all 32 double
registers and FPSCR as they left them, and a thread whose quota has no
room for an FPU state must get the FPU access exception on its first FPU
instruction, with nothing charged. User mode may not read the VFP ID
registers: the kernel reads them for it, and any other such read, of
FPEXC, is an undefined instruction for the exception handler."""

import re
import unittest

from board import run_tests
from test_threads import boot_to_end

FPU_THREADS, FPU_QUOTA, FPU_ID_READS = 30, 31, 32

# Class 0x07, a 32-bit instruction, condition valid and "always", coprocessor 10.
FPU_ACCESS_SYNDROME = "1fe0000a"
THREAD_BLOCK = 4096
# The emulated Cortex-A7's VFPv4 with Advanced SIMD and 32 double registers.
FPSID, MVFR0, MVFR1 = "41023075", "10110222", "11111111"


class LazyFpu(unittest.TestCase):
    def test_two_threads_alternating_on_the_fpu_keep_their_own_registers(self):
        out = boot_to_end(FPU_THREADS)
        m = re.search(r"fpu threads: reads (\d+) (\d+), wrong (\d+) (\d+), "
                      r"reader changed (\d+) times, (\d+) blocked\n", out)
        self.assertIsNotNone(m, out)
        reads0, reads1, wrong0, wrong1, changes, blocked = (int(g) for g in m.groups())
        self.assertGreater(reads0, 0, out)
        self.assertGreater(reads1, 0, out)
        self.assertEqual((wrong0, wrong1), (0, 0), out)
        # Each change of reader is an FPU switch of the other's registers.
        self.assertGreaterEqual(changes, 4, out)
        self.assertEqual(blocked, 2, out)
        self.assertIn("fpu threads: with a state of their own: yes yes\n", out)

    def test_a_thread_without_quota_for_the_state_gets_the_fpu_access_exception(self):
        out = boot_to_end(FPU_QUOTA)
        m = re.search(r"fpu quota: thread (\w+), error ([0-9a-f]{8}), state (\w+), "
                      r"quota used (\d+) of (\d+)\n", out)
        self.assertIsNotNone(m, out)
        ended, error, state, used, limit = m.groups()
        # No exception handler takes it: the thread ends.
        self.assertEqual((ended, error, state), ("ended", FPU_ACCESS_SYNDROME, "none"), out)
        self.assertEqual(int(used), THREAD_BLOCK, out)
        self.assertLess(int(used), int(limit), out)

    def test_the_kernel_reads_the_id_registers_for_user_mode_and_nothing_else(self):
        out = boot_to_end(FPU_ID_READS)
        m = re.search(r"fpu ids: thread (\w+), error ([0-9a-f]{8}), "
                      r"read fpsid (\w+), mvfr0 (\w+), mvfr1 (\w+), "
                      r"unit owned after the end: (\w+)\n", out)
        self.assertIsNotNone(m, out)
        ended, error, *ids, owned = m.groups()
        self.assertEqual(ids, [FPSID, MVFR0, MVFR1], out)
        # The reads gave it the unit; its end gave the unit up.
        self.assertEqual(owned, "no", out)
        # The read of FPEXC after them: an undefined instruction, class 0.
        self.assertEqual(ended, "ended", out)
        self.assertEqual(int(error, 16) >> 26, 0, out)


if __name__ == "__main__":
    run_tests()
