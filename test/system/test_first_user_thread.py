"""Boots test builds whose boot image carries the stand-in root pager: the
boot workload starts it in user mode at the KIP's entry point; its first
touches of memory are served by the root pager's one-to-one mapping; it
invokes empty capability slots, maintains the cache of a range and checks
that every system call and trap gave its registers back. Its fault
scenarios end the system with the root pager's exception."""

import os
import re
import unittest

import board
from board import boot_test_image, run_tests

CALIBRATED = "Calibrating timer loop...\nTimer calibration done.\n"
UNDEFINED, UNHANDLED_ABORT, ALIGNMENT, BREAKPOINT, TRIGGERED = 30, 31, 32, 34, 35
NO_SYSCALL_ARM, NO_SYSCALL_THUMB = 45, 46
PROBED_ACCESS, USER_FAULTS, SYSCALL_STATES = 28, 29, 47
VARDA0_PANIC = "\x1b[1mPanic: Varda0 raised an exception\x1b[m\n"
EXIT_PROMPT = '\nReturn reboots, "k" enters Q7 kernel debugger...'


def boot_with_stand_in(**options):
    stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
    return boot_test_image(varda0=stand_in, **options)


class StandInRootPager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with boot_with_stand_in() as b:
            cls.status = b.wait_exit()
            cls.out = b.output

    def line(self, prefix):
        m = re.search("^" + re.escape(prefix) + "(.*)$", self.out, re.M)
        self.assertIsNotNone(m, self.out)
        return m.group(1)

    def test_it_runs_after_the_calibration_and_ends_the_run(self):
        self.assertEqual(self.status, 0, self.out)
        self.assertLess(self.out.find(CALIBRATED), self.out.find("stand-in: entry"))
        self.assertTrue(self.out.endswith("stand-in: done\n"), self.out)
        self.assertNotIn("No varda0", self.out)

    def test_it_starts_in_user_mode_with_the_kip_in_r0(self):
        # r0 points at the KIP (read through the one-to-one mapping), r1 is
        # the KIP's word 0x400, every other register, sp and lr are 0, and the
        # mode is user with asynchronous aborts masked.
        self.assertEqual(self.line("stand-in: entry "),
                         "r1=00000000 others=00000000 psr=00000110 kip magic=Q7.K version=87034444")

    def test_its_first_touches_of_memory_are_served_one_to_one(self):
        m = re.fullmatch(r"data ([0-9a-f]{8}) kept=1 far ([0-9a-f]{8}) kept=1",
                         self.line("stand-in: memory "))
        self.assertIsNotNone(m, self.out)
        data, far = (int(x, 16) for x in m.groups())
        # Two 2-MiB blocks of its own, apart from the KIP's.
        self.assertEqual({data >> 21, far >> 21, 0x80000000 >> 21}.__len__(), 3)

    def test_a_selector_that_names_nothing_gives_the_error_tag_and_word(self):
        for what in ("empty slot", "index above the table", "no reply capability"):
            with self.subTest(what=what):
                self.assertEqual(self.line(f"stand-in: invoke {what}: "),
                                 "tag=00008000 error=00000004")

    def test_system_call_1_maintains_a_range_and_gives_r0_back(self):
        self.assertEqual(self.line("stand-in: cache ops "),
                         "0->00000000 1->00000001 2->00000002 3->00000003 4->00000004 5->00000005"
                         " backwards->00000001 data kept=1")

    def test_every_system_call_and_trap_gives_the_registers_back(self):
        # Bit i: r_i, 13 lr, 14 the 4-but-not-8-aligned stack pointer, 15 the
        # flags. The invocation writes r0 only (the result tag), system call 1
        # nothing, the served page fault nothing, and the user libraries'
        # flush call (number 2, r7 = 0xf0002) r0 = 0, resuming after the svc;
        # system call 1 from Thumb code nothing either (but lr, which the
        # probe needs to get there).
        self.assertEqual(self.line("stand-in: registers changed: "),
                         "invoke=00000000 cache=00000000 fault=00000000 flush=00000000"
                         " thumb=00000000")

    def test_timer_ticks_that_interrupt_user_mode_give_the_registers_back(self):
        # A loop that reads the counter with r0-r2 and the flags; every other
        # register and the stack pointer hold patterns while the 1-ms tick
        # interrupts it, until it has seen four interruptions (jitter of the
        # host may add gaps of its own).
        m = re.fullmatch(r"(\d+) interruptions in at most 1000 ms: ([0-9a-f]{8})",
                         self.line("stand-in: registers changed across "))
        self.assertIsNotNone(m, self.out)
        self.assertEqual(int(m.group(1)), 4, self.out)
        self.assertEqual(m.group(2), "00000000")


class UnresolvedFaults(unittest.TestCase):
    def fault(self, scenario):
        with boot_with_stand_in(test_scenario=scenario) as b:
            # The panic stops in the debugger, and leaving it ends at the prompt.
            b.wait_for(VARDA0_PANIC, timeout=10)
            b.wait_for("kmon: ")
            b.send("g")
            out = b.wait_for(EXIT_PROMPT)
            b.send("\r")
            b.wait_for("Rebooting...")
            self.assertEqual(b.wait_exit(), 0)
        self.assertIn(f"stand-in: fault scenario {scenario}\n", out)
        self.assertNotIn("the fault came back", out)
        m = re.search(r"EXCEPTION: \((\w\w)\) .*pfa=([0-9a-f]{8}), error=([0-9a-f]{8}) "
                      r"psr=([0-9a-f]{8})\n", out)
        self.assertIsNotNone(m, out)
        self.last_out = out
        return int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16)

    def test_an_undefined_instruction_of_the_root_pager_stops_the_system(self):
        ec, pfa, err, psr = self.fault(UNDEFINED)
        self.assertEqual(ec, 0x00)
        self.assertEqual(pfa, 0xffffffff)   # no fault address, and no kernel data
        self.assertEqual(psr & 0x1f, 0x10)

    def test_a_touch_of_the_utcb_block_is_no_one_to_one_mapping(self):
        # The 2-MiB block at 0xffe00000 holds the UTCB and the kernel's user
        # pages: the block mapping is refused, and the fault stays unresolved
        # instead of being retried for ever.
        ec, pfa, err, _ = self.fault(UNHANDLED_ABORT)
        self.assertEqual(ec, 0x24)
        self.assertEqual(pfa, 0xffe00000)
        self.assertEqual(err >> 26, 0x24)

    def test_a_misaligned_multiple_load_is_not_retried_for_ever(self):
        # The one-to-one block stands already: mapping it again cannot help.
        ec, pfa, _, _ = self.fault(ALIGNMENT)
        self.assertEqual(ec, 0x24)
        self.assertEqual(pfa & 3, 2)


    def test_a_breakpoint_goes_to_the_handler_as_the_bkpt_syndrome(self):
        # The prefetch abort of a debug event becomes the syndrome of a BKPT
        # instruction of ARM code (instruction length 4).
        ec, _, err, _ = self.fault(BREAKPOINT)
        self.assertEqual(ec, 0x38)
        self.assertEqual(err, 0xe2000000)

    def pc_shown(self):
        """The pc of the exception's register dump, as printed."""
        return re.search(r"R\[8\]: (?:[0-9a-f]{8} +){7}([0-9a-f]{8})\n", self.last_out).group(1)

    def test_a_number_that_is_no_system_call_is_an_exception_at_the_svc(self):
        # Number 2, with r7 other than the flush call's: the exception shows
        # the svc itself (4 bytes back from ARM code, 2 from Thumb code), the
        # syndrome with its instruction length, and no fault address.
        for scenario, syndrome in ((NO_SYSCALL_ARM, 0x46000000), (NO_SYSCALL_THUMB, 0x44000000)):
            with self.subTest(scenario=scenario):
                ec, pfa, err, _ = self.fault(scenario)
                self.assertEqual((ec, pfa, err), (0x11, 0xffffffff, syndrome))
                svc = re.search(r"^stand-in: svc at ([0-9a-f]{8})$", self.last_out, re.M)
                self.assertIsNotNone(svc, self.last_out)
                self.assertEqual(self.pc_shown(), svc.group(1))

    def test_a_triggered_exception_leaves_through_its_stub_and_shows_the_user_state(self):
        # The thread was redirected into the kernel's stub on its way out of
        # a system call while big-endian: the stub ran in its own fixed state
        # and raised the exception with the user's pc and psr.
        ec, pfa, err, psr = self.fault(TRIGGERED)
        self.assertEqual((ec, pfa, err), (0x3e, 0xffffffff, 0xf8000000))
        self.assertEqual(psr & 0x3ff, 0x310)            # user mode, E bit, aborts masked
        pc = int(self.pc_shown(), 16)
        self.assertTrue(0x80200000 <= pc < 0x80210000, self.last_out)


class ProbedKernelAccess(unittest.TestCase):
    def test_a_kernel_access_for_a_thread_that_faults_is_skipped(self):
        # What system call 1 relies on when a range reaches memory the kernel
        # does not map: the access is skipped instead of stopping the kernel.
        with boot_test_image(test_scenario=PROBED_ACCESS) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            self.assertIn("probed access: skipped, value 5a5a\n", b.output)
            self.assertNotIn("EXCEPTION", b.output)


class OtherUserThreads(unittest.TestCase):
    def test_a_thread_whose_fault_nobody_handles_ends_and_the_system_goes_on(self):
        # Outside the root pager there is no one-to-one mapping and, as long
        # as exceptions reach no handler, the faulting thread ends; the
        # kernel thread runs again and the boot goes on to its end.
        with boot_test_image(test_scenario=USER_FAULTS) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            out = b.output
        self.assertRegex(out, r"user faults: undefined instruction: ended, unmapped load: ended "
                              r"\(debug id [0-9a-f]+\)\n")
        self.assertNotIn("Panic", out)

    def test_a_thread_with_no_pager_is_killed_and_its_memory_comes_back(self):
        # The unmapped load names no pager: the warning, then the kill. Once
        # the threads' creator drops its reference, the reaper frees both
        # blocks: their 4096 bytes each go back to the quota and not a byte
        # of kernel memory stays taken.
        with boot_test_image(test_scenario=USER_FAULTS) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            out = b.output
        # The warning names the thread by its debug id.
        thread_id = re.search(r"unmapped load: \w+ \(debug id ([0-9a-f]+)\)\n", out)
        self.assertIsNotNone(thread_id, out)
        self.assertIn(f"\n\x1b[31mKERNEL\x1b[m: Warning: CPU0: Pager of {thread_id.group(1)} is invalid "
                      f"(pfa=00700000, errorcode=", out)
        self.assertRegex(out, r"Pager of [0-9a-f]+ is invalid "
                              r"\(pfa=00700000, errorcode=[0-9a-f]{8}\) to ffffffff \(pc=10000c\)\n")
        used = re.search(r"user faults: quota used (\d+) with the threads, (\d+) after; "
                         r"kernel memory not back: (-?\d+) bytes\n", out)
        self.assertIsNotNone(used, out)
        self.assertEqual(int(used.group(1)) - int(used.group(2)), 2 * 4096, out)
        self.assertEqual(used.group(3), "0", out)
        self.assertIn("user faults: restart of the killed thread refused\n", out)
        self.assertNotIn("dead thread scheduled", out)

    def test_state_flags_send_a_system_call_the_general_way(self):
        # Each thread makes system call 1, waits for itself with a zero
        # timeout (IPC error 3) and ends on an undefined instruction. A
        # cancel flag left over is cleared before the call, so the wait is
        # no cancel (7); an alien thread's handler, here none, sees the call
        # before it runs, so the thread ends without waiting.
        with boot_test_image(test_scenario=SYSCALL_STATES) as b:
            self.assertEqual(b.wait_exit(), 0, b.output)
            out = b.output
        self.assertIn("syscall states: plain ended, wait error 3; cancelled ended, wait error 3; "
                      "alien ended, wait error 0\n", out)


class NoRootPager(unittest.TestCase):
    def test_a_kip_without_root_pager_says_so_and_the_kernel_goes_on(self):
        with boot_test_image() as b:
            self.assertEqual(b.wait_exit(), 0)
            out = b.output
        self.assertIn(CALIBRATED + "\n\x1b[31mKERNEL\x1b[m: Warning: No varda0! Check your setup.\n",
                      out)
        self.assertNotIn("stand-in", out)


if __name__ == "__main__":
    run_tests()
