"""Boots a test build whose kernel thread, once the stand-in root pager
sleeps, starts user threads in two tasks that talk by IPC: a call and its
reply; sends with a zero and a finite timeout to a thread that does not
wait; a call whose receive times out and whose late reply fails; sleeps
with a relative and an absolute timeout; senders of two priorities taken
by an open wait; two page faults answered by the pager, reached through a
gate, with map items, the second a write to the read-only page; and an undefined instruction whose
handler changes the registers in its reply. On a board with two CPUs the
same runs again with the servers moved to the second CPU, the clients on
the first: every message crosses between the CPUs."""

import os
import unittest

import board
from board import boot_test_image, line_after, run_tests

IPC_THREADS = 40
IPC_THREADS_ACROSS_CPUS = 70
ERR = 0x8000


def words(test, out, what):
    return [int(x, 16) for x in line_after(test, out, f"ipc test: {what} ").split()]


class IpcThreads(unittest.TestCase):
    SCENARIO = IPC_THREADS

    @classmethod
    def setUpClass(cls):
        stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
        # Under -icount the board's time follows the instructions it runs: a
        # host too loaded to run the board for the 5 ms the late reply waits
        # would otherwise let both timeouts fall due at one tick.
        with boot_test_image(varda0=stand_in, test_scenario=cls.SCENARIO, icount=True) as b:
            cls.status = b.wait_exit(30)
            cls.out = b.output

    def setUp(self):
        self.assertEqual(self.status, 0, self.out)
        self.client = words(self, self.out, "client")
        self.freq = int(line_after(self, self.out, "ipc test: counter frequency "))

    def us(self, ticks):
        return (ticks & 0xffffffff) * 1000000 // self.freq

    def test_call_gets_the_reply(self):
        self.assertEqual(self.client[0:2], [1, 42], self.out)

    def test_send_timeouts_to_a_thread_not_waiting(self):
        self.assertEqual(self.client[2:4], [ERR, 2], "zero timeout 0x0400")
        self.assertEqual(self.client[4:6], [ERR, 2], "1000 us")

    def test_receive_timeout_and_the_late_reply(self):
        self.assertEqual(self.client[6:8], [ERR, 3], self.out)
        self.assertEqual(words(self, self.out, "late reply"), [ERR, 4], self.out)

    def test_relative_sleep(self):
        before, after, tag, error = self.client[8:12]
        self.assertEqual([tag, error], [ERR, 3])
        self.assertGreaterEqual(self.us(after - before), 2000, self.out)

    def test_absolute_sleep(self):
        tag, error, after = self.client[12:15]
        self.assertEqual([tag, error], [ERR, 3])
        start_count = words(self, self.out, "start")[2]
        self.assertGreaterEqual(self.us(after - start_count), 20000, self.out)

    def test_page_faults_reach_the_pager_and_its_map_items_resolve_them(self):
        pager = words(self, self.out, "pager")
        self.assertEqual(pager[0], 0xfffe0002, self.out)
        self.assertEqual(pager[1], 0x00400001, "a read of an unmapped page")
        self.assertEqual(pager[3], 0xfffe0002, self.out)
        self.assertEqual(pager[4], 0x00400002, "a write to the read-only page")
        self.assertEqual(self.client[16], 0xfeed0001, "the pager's page, read")
        self.assertEqual(self.client[17], 0xc0ffee01, "written once writable")

    # The pager is reached through a gate. The first fault finds it in the
    # open wait it started itself, the second fault and the exception find
    # it waiting on the road after its replies: their messages are the fast
    # path's, unless the pager lives on another CPU.
    fast_faults = 2

    def test_a_fault_to_a_pager_waiting_on_the_road_takes_the_fast_path(self):
        self.assertEqual(int(line_after(self, self.out, "ipc test: fault messages on the fast path ")),
                         self.fast_faults, self.out)

    def test_exception_reply_sets_the_registers(self):
        pager = words(self, self.out, "pager")
        self.assertEqual(pager[5], 0xfffb1016, self.out)
        self.assertEqual(pager[7], pager[2] + 0x1c, "the pc of the undefined instruction")
        self.assertEqual(self.client[18], 0x1234abcd, self.out)

    def test_open_wait_takes_senders_by_priority_then_arrival(self):
        self.assertEqual(words(self, self.out, "receiver"), [0x8b0, 0x6a0, 0x6c0], self.out)


class IpcThreadsAcrossCpus(IpcThreads):
    SCENARIO = IPC_THREADS_ACROSS_CPUS
    fast_faults = 0

    @classmethod
    def setUpClass(cls):
        board.skip_unless_cpus(2)
        super().setUpClass()


if __name__ == "__main__":
    run_tests()
