"""Boots a test build whose stand-in root pager binds an IRQ sender to its
own thread and, through the interrupt-controller object, to the pin of
GPT1, the first general-purpose timer of the i.MX6UL, then to EPIT1's. The
timers' registers are reached through the root pager's one-to-one mapping;
GPT1 counts its 24 MHz clock and compares every 2 ms in restart mode.

Level: each end of interrupt brings the interrupt again while the timer's
status is uncleared; a stopped timer brings none, a started one the next.
Masked at the controller, the compare waits there until the unmask. Edge:
an uncleared status raises no second edge, the compare after the clear
does. A second thread that takes the binding over gets the next edge with
its label while the first waits in vain; a software trigger on the same
object arrives in the call that makes it. EPIT1 interrupts the same way."""

import board
from board import run_tests

DEVICE_IRQ = 54
LABEL, RECEIVER_LABEL = "00006e70", "00006e71"
OK = "00000000"
GOT = f"{OK}/{LABEL}/{OK}"
TIMED_OUT = "00008000/00000000/00000003"
# A failed unmask-and-wait keeps the caller's tag: label -1, one word.
UNMASK_TIMED_OUT = "ffff8001/00000000/00000003"


class DeviceIrq(board.StandInRun):
    SCENARIO = DEVICE_IRQ

    def test_the_sender_is_bound_to_the_thread_and_to_the_timers_pin(self):
        self.assertEqual(self.line("device: create="), f"00000040 bind={OK} gpt={OK}")

    def test_level_the_uncleared_status_interrupts_again_a_stopped_timer_not(self):
        self.assertEqual(self.line("device: level mode="),
                         f"{OK} first={GOT} uncleared={GOT} stopped={UNMASK_TIMED_OUT}")
        self.assertEqual(self.line("device: level started="), GOT)

    def test_masked_at_the_controller_the_compare_waits_for_the_unmask(self):
        self.assertEqual(self.line("device: masked="), f"{TIMED_OUT} unmasked={GOT}")

    def test_edge_an_uncleared_status_raises_no_second_edge(self):
        self.assertEqual(self.line("device: edge mode="),
                         f"{OK} first={GOT} uncleared={TIMED_OUT} cleared={GOT}")

    def test_the_new_thread_takes_the_interrupt_and_a_software_trigger_arrives(self):
        self.assertEqual(self.line("device: rebind="),
                         f"{OK} here={TIMED_OUT} there=1/{RECEIVER_LABEL} back={OK} trigger={GOT}")

    def test_epit1_interrupts_too(self):
        self.assertEqual(self.line("device: epit unbind gpt="),
                         f"{OK} bind={OK} mode={OK} first={GOT} next={GOT}")

    def test_the_sender_lets_go(self):
        self.assertEqual(self.line("device: unbind="), f"{OK} drop=00000003")


if __name__ == "__main__":
    run_tests()
