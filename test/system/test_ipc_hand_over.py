"""Boots a test build whose kernel thread starts a client and an echo in
two tasks, each with a thread register and an FPU register of its own; the
client calls the echo five times, through the echo's thread capability or
through a gate bound to it: three calls of one word (those through the gate
after the first take the IPC fast path), one that carries the FPU state,
which the fast path leaves to the general road, and one with the schedule
bit, which it leaves to the engine.
Every call and every reply hands the CPU straight to the other task: each
side must find its own registers, its own memory and the word the other
side sent, and the echo the client's FPU register from the call that
carries it."""

import os
import unittest

import board
from board import boot_test_image, line_after, run_tests

HAND_OVER = 50
HAND_OVER_THROUGH_GATE = 90
HAND_OVER_ON_CPU1 = 88


def words(test, out, what):
    return [int(x, 16) for x in line_after(test, out, f"ipc test: hand-over {what} ").split()]


class HandOverRegisters(unittest.TestCase):
    scenario = HAND_OVER

    @classmethod
    def setUpClass(cls):
        stand_in = os.path.join(board.build_dir, "stand_in_pager.elf")
        with boot_test_image(varda0=stand_in, test_scenario=cls.scenario) as b:
            cls.status = b.wait_exit(30)
            cls.out = b.output

    def setUp(self):
        self.assertEqual(self.status, 0, self.out)

    # The fast path's hand-overs: through the echo's thread capability the
    # replies to the first four calls (the call that carries the FPU state
    # goes the general road, which leaves the client waiting on the road
    # for the echo's reply of words); through the gate also the second and
    # third call.
    fast_hand_overs = 4

    def test_the_client_gets_each_reply_and_keeps_its_registers(self):
        client = words(self, self.out, "client")
        for i in range(5):
            tag, word, tls, fpu = client[4 * i:4 * i + 4]
            with self.subTest(call=i):
                self.assertEqual([tag, word], [1, i + 1], "the reply: one word, the word plus one")
                self.assertEqual(tls, 0xc11e0001, "the client's thread register")
                # The call that carries the FPU state gives the registers
                # away to the echo.
                if i < 3:
                    self.assertEqual(fpu, 0xc11e0d00, "the client's FPU register")

    def test_the_echo_keeps_its_registers_until_a_call_carries_the_fpu_state(self):
        echo = words(self, self.out, "echo")
        self.assertEqual(echo, [0x5e7e0001, 0x5e7e0d00] * 3 + [0x5e7e0001, 0xc11e0d00] * 2, self.out)

    def test_words_go_on_the_fast_path_and_the_fpu_state_and_schedule_bit_do_not(self):
        self.assertEqual(int(line_after(self, self.out, "ipc test: hand-overs on the fast path ")),
                         self.fast_hand_overs, self.out)


class HandOverThroughGate(HandOverRegisters):
    scenario = HAND_OVER_THROUGH_GATE
    fast_hand_overs = 6


# The same on the second CPU, whose own records of VMIDs and scheduling
# the fast path must find.
class HandOverOnTheSecondCpu(HandOverThroughGate):
    scenario = HAND_OVER_ON_CPU1

    @classmethod
    def setUpClass(cls):
        board.skip_unless_cpus(2)
        super().setUpClass()

    def test_the_cpu_keeps_its_own_per_cpu_offset(self):
        self.assertEqual(line_after(self, self.out, "ipc test: CPU1 keeps its per-CPU offset: "), "yes", self.out)


if __name__ == "__main__":
    run_tests()
