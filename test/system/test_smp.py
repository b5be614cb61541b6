"""Boots test builds on a board with two CPUs: the kernel thread moves user
threads between the CPUs (one while it runs, one while it sleeps in IPC
with a timeout owning the FPU), deletes a task whose thread runs on the
other CPU, waits for grace periods that need both CPUs, and uses up the
VMIDs while a space is active on the other CPU, and sends FPU state to a
receiver of the other CPU that owns its FPU."""

import os
import re
import unittest

import board
from board import boot_test_image, run_tests

(MIGRATION, REMOTE_DELETION, RCU_ACROSS_CPUS, VMID_ROLLOVER, FPU_MESSAGE, IPIS, IRQS,
 GRACE_MIGRATION, REMOTE_PROTOCOL, DELETION_PARTNERS) = (*range(71, 78), 79, 80, 81)

RUNNING = re.compile(r"^migration: running on CPU(\d+) counted (\d+), then on CPU(\d+) to (\d+), "
                     r"ran on CPU(\d+)\n", re.M)
BLOCKED = re.compile(r"^migration: blocked in IPC ([0-9a-f]+) owning the FPU (\d), on CPU(\d+) "
                     r"owning (\d), woke with ([0-9a-f]+) error ([0-9a-f]+) after (\d+) us on "
                     r"CPU(\d+), d0 ([0-9a-f]+)\n", re.M)


def run_to_end(scenario):
    """Boots a scenario of the kernel's test threads, with the stand-in root
    pager out of their way, to its clean end; returns what it printed. The
    board's time follows the instructions it runs, so that a loaded host
    does not stretch the waits the scenarios measure."""
    stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
    with boot_test_image(varda0=stand_in, test_scenario=scenario, icount=True) as b:
        rc = b.wait_exit(60)
        out = b.output
    if rc != 0:
        raise AssertionError(f"the test build ended with {rc}:\n{out}")
    return out


class Migration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        board.skip_unless_cpus(2)
        cls.out = run_to_end(MIGRATION)

    def test_a_running_thread_moves_and_counts_on_to_its_end_on_the_new_cpu(self):
        there, counted, home, final, ran_on = (int(x) for x in board.printed(RUNNING, self.out))
        self.assertEqual(there, 1, self.out)
        self.assertGreater(counted, 0, self.out)
        self.assertEqual((home, final, ran_on), (0, 4000000, 0), self.out)

    def test_a_thread_blocked_in_ipc_owning_the_fpu_wakes_on_the_new_cpu_at_its_timeout(self):
        ipc, owned, home, owns_now, tag, error, slept, woke_on, d0 = board.printed(BLOCKED, self.out)
        # Waiting to receive (Thread_rcv_wait), owning the unit before the move.
        self.assertEqual((ipc, owned), ("8", "1"), self.out)
        self.assertEqual((int(home), int(woke_on)), (1, 1), self.out)
        # The receive timeout, armed again on the new CPU, ended the sleep.
        self.assertEqual((tag, error), ("8000", "3"), self.out)
        self.assertGreaterEqual(int(slept), 20000, self.out)
        # The register came back from the saved state by the FPU trap there.
        self.assertEqual((d0, owns_now), ("5eed00025eed0001", "1"), self.out)


class TwoCpus(unittest.TestCase):
    def setUp(self):
        board.skip_unless_cpus(2)

    def test_a_task_deleted_while_its_thread_runs_on_the_other_cpu_goes_with_the_thread(self):
        out = run_to_end(REMOTE_DELETION)
        self.assertIn("remote deletion: running on CPU1 yes, deleted yes, quota used 0 more than "
                      "before, counted on after it: no\n", out)

    def test_a_grace_period_waits_for_the_quiescent_state_of_the_other_cpu(self):
        out = run_to_end(RCU_ACROSS_CPUS)
        free, held, began, ended = board.printed(re.compile(
            r"^rcu: a grace period took (\d+) us with both CPUs ticking, (\d+) us with CPU1 "
            r"held; it began (\w+) and ended (\w+) CPU1 was let go\n", re.M), out)
        # CPU1 keeps interrupts off for 30 ms: a grace period that began
        # meanwhile lasts until it lets go, one with both ticking not.
        self.assertEqual((began, ended), ("before", "after"), out)
        self.assertLess(int(free), int(held), out)

    def test_the_space_active_on_the_other_cpu_keeps_its_vmid_across_a_rollover(self):
        out = run_to_end(VMID_ROLLOVER)
        old_gen, new_gen, before, after, last, next_one = (int(x, 16) for x in board.printed(
            re.compile(r"^vmid: generation (\w+) then (\w+); the space on CPU1 (\w+) then "
                       r"(\w+); the last number (\w+), the space after it (\w+)\n", re.M), out))
        self.assertEqual(new_gen, old_gen + 0x100, out)
        self.assertEqual((before & ~0xff, last), (old_gen, old_gen | 0xff), out)
        self.assertEqual(after, new_gen | (before & 0xff), out)
        self.assertEqual(next_one & ~0xff, new_gen, out)
        self.assertNotEqual(next_one & 0xff, before & 0xff, out)

    def test_fpu_state_sent_to_a_receiver_owning_the_other_cpus_fpu_replaces_its_own(self):
        # The receiver gives its unit up on its CPU before the copy there;
        # the kernel used to stop on the transfer's ownership check.
        out = run_to_end(FPU_MESSAGE)
        self.assertIn("fpu across cpus: the receiver owned its FPU 1, sent 1000, received 1000 "
                      "with d0 61fe000261fe0001\n", out)


class Ipis(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        board.skip_unless_cpus(2)
        cls.out = run_to_end(IPIS)

    def test_the_timer_ipi_ticks_the_other_cpu_whose_own_tick_a_cross_cpu_call_stopped(self):
        self.assertIn("ipi: the call ran on CPU1; 3 timer IPIs charged 3000 us there with its "
                      "tick off\n", self.out)

    def test_each_cpu_counts_the_requests_calls_and_debug_stops_it_sent_and_received(self):
        # Two cross-CPU calls (stop and start the tick), one request for the
        # thread moved over, one debug IPI; the timer IPIs count nowhere.
        self.assertIn("ipi: CPU0 sent request 1 global 2 debug 1, received request 0 global 0 "
                      "debug 0\n", self.out)
        self.assertIn("ipi: CPU1 sent request 0 global 0 debug 0, received request 1 global 2 "
                      "debug 1\n", self.out)


class IrqAcrossCpus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        board.skip_unless_cpus(2)
        cls.out = run_to_end(IRQS)

    def test_binding_routes_the_line_to_the_cpu_of_the_thread_and_rebinding_moves_it(self):
        self.assertIn("irq across cpus: bound 0 to the thread of CPU1, line routed to CPU1\n",
                      self.out)
        self.assertIn("irq across cpus: rebound 0 to the thread of CPU0, line routed to CPU0, 100 "
                      "of 100 interrupts arrived\n", self.out)

    def test_every_interrupt_and_trigger_of_cpu0_is_delivered_on_the_cpu_of_the_thread(self):
        # Delivered on CPU0, the receiver's state, sender list and timeout
        # of CPU1 were changed from the wrong CPU.
        self.assertIn("irq across cpus: one by one 100 of 100 interrupts and 100 of 100 triggers "
                      "arrived, label 1c0 tag 0\n", self.out)
        self.assertIn("irq across cpus: the device's interrupts delivered on CPU0 0, CPU1 100 "
                      "times\n", self.out)
        self.assertIn("irq across cpus: this CPU's triggers delivered on CPU0 0, CPU1 100 times\n",
                      self.out)
        self.assertIn("irq across cpus: the rebound line's interrupts delivered on CPU0 100, CPU1 "
                      "0 times\n", self.out)

    def test_a_burst_from_both_cpus_folds_into_the_deliveries_in_progress(self):
        self.assertRegex(self.out, r"irq across cpus: a burst of 10000 triggers from both CPUs "
                                   r"gave between 1 and one per trigger messages \(\d+\), none "
                                   r"after the last: yes, the object left in state 0\n")

    def test_kernel_memory_comes_back_to_the_byte(self):
        self.assertIn("irq across cpus: deleted yes, quota used 0 more than before; kernel memory "
                      "not back: 0 bytes\n", self.out)


class RemotePaths(unittest.TestCase):
    def setUp(self):
        board.skip_unless_cpus(2)

    def test_a_thread_moved_while_it_waits_for_a_grace_period_wakes_on_its_new_cpu(self):
        # The period ends on CPU0, where the wait was queued: the wake-up
        # used to change the moved thread there and stop the kernel.
        out = run_to_end(GRACE_MIGRATION)
        self.assertIn("grace period migration: waiting yes, moved to CPU1 while CPU1 held the "
                      "period open, woke on CPU1\n", out)

    def test_ex_regs_and_the_consumed_time_reach_a_thread_of_the_other_cpu(self):
        # They used to answer -22 for a thread of another CPU.
        out = run_to_end(REMOTE_PROTOCOL)
        self.assertIn("remote protocol: consumed time tag 2, at least 2000 us yes; ex_regs tag 3, "
                      "old ip in the endless spinner yes, old sp the UTCB yes; the new program ran "
                      "to its end on CPU1\n", out)

    def test_a_caller_on_the_other_cpu_whose_server_goes_wakes_canceled(self):
        # It used to wait for ever: only a caller of the server's CPU woke.
        out = run_to_end(DELETION_PARTNERS)
        self.assertIn("deletion partners across cpus: server deleted yes, the caller on CPU1 woke "
                      "yes with 8000 7; survivor deleted yes, quota used 0 after\n", out)


if __name__ == "__main__":
    run_tests()
